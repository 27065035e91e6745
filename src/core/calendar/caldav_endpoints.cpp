/*
 * Turns a configured server address, and the hrefs a server sends, into request URLs and stored
 * paths. Construction runs addresses() once to obtain the origin and the discovery address, and
 * the instance methods build on that origin. Hrefs arrive percent-encoded and go through url() or
 * path(), while stored paths are decoded and go through urlForPath(), so the two forms must not be
 * swapped.
 */
#include "core/calendar/caldav_endpoints.h"

#include "core/common/base64.h"
#include "core/common/text_pieces.h"
#include "core/common/unicode_text.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

bool startsWithInsensitive(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowercasedASCII(std::string(text.substr(0, prefix.size()))) == prefix;
}

// Each segment decoded; nothing when one decodes badly, to "." or "..", or to a text with "/".
std::optional<std::string> decodedSegments(std::string_view path) {
  std::string out;
  // `first` puts back exactly the separators the split took out: "/a/" splits into "", "a" and "",
  // and comes out as "/a/" again.
  bool first = true;
  for (const auto segment : splitKeepingEmpty(path, '/')) {
    if (!first) out += '/';
    first = false;
    const auto decoded = percentDecode(segment);
    // Testing after decoding catches "%2e%2e" as ".." and "a%2Fb" as a segment with a slash, which
    // could not be told from a separator once joined. A NUL refuses the path too.
    if (!decoded || *decoded == "." || *decoded == ".." || decoded->find('/') != std::string::npos ||
        decoded->find('\0') != std::string::npos) {
      return std::nullopt;
    }
    out += *decoded;
  }
  return out;
}

std::string trimmed(std::string_view text) { return trimmingWhitespaceAndNewlines(text); }

}  // namespace

CalDAVEndpoints::Addresses CalDAVEndpoints::addresses(std::string_view server) {
  const std::string text(server);
  const auto url = Url::parseEncodingInvalidCharacters(server);
  if (!url || url->scheme().empty()) throw SyncError::invalidServerURL(text);
  if (lowercasedASCII(url->scheme()) != "https") throw SyncError::insecureServerURL(text);
  if (!url->host() || url->host()->empty()) throw SyncError::invalidServerURL(text);
  std::string origin = "https://" + *url->host();
  // A host with ":" is an IPv6 address. It needs its brackets, or its colons would run into the
  // port separator.
  if (url->host()->find(':') != std::string::npos) origin = "https://[" + *url->host() + "]";
  if (url->port()) origin += ":" + std::to_string(*url->port());
  const auto originURL = Url::parse(origin);
  if (!originURL) throw SyncError::invalidServerURL(text);
  std::string discovery = origin + "/.well-known/caldav";
  if (!url->path().empty() && url->path() != "/") {
    discovery = origin + url->path();
    if (url->query()) discovery += "?" + *url->query();
  }
  const auto discoveryURL = Url::parse(discovery);
  if (!discoveryURL) throw SyncError::invalidServerURL(text);
  return {*originURL, *discoveryURL};
}

CalDAVEndpoints::CalDAVEndpoints(Addresses addresses, std::string loginName)
    : origin_(std::move(addresses.origin)),
      discoveryURL_(std::move(addresses.discoveryURL)),
      loginName_(std::move(loginName)) {}

CalDAVEndpoints::CalDAVEndpoints(std::string_view server, std::string loginName)
    : CalDAVEndpoints(addresses(server), std::move(loginName)) {}

// Dereferenced unchecked, which relies on origin_ being a parsed address without a path.
Url CalDAVEndpoints::wellKnownURL() const { return *Url::parse(origin_.string() + "/.well-known/caldav"); }

std::optional<Url> CalDAVEndpoints::url(std::string_view href) const {
  const std::string text = trimmed(href);
  if (text.empty()) return std::nullopt;
  std::optional<Url> result;
  if (startsWithInsensitive(text, "http://") || startsWithInsensitive(text, "https://")) {
    result = Url::parseEncodingInvalidCharacters(text);
    if (!result || !result->host() || lowercasedASCII(result->scheme()) != lowercasedASCII(origin_.scheme()) ||
        lowercasedASCII(*result->host()) != lowercasedASCII(*origin_.host()) || result->port() != origin_.port()) {
      return std::nullopt;
    }
  } else if (text.front() == '/' && (text.size() < 2 || text[1] != '/')) {
    // "//host/x" reaches neither branch and leaves `result` empty, because such a reference names
    // another host.
    result = Url::parseEncodingInvalidCharacters(origin_.string() + text);
  }
  // The decoded path serves only as a test here; the URL returned keeps the server's own encoding.
  if (!result || result->userInfo() || !decodedSegments(result->path())) return std::nullopt;
  return result;
}

std::optional<Url> CalDAVEndpoints::urlForPath(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Dot segments are refused before encoding, since percent-encoding would not take away their
  // meaning.
  for (const auto segment : splitKeepingEmpty(path, '/')) {
    if (segment == "." || segment == "..") return std::nullopt;
  }
  return Url::parse(origin_.string() + encodedPath(path));
}

std::string CalDAVEndpoints::encodedPath(std::string_view path) {
  std::string out;
  bool first = true;
  for (const auto segment : splitKeepingEmpty(path, '/')) {
    if (!first) out += '/';
    first = false;
    out += percentEncode(segment, kPathSegmentCharacters);
  }
  return out;
}

std::optional<std::string> CalDAVEndpoints::path(std::string_view href) {
  const std::string text = trimmed(href);
  if (text.empty()) return std::nullopt;
  if (const auto url = Url::parseEncodingInvalidCharacters(text); url && !url->scheme().empty() && text.front() != '/') {
    if (url->userInfo()) return std::nullopt;
    // Every trailing slash goes, but the loop stops at one character so that the root survives. A
    // URL without any path becomes "/".
    std::string path = url->path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/";
    return decodedSegments(path);
  }
  if (text.front() != '/') return std::nullopt;
  // A path href is taken as the path of a URL on the same server, so "//host/x" is no path.
  if (text.size() > 1 && text[1] == '/') return std::nullopt;
  // The host "h" is a placeholder that lets the parser split off query and fragment: "/cal/a?x"
  // gives "/cal/a".
  const auto url = Url::parseEncodingInvalidCharacters("https://h" + text);
  if (!url) return std::nullopt;
  return decodedSegments(url->path());
}

std::string CalDAVCredentials::authorizationHeader() const {
  return "Basic " + base64Encode(endpoints.loginName() + ":" + appPassword);
}

}  // namespace quorvane
