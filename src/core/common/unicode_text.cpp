#include "core/common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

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

namespace quorvane {
namespace {

// Walks the cluster boundaries of a UTF-8 text by byte offset; stops when `visit` returns false.
template <class Visit>
void forEachClusterEnd(std::string_view text, Visit visit) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  // Building the rules is the costly part: once per thread, then only new text.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode s = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), s));
  }();
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!iterator || U_FAILURE(status)) {
    utext_close(utext);
    // Without ICU's rules, code points are the best approximation.
    for (size_t i = 0; i < text.size();) {
      i += decodeUTF8(text, i).length;
      if (!visit(i)) return;
    }
    return;
  }
  iterator->setText(utext, status);
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    if (!visit(static_cast<size_t>(end))) break;
  }
  utext_close(utext);
}

}  // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  size_t start = 0;
  forEachClusterEnd(text, [&](size_t end) {
    clusters.push_back(text.substr(start, end - start));
    start = end;
    return true;
  });
  return clusters;
}

std::string_view prefixOfGraphemes(std::string_view text, size_t count) {
  if (count == 0) return text.substr(0, 0);
  // Plain ASCII needs no rules: each byte is a character, CR LF excepted. Only a non-ASCII byte
  // (which could be a mark joining the byte before it) sends the text to ICU.
  size_t seen = 0, at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
    at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (++seen == count) {
      if (at == text.size() || static_cast<unsigned char>(text[at]) < 0x80) return text.substr(0, at);
      break;
    }
  }
  if (at == text.size()) return text;
  size_t cut = text.size();
  seen = 0;
  forEachClusterEnd(text, [&](size_t end) {
    if (++seen < count) return true;
    cut = end;
    return false;
  });
  return text.substr(0, cut);
}

}  // namespace quorvane
