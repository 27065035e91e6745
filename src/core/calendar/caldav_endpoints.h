// CalDAVEndpoints and CalDAVCredentials: the addresses of one CalDAV account and its login, and
// the two address rules that keep every request on the configured server: an href sent by the
// server becomes a request URL only when it leads there, and a path is stored percent-decoded
// and encoded again, segment by segment, whenever a URL is built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/url.h"

namespace quorvane {

class CalDAVEndpoints {
 public:
  // SyncError::invalidServerURL without a scheme or a host, SyncError::insecureServerURL for
  // any scheme but https (any case); both carry the address text as given. A path other than
  // "" or "/" (with its query) is where discovery starts, else the well-known address; user
  // information and fragment never reach a URL.
  CalDAVEndpoints(std::string_view server, std::string loginName);

  // "https://host[:port]", without path.
  const Url& origin() const { return origin_; }
  const Url& discoveryURL() const { return discoveryURL_; }
  const std::string& loginName() const { return loginName_; }
  Url wellKnownURL() const;

  // The URL of an href as the server sent it (already percent-encoded): an absolute https URL
  // on the origin's host (any case) and port, or a path starting with "/" appended to the
  // origin. Nothing for anything else, for user information, or for a "." or ".." segment.
  std::optional<Url> url(std::string_view href) const;

  // The URL of a stored (decoded) path: each segment percent-encoded again, so "/cal/a#b/"
  // is addressed as "/cal/a%23b/". Nothing for a path not starting with "/" or holding a
  // "." or ".." segment.
  std::optional<Url> urlForPath(std::string_view path) const;

  // The stored form of an href: its path percent-decoded (an absolute URL's path without
  // trailing "/", the root staying "/"; a path href keeping its "/"). Nothing for an empty or
  // relative reference, user information, a decoded "." or ".." segment or an encoded "/"
  // inside a segment: such a path could not be addressed again as the same resource.
  static std::optional<std::string> path(std::string_view href);

  // A stored path with each segment percent-encoded, as it is sent in URLs and multiget hrefs.
  static std::string encodedPath(std::string_view path);

  friend bool operator==(const CalDAVEndpoints&, const CalDAVEndpoints&) = default;

 private:
  struct Addresses {
    Url origin;
    Url discoveryURL;
  };
  static Addresses addresses(std::string_view server);
  CalDAVEndpoints(Addresses addresses, std::string loginName);

  Url origin_;
  Url discoveryURL_;
  std::string loginName_;
};

struct CalDAVCredentials {
  CalDAVEndpoints endpoints;
  std::string appPassword;

  // "Basic " and the Base64 of login, ":" and password.
  std::string authorizationHeader() const;

  friend bool operator==(const CalDAVCredentials&, const CalDAVCredentials&) = default;
};

}  // namespace quorvane
