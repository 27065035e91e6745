// Private text helpers of the Markdown module.
#include "markdown/internal/text.h"

#include <unicode/ustring.h>

#include <cstdint>

namespace quorvane::markdown_detail {

// Checks, converts, trims and encodes strings held as UTF-8 or UTF-16. sanitizedUtf8 checks first
// and makes the round trip through UTF-16 only for ill-formed input, where the conversion puts in
// the replacement characters. Trimming recognises line breaks as UTF-8 byte sequences, while
// lineRange works on UTF-16 offsets. No function keeps state between calls.
bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // Only the second byte's range narrows: E0 80 80 would be overlong, and ED A0 80 would be
      // the surrogate U+D800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // F0 needs at least 90 to reach U+10000; F4 stops at 8F because F4 8F BF BF is U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text before its later bytes are read.
    if (i + length > n) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string sanitizedUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  return toUtf8(toUtf16(text));
}

icu::UnicodeString toUtf16(std::string_view utf8) {
  // fromUTF8 replaces ill-formed sequences with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  if (utf16.empty()) return out;
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Three bytes per unit is the worst case: a surrogate pair is two units but four bytes, and the
  // substitute U+FFFD takes three.
  out.resize(utf16.size() * 3);
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &needed, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string toUtf8(const icu::UnicodeString& utf16) { return toUtf8(view(utf16)); }

namespace {

// Length of the line-break character that ends at byte `end` (exclusive), or 0.
size_t lineBreakBefore(std::string_view s, size_t end) {
  if (end >= 1) {
    const unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    // 85 can also be the last byte of another character, as in C3 85, so the lead byte C2 must be
    // there too.
    if (end >= 2 && c == 0x85 && static_cast<unsigned char>(s[end - 2]) == 0xC2) return 2;
    if (end >= 3 && (c == 0xA8 || c == 0xA9) && static_cast<unsigned char>(s[end - 2]) == 0x80 &&
        static_cast<unsigned char>(s[end - 3]) == 0xE2) {
      return 3;
    }
  }
  return 0;
}

// Length of the line-break character that starts at byte `start`, or 0.
size_t lineBreakAt(std::string_view s, size_t start) {
  const size_t n = s.size();
  if (start < n) {
    const unsigned char c = static_cast<unsigned char>(s[start]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2 && start + 1 < n && static_cast<unsigned char>(s[start + 1]) == 0x85) return 2;
    if (c == 0xE2 && start + 2 < n && static_cast<unsigned char>(s[start + 1]) == 0x80) {
      const unsigned char d = static_cast<unsigned char>(s[start + 2]);
      if (d == 0xA8 || d == 0xA9) return 3;
    }
  }
  return 0;
}

// Narrower than isLineBreak: vertical tab and form feed do not end a line here.
bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

// The result is a view into the argument, whose bytes must outlive it. Text made only of line
// breaks is used up by the first loop and gives an empty view.
std::string_view trimLineBreaks(std::string_view utf8) {
  size_t start = 0;
  size_t end = utf8.size();
  while (size_t k = lineBreakAt(utf8, start)) {
    if (start + k > end) break;
    start += k;
  }
  while (end > start) {
    const size_t k = lineBreakBefore(utf8, end);
    if (k == 0 || end - k < start) break;
    end -= k;
  }
  return utf8.substr(start, end - start);
}

LineRange lineRange(std::u16string_view text, int32_t position) {
  const auto n = static_cast<int32_t>(text.size());
  if (position < 0) position = 0;
  if (position > n) position = n;
  // An offset between "\r" and "\n" belongs to the line they end: in "a\r\nb", position 2 gives 0
  // to 3. Without this case the "\r" would pass for the end of an earlier line and the range would
  // be 2 to 3.
  const bool insideCrLf = position < n && position > 0 && text[position] == u'\n' && text[position - 1] == u'\r';
  int32_t start = insideCrLf ? position - 1 : position;
  while (start > 0 && !isTerminator(text[start - 1])) --start;
  int32_t end = position;
  if (insideCrLf) {
    end = position + 1;
  } else {
    while (end < n && !isTerminator(text[end])) ++end;
    if (end < n) end += (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1;
  }
  return {start, end};
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes from 80 up from being sign-extended over their
  // neighbours' bits.
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // The missing low bytes count as zero: the single byte 4D makes v 4D0000, whose indexes 19 and
  // 16 give "TQ==".
  if (rest == 1) {
    const uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.append("==");
  } else if (rest == 2) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

namespace {

template <class String, class View>
size_t replaceAllIn(String& text, View from, View to) {
  // An empty string would be found at the same place again and again, and the loop would not end.
  if (from.empty()) return 0;
  size_t count = 0;
  size_t position = text.find(from);
  if (position == String::npos) return 0;
  String out;
  out.reserve(text.size());
  size_t done = 0;
  while (position != String::npos) {
    out.append(text, done, position - done);
    out.append(to);
    // The search goes on behind the match in the old text, so matches do not overlap and inserted
    // text is not searched: "aa" to "b" turns "aaa" into "ba", count 1.
    done = position + from.size();
    ++count;
    position = text.find(from, done);
  }
  out.append(text, done, String::npos);
  text = std::move(out);
  return count;
}

}  // namespace

size_t replaceAll(std::string& text, std::string_view from, std::string_view to) {
  return replaceAllIn(text, from, to);
}

size_t replaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  return replaceAllIn(text, from, to);
}

}  // namespace quorvane::markdown_detail
