/*
 * Classifies and lowercases text through ICU. The UTF-8 scan decodes one code point at a time and
 * stops at the first control or format character; lowercasing converts to ICU's UTF-16 string and
 * back.
 */
#include "core/common/unicode_scalars.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/common/utf8.h"

namespace quorvane {

bool isControlCharacter(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto [codePoint, length] = decodeUTF8(text, i);
    if (isControlCharacter(codePoint)) return true;
    // Advancing by the decoded length skips the remaining bytes of a multi-byte character.
    i += length;
  }
  return false;
}

std::string localeIndependentLowercase(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace quorvane
