/*
 * Both functions take the sequence length from the lead byte, and decodeUTF8 hands that one slice
 * to isValidUTF8, so the rules for a well-formed sequence are kept in one place.
 */
#include "core/common/utf8.h"

#include <cstdint>

namespace quorvane {

bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut short by the end, such as
    // E2 82, is refused without reading past it.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // C0 80 has the right bit patterns but decodes to 0, below the two-byte minimum 0x80, and
    // fails here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

}  // namespace quorvane

namespace quorvane {

// `position` must be below text.size(): the first byte is read without a bounds check.
DecodedCodePoint decodeUTF8(std::string_view text, size_t position) {
  const auto c = static_cast<uint8_t>(text[position]);
  if (c < 0x80) return {c, 1};
  size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || position + length > text.size() || !isValidUTF8(text.substr(position, length))) {
    return {U'\uFFFD', 1};
  }
  char32_t cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < length; ++i) cp = cp << 6 | (static_cast<uint8_t>(text[position + i]) & 0x3F);
  return {cp, length};
}

}  // namespace quorvane
