// Small UTF-8 helpers that need no ICU.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

}  // namespace quorvane

namespace quorvane {

// The code point at `position` and its length in bytes. A byte that does not start a
// well-formed sequence counts as one code point of its own (U+FFFD), so a walk always advances.
struct DecodedCodePoint {
  char32_t codePoint;
  size_t length;
};
DecodedCodePoint decodeUTF8(std::string_view text, size_t position);

}  // namespace quorvane
