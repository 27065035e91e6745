// NextcloudLoginFlow: the two requests of the Nextcloud login flow v2 (start, then poll until the
// user grants access in a browser) and the reading of their replies. It sends nothing itself
// and keeps no state between calls.
#pragma once

#include <optional>
#include <string>

#include "core/common/url.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace quorvane {

class NextcloudLoginFlow {
 public:
  // For a caller that drives the polling loop itself (the Linux back end polls once per request).
  static constexpr double pollInterval = 3;     // seconds between two polls
  static constexpr double tokenLifetime = 1200;  // seconds a poll token is worth polling

  // The answer to the start request: the page to open and where to poll with which token.
  struct Start {
    Url loginURL;
    Url pollEndpoint;
    std::string pollToken;
    friend bool operator==(const Start&, const Start&) = default;
  };

  // The account a successful poll hands out; `server` is https.
  struct Credentials {
    Url server;
    std::string loginName;
    std::string appPassword;
    friend bool operator==(const Credentials&, const Credentials&) = default;
  };

  struct PollOutcome {
    enum class Kind { granted, pending, expired };
    Kind kind;
    std::optional<Credentials> credentials;  // with `granted` only

    static PollOutcome granted(Credentials credentials) { return {Kind::granted, std::move(credentials)}; }
    static PollOutcome pending() { return {Kind::pending, std::nullopt}; }
    static PollOutcome expired() { return {Kind::expired, std::nullopt}; }
    friend bool operator==(const PollOutcome&, const PollOutcome&) = default;
  };

  explicit NextcloudLoginFlow(std::string userAgent) : userAgent_(std::move(userAgent)) {}

  const std::string& userAgent() const { return userAgent_; }

  // POST <server without trailing "/">/index.php/login/v2 with "User-Agent" and "Accept":
  // "application/json", no body, no authorisation. SyncError::insecureServerURL when the server
  // is not https; SyncError::invalidServerURL when it has no host or the start URL is no URL.
  HTTPRequest startRequest(const Url& server) const;

  // SyncError: credentialsRevoked (401, 403), quotaExceeded (507), unexpectedStatus(status,
  // "démarrage de l'appairage") for another non-2xx status, malformedResponse for a body that is
  // not a JSON object or lacks "login", "poll", "poll"."token" or "poll"."endpoint".
  Start parseStart(const HTTPResponse& response) const;

  // POST to the poll endpoint with "token=" and the percent-encoded token as a form body.
  HTTPRequest pollRequest(const Start& start) const;

  // 404 is pending and 410 expired, whatever the body. Other non-2xx statuses fail like the
  // start reply with the detail "scrutation d'appairage"; a 2xx body must be a JSON object with
  // "server" (a URL), "loginName" and "appPassword" (non-empty texts), and the server must be
  // https (SyncError::insecureServerURL otherwise).
  PollOutcome parsePoll(const HTTPResponse& response) const;

 private:
  std::string userAgent_;
};

}  // namespace quorvane
