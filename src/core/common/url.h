// Url: an absolute URL as a value (RFC 3986, parsed by uriparser), its components, reference
// resolution, and the percent-encoding helpers that build and read URL paths and form bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

class Url {
 public:
  // An absolute URL (it has a scheme) in strict RFC 3986 syntax; anything else, the empty text
  // and texts with spaces or non-ASCII characters included, gives nothing. A port above 65535
  // gives nothing. The text is kept exactly as given.
  static std::optional<Url> parse(std::string_view text);

  // Like parse, but first percent-encodes (UTF-8 bytes, upper-case hexadecimal) every character
  // that a URL may not hold, such as spaces, non-ASCII letters, quotes, "<", ">" or a "%" that
  // does not start an escape, instead of refusing the text. The empty text is still no URL.
  static std::optional<Url> parseEncodingInvalidCharacters(std::string_view text);

  // The text form, as given to parse or as resolution composed it.
  const std::string& string() const { return text_; }

  // The scheme as written (compare it without regard to case).
  const std::string& scheme() const { return scheme_; }

  // The host in percent-encoded form as written, without the brackets of an IP literal; nothing
  // when the URL has no authority ("mailto:x"). An authority with an empty host gives "".
  const std::optional<std::string>& host() const { return host_; }

  // The port number when one is written; nothing when absent or empty ("https://h:/").
  std::optional<int> port() const { return port_; }

  // The user information before "@" as written (percent-encoded), and its two halves split at
  // the first ":". Nothing when the URL has none.
  const std::optional<std::string>& userInfo() const { return userInfo_; }
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;

  // The path as written (percent-encoded): "" for "https://h", "/" for "https://h/".
  const std::string& path() const { return path_; }

  // The query after "?" and the fragment after "#", as written; nothing when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Resolves a URI reference (absolute, network-path, absolute-path or relative-path, with
  // query and fragment) against this URL, removing "." and ".." segments; nothing when the
  // reference is not valid RFC 3986 syntax.
  std::optional<Url> resolving(std::string_view reference) const;

  // The same URL without its user information (and without the "@" that ended it).
  Url removingUserInfo() const;

  // The URL whose text is this one's followed by `suffix`, the same value parse would give for
  // that text, made without parsing it again. Only for a URL with an authority and neither query
  // nor fragment, and a suffix that starts with "/" and holds nothing but path characters and
  // well-formed escapes; nothing otherwise (parse the joined text then).
  std::optional<Url> appendingToPath(std::string_view suffix) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> userInfo_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Characters kept as they are by percentEncode. Letters and digits are always kept.
// The RFC 3986 unreserved characters: ASCII letters and digits, "-", ".", "_" and "~".
inline constexpr std::string_view kUnreservedCharacters = "-._~";
// One path segment: the URL path characters less "/" and ":".
inline constexpr std::string_view kPathSegmentCharacters = "!$&'()*+,-.=@_~";

// Keeps ASCII letters, digits and the characters of `keep`; every other byte of the UTF-8 text
// becomes "%" and two upper-case hexadecimal digits (a space gives %20, "é" gives %C3%A9).
std::string percentEncode(std::string_view text, std::string_view keep = kUnreservedCharacters);

// Every "%" followed by two hexadecimal digits becomes that byte; nothing else changes ("+"
// stays "+"). Nothing when a "%" is not followed by two hexadecimal digits or when the decoded
// bytes are not well-formed UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// A text that should be an address, safe to show in a diagnostic: the user information (and
// so any password) is removed, also from a text that is not a valid URL. Other texts come back
// unchanged.
std::string addressWithoutUserInfo(std::string_view text);

}  // namespace quorvane
