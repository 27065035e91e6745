// CalDAVRequests: every HTTP request the CalDAV client sends (discovery, listing, fetching,
// writing), as values. A builder resolves its path or href through the account's endpoints and
// gives no request at all when it does not lead to the configured server, so credentials only
// ever go there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/caldav_endpoints.h"
#include "core/common/date.h"
#include "core/http/http_request.h"

namespace quorvane {

class CalDAVRequests {
 public:
  CalDAVRequests(CalDAVCredentials credentials, std::string userAgent)
      : credentials_(std::move(credentials)), userAgent_(std::move(userAgent)) {}

  const CalDAVCredentials& credentials() const { return credentials_; }

  // Hrefs as the server sent them (principal, home), resolved by CalDAVEndpoints::url.
  HTTPRequest currentUserPrincipal(const std::optional<Url>& at = std::nullopt) const;
  std::optional<HTTPRequest> calendarHome(std::string_view principal) const;
  std::optional<HTTPRequest> collections(std::string_view home) const;

  // Stored (decoded) paths, addressed by CalDAVEndpoints::urlForPath.
  // A time range only for VEVENT with both dates.
  std::optional<HTTPRequest> objects(std::string_view path, std::string_view component, std::optional<Date> from,
                                     std::optional<Date> to, bool includingData) const;
  // Nothing for an empty list; hrefs are stored paths, sent encoded as in URLs.
  std::optional<HTTPRequest> multiget(std::string_view path, const std::vector<std::string>& paths) const;
  std::optional<HTTPRequest> syncCollection(std::string_view path, const std::optional<std::string>& token) const;
  std::optional<HTTPRequest> objectsByPropfind(std::string_view path) const;
  // Accepts text/calendar, not XML like the others.
  std::optional<HTTPRequest> get(std::string_view path) const;
  // An ETag holding CR, LF or NUL gives no request: it would end the header line.
  std::optional<HTTPRequest> put(std::string_view path, std::string data, const std::optional<std::string>& ifMatch,
                                 bool ifNoneMatchAny) const;
  std::optional<HTTPRequest> delete_(std::string_view path, const std::optional<std::string>& ifMatch) const;

  // The collection path, one "/" and a file name from the UID (letters, marks, digits and
  // "-._~" kept, anything else "-", at most 200 characters; a random lower-case UUID for an
  // empty UID) and ".ics".
  static std::string objectPath(std::string_view collection, std::string_view uid);

  // 400, 403, 405, 415 and 501: the server does not support the report.
  static bool indicatesUnsupportedReport(int status);

  // The XML escape of inserted texts: & < > " '.
  static std::string escaped(std::string_view text);

 private:
  HTTPHeaders baseHeaders() const;
  HTTPRequest xml(HTTPRequest::Method method, const Url& url, const char* depth, std::string body) const;

  CalDAVCredentials credentials_;
  std::string userAgent_;
};

}  // namespace quorvane
