// CalendarFeed: the CalDAV client of one calendar account, over any HTTPClient. It keeps no
// state between operations; each operation sends its requests one after another and counts them
// in the caller's Outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/caldav_records.h"
#include "core/calendar/caldav_requests.h"
#include "core/http/http_client.h"

namespace quorvane {

class CalendarFeed {
 public:
  // What the operations of one request share: the requests handed to the transport (counted
  // before each is sent, so a failed send stays counted) and one line per collection whose
  // refresh failed.
  struct Outcome {
    int64_t requestCount = 0;
    std::vector<std::string> anomalies;
  };

  // The transport is borrowed and must outlive the feed.
  CalendarFeed(HTTPClient& client, CalDAVCredentials credentials, std::string userAgent)
      : client_(&client), credentials_(credentials), requests_(std::move(credentials), std::move(userAgent)) {}

  const CalDAVCredentials& credentials() const { return credentials_; }
  const CalDAVRequests& requests() const { return requests_; }

  // The account's collections that may hold events or to-dos, in the server's order (possibly
  // none). Principal, then calendar home, then the home's collections; the principal is sought
  // at the discovery address, then the well-known address, one redirect on the same server, and
  // the root. Throws SyncError for a status a step does not accept (credentialsRevoked,
  // quotaExceeded or unexpectedStatus with the step's French phrase), malformedResponse for an
  // href off the server; the parsers' errors and transport failures propagate.
  std::vector<CalDAVCollection> discover(Outcome& outcome) const;

 private:
  HTTPResponse send(const HTTPRequest& request, Outcome& outcome) const;
  std::string findPrincipal(Outcome& outcome) const;

  HTTPClient* client_;
  CalDAVCredentials credentials_;
  CalDAVRequests requests_;
};

}  // namespace quorvane
