// Private text helpers of the Markdown module: UTF-8 checks, UTF-8/UTF-16 conversion through
// ICU, line-break trimming, line ranges over UTF-16, Base64 and substring replacement.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::markdown_detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
// The text with each ill-formed sequence replaced by U+FFFD (ICU's maximal-subpart rule); the
// text itself when it is valid.
std::string sanitizedUtf8(std::string_view text);

icu::UnicodeString toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
std::string toUtf8(const icu::UnicodeString& utf16);
inline std::u16string_view view(const icu::UnicodeString& text) {
  return {text.getBuffer(), static_cast<size_t>(text.length())};
}

// U+000A to U+000D, U+0085, U+2028, U+2029.
inline bool isLineBreak(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
// The UTF-8 text without line-break characters at both ends; spaces and tabs stay.
std::string_view trimLineBreaks(std::string_view utf8);

// The line holding `position` the way a string's line range is found: lines end after "\n",
// "\r", "\r\n", U+0085, U+2028 or U+2029; `end` is after the line's terminator.
struct LineRange {
  int32_t start = 0;
  int32_t end = 0;
};
LineRange lineRange(std::u16string_view text, int32_t position);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// Replaces every occurrence of `from` (not empty) in `text` with `to`; returns the count.
size_t replaceAll(std::string& text, std::string_view from, std::string_view to);
size_t replaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to);

}  // namespace quorvane::markdown_detail
