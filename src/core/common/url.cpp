/*
 * Parses, resolves, extends and redacts URLs. uriparser judges the syntax, then the parts are
 * copied out of the same text. Encoding, resolving and removing the user info each build a new
 * text and pass it through Url::parse, so text and parts agree; appendingToPath instead checks its
 * suffix and extends a copy of both. Parts stay percent-encoded as written, and decoding is a
 * separate step for the caller. addressWithoutUserInfo also takes text that does not parse.
 */
#include "core/common/url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>

#include "core/common/utf8.h"

namespace quorvane {
namespace {

// Owns the members uriparser allocates while parsing.
struct ParsedUri {
  UriUriA uri{};
  // Set only after a call that filled uri succeeded, so the destructor frees nothing after a
  // failure.
  bool parsed = false;
  ~ParsedUri() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
  // The ranges in uri point into text rather than at copies, so text must outlive this object.
  bool parse(std::string_view text) {
    const char* errorPosition = nullptr;
    parsed = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
    return parsed;
  }
};

std::optional<std::string> rangeText(const UriTextRangeA& range) {
  // A null start means the component is absent; a non-null empty range is present but empty and
  // gives "".
  if (range.first == nullptr) return std::nullopt;
  return std::string(range.first, range.afterLast);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The caller checks isHexDigit first, because any other character falls through to the last line
// and gives a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits come first: byte 0x2F becomes "%2F".
void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The split of a valid URI into its main parts by its delimiters (RFC 3986, appendix B): exact
// once the text is known to be valid.
struct Parts {
  std::optional<std::string_view> authority;
  size_t authorityStart = 0;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts splitAfterScheme(std::string_view text, size_t schemeEnd) {
  Parts parts;
  size_t position = schemeEnd + 1;  // past ":"
  if (text.substr(position, 2) == "//") {
    parts.authorityStart = position + 2;
    const size_t end = std::min(text.find_first_of("/?#", parts.authorityStart), text.size());
    parts.authority = text.substr(parts.authorityStart, end - parts.authorityStart);
    position = end;
  }
  const size_t pathEnd = std::min(text.find_first_of("?#", position), text.size());
  parts.path = text.substr(position, pathEnd - position);
  position = pathEnd;
  // The optional separates "a:b?" with an empty query from "a:b" with none; the fragment works the
  // same way.
  if (position < text.size() && text[position] == '?') {
    const size_t queryEnd = std::min(text.find('#', position), text.size());
    parts.query = text.substr(position + 1, queryEnd - position - 1);
    position = queryEnd;
  }
  if (position < text.size()) parts.fragment = text.substr(position + 1);
  return parts;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ParsedUri parsed;
  // A relative reference such as "/a/b" is valid to uriparser but has no scheme, so it is refused
  // here.
  if (!parsed.parse(text) || parsed.uri.scheme.first == nullptr) return std::nullopt;
  const UriUriA& uri = parsed.uri;

  Url url;
  url.text_ = std::string(text);
  url.scheme_ = *rangeText(uri.scheme);
  // afterLast points into text, so the subtraction gives the offset of the ":" after the scheme.
  const Parts parts = splitAfterScheme(text, static_cast<size_t>(uri.scheme.afterLast - text.data()));
  if (parts.authority) {
    url.userInfo_ = rangeText(uri.userInfo);
    // With an authority the host is always set, if only to ""; without one, as in "mailto:a", it
    // stays unset. appendingToPath and addressWithoutUserInfo rely on that difference.
    url.host_ = rangeText(uri.hostText).value_or("");
    if (auto portText = rangeText(uri.portText); portText && !portText->empty()) {
      int port = 0;
      const auto [end, error] = std::from_chars(portText->data(), portText->data() + portText->size(), port);
      if (error != std::errc() || end != portText->data() + portText->size() || port > 65535) return std::nullopt;
      url.port_ = port;
    }
  }
  url.path_ = std::string(parts.path);
  if (parts.query) url.query_ = std::string(*parts.query);
  if (parts.fragment) url.fragment_ = std::string(*parts.fragment);
  return url;
}

std::optional<Url> Url::parseEncodingInvalidCharacters(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:/?@";
  // Brackets belong to an IP literal host only; anywhere else they are encoded.
  size_t authorityEnd = 0;
  if (const size_t separator = text.find("://");
      separator != std::string_view::npos && text.find_first_of("/?#") == separator + 1) {
    authorityEnd = std::min(text.find_first_of("/?#", separator + 3), text.size());
  }
  std::string encoded;
  encoded.reserve(text.size());
  bool seenFragment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isAsciiAlphanumeric(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos ||
        ((c == '[' || c == ']') && i < authorityEnd)) {
      encoded += static_cast<char>(c);
    } else if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
      // Only the "%" is written here; its two digits pass as alphanumerics in the next rounds. A
      // "%" without two hex digits after it falls through and becomes "%25".
      encoded += '%';
    } else if (c == '#' && !seenFragment) {
      // The first "#" starts the fragment, where another is not allowed, so later ones become
      // "%23".
      seenFragment = true;
      encoded += '#';
    } else {
      appendEscaped(encoded, c);
    }
  }
  return parse(encoded);
}

std::optional<std::string> Url::user() const {
  if (!userInfo_) return std::nullopt;
  // Without a colon, find gives npos and the whole user info is the user.
  return userInfo_->substr(0, userInfo_->find(':'));
}

std::optional<std::string> Url::password() const {
  if (!userInfo_) return std::nullopt;
  const size_t colon = userInfo_->find(':');
  // "u" has no password while "u:" has an empty one. Only the first colon splits, so "u:a:b" gives
  // "a:b".
  if (colon == std::string::npos) return std::nullopt;
  return userInfo_->substr(colon + 1);
}

std::optional<Url> Url::resolving(std::string_view reference) const {
  ParsedUri base;
  ParsedUri relative;
  if (!base.parse(text_)) return std::nullopt;
  if (!relative.parse(reference)) return std::nullopt;
  ParsedUri resolved;
  if (uriAddBaseUriExA(&resolved.uri, &relative.uri, &base.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return std::nullopt;
  }
  resolved.parsed = true;
  int length = 0;
  if (uriToStringCharsRequiredA(&resolved.uri, &length) != URI_SUCCESS) return std::nullopt;
  // The required length leaves out the terminating null that uriToStringA writes, hence one extra
  // byte, cut off again below.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (uriToStringA(text.data(), &resolved.uri, length + 1, nullptr) != URI_SUCCESS) return std::nullopt;
  text.resize(static_cast<size_t>(length));
  return parse(text);
}

Url Url::removingUserInfo() const {
  if (!userInfo_) return *this;
  const size_t start = text_.find("//") + 2;
  const size_t at = text_.find('@', start);
  std::string text = text_.substr(0, start) + text_.substr(at + 1);
  if (auto url = parse(text)) return *url;
  return *this;  // unreachable: dropping a valid user part leaves a valid URL
}

std::optional<Url> Url::appendingToPath(std::string_view suffix) const {
  // With an authority before it, a suffix that starts with "/" can only lengthen the path; the
  // characters below are the RFC 3986 path characters, so the joined text stays a valid URL with
  // every other part as it was.
  if (!host_ || query_ || fragment_ || suffix.empty() || suffix.front() != '/') return std::nullopt;
  static constexpr std::string_view kPathCharacters = "/-._~!$&'()*+,;=:@";
  for (size_t i = 0; i < suffix.size(); ++i) {
    const auto c = static_cast<unsigned char>(suffix[i]);
    if (isAsciiAlphanumeric(c) || (c < 0x80 && kPathCharacters.find(static_cast<char>(c)) != std::string_view::npos))
      continue;
    if (c == '%' && i + 2 < suffix.size() && isHexDigit(suffix[i + 1]) && isHexDigit(suffix[i + 2])) {
      // Skips the two digits just checked; the loop's own increment passes the "%".
      i += 2;
      continue;
    }
    return std::nullopt;
  }
  Url url = *this;
  // With no query or fragment the path is the end of the text, so both grow by the same bytes.
  // Slashes are not merged: "/a/" and "/b" give "/a//b".
  url.text_.append(suffix);
  url.path_.append(suffix);
  return url;
}

// Letters and digits are kept; any other ASCII character must be listed in keep. Unless "%" is
// listed, text already encoded is encoded again: "%20" becomes "%2520".
std::string percentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isAsciiAlphanumeric(byte) || (byte < 0x80 && keep.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      appendEscaped(out, byte);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  // Checked on the whole result because one character may span several escapes: "%C3%A9" passes,
  // "%C3" alone does not. A "+" is left as it is.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

std::string addressWithoutUserInfo(std::string_view text) {
  // The host test matters for "u:p@h", which parses as scheme "u" with path "p@h" and so has no
  // user info to remove; the search below reduces it to "h".
  if (auto url = Url::parse(text); url && url->host()) return url->removingUserInfo().string();
  // Not a usable URL, which is often why it is being described: drop everything from the start
  // of the would-be authority to the last "@" before any query or fragment. Removing too much
  // beats showing a password.
  const size_t separator = text.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t end = std::min(text.find_first_of("?#", start), text.size());
  const std::string_view candidate = text.substr(start, end - start);
  const size_t at = candidate.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

}  // namespace quorvane
