// Small UTF-8 helpers that need no ICU.
#pragma once

#include <string_view>

namespace quorvane {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

}  // namespace quorvane
