#include "core/common/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/common/utf8.h"

namespace quorvane {

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) return std::string(text);
  // Most texts are already composed; the quick check spares the copy.
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status) && isValidUTF8(text)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

int compareCanonically(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order, so the composed texts compare as bytes.
  const std::string x = nfc(a), y = nfc(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const DecodedCodePoint cp = decodeUTF8(text, begin);
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp.codePoint))) break;
    begin += cp.length;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const DecodedCodePoint cp = decodeUTF8(text, start);
    if (start + cp.length != end || !u_isUWhiteSpace(static_cast<UChar32>(cp.codePoint))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace quorvane
