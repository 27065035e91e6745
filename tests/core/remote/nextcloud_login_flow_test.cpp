/*
 * Checks the pairing exchange without a network: the flow object builds requests and interprets
 * replies, and the tests hand it replies made in place. A start reply yields a login page, a poll
 * endpoint and a token; polling with that token then ends in pending, expired or granted, or
 * throws a SyncError. The failure tables also fix the order of the checks, since many of their
 * replies are wrong in more than one way.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/http/sync_error.h"
#include "core/remote/nextcloud_login_flow.h"

namespace quorvane {
namespace {

using Outcome = NextcloudLoginFlow::PollOutcome;

// Throws rather than dereferencing an empty optional when a test's address does not parse.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

// One const object serves all the tests, and its namespace scope lets lambdas without captures use
// it.
const NextcloudLoginFlow flow("Quorvane Linux/1.2.0");

HTTPResponse reply(int status, std::string body) { return HTTPResponse(status, {}, std::move(body)); }

// Runs the call and returns the SyncError it threw. If it throws nothing, the test is marked
// failed and cancelled() stands in as the result; an exception of another type passes through to
// gtest.
template <class Call>
SyncError failure(Call call) {
  try {
    call();
  } catch (const SyncError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return SyncError::cancelled();
}

TEST(NextcloudLoginFlow, StartRequest) {
  // Three trailing slashes are trimmed before the login path is appended; the upper-case scheme is
  // accepted and kept.
  const HTTPRequest request = flow.startRequest(url("HTTPS://cloud.example/nc///"));
  EXPECT_EQ(request.method, HTTPRequest::Method::post);
  EXPECT_EQ(request.url.string(), "HTTPS://cloud.example/nc/index.php/login/v2");
  // The whole header map is compared, which also proves that no Authorization header is sent: at
  // this point there is no account yet.
  EXPECT_EQ(request.headers, (HTTPHeaders{{"User-Agent", "Quorvane Linux/1.2.0"}, {"Accept", "application/json"}}));
  EXPECT_EQ(request.body, HTTPRequest::Body::none());

  // The server address is checked while the request is being built, so an unencrypted one is
  // refused before anything could be sent.
  EXPECT_EQ(failure([] { flow.startRequest(url("http://cloud.example/")); }),
            SyncError::insecureServerURL("http://cloud.example/"));
  EXPECT_EQ(failure([] { flow.startRequest(url("https:/x")); }), SyncError::invalidServerURL("https:/x"));
}

TEST(NextcloudLoginFlow, StartReplies) {
  // The unknown member x is ignored, and the token keeps its +, / and = exactly as received;
  // encoding waits until the poll request.
  const auto start = flow.parseStart(reply(
      200, R"({"poll":{"token":"t+/=","endpoint":"https://h/login/v2/poll"},"login":"https://h/login/v2/flow/abc","x":1})"));
  EXPECT_EQ(start, (NextcloudLoginFlow::Start{url("https://h/login/v2/flow/abc"), url("https://h/login/v2/poll"), "t+/="}));

  // The status is judged before the body, so a 404 fails as a status although {} is valid JSON. An
  // array or a string counts as unreadable because an object is required. Then come login, the
  // poll block, its token and its endpoint, in that order: {"login":3,"poll":{}} reports login,
  // not the missing token.
  const std::pair<HTTPResponse, SyncError> failures[] = {
      {reply(404, "{}"), SyncError::unexpectedStatus(404, "démarrage de l'appairage")},
      {reply(401, ""), SyncError::credentialsRevoked()},
      {reply(403, ""), SyncError::credentialsRevoked()},
      {reply(507, ""), SyncError::quotaExceeded()},
      {reply(200, "[]"), SyncError::malformedResponse("réponse d'appairage : JSON illisible")},
      {reply(200, "\"x\""), SyncError::malformedResponse("réponse d'appairage : JSON illisible")},
      {reply(200, "{"), SyncError::malformedResponse("réponse d'appairage : JSON illisible")},
      {reply(200, R"({"login":3,"poll":{}})"), SyncError::malformedResponse("champ « login » absent ou illisible")},
      {reply(200, R"({"login":"not a url"})"), SyncError::malformedResponse("champ « login » absent ou illisible")},
      {reply(200, R"({"login":"https://h/l"})"), SyncError::malformedResponse("bloc « poll » absent")},
      {reply(200, R"({"login":"https://h/l","poll":[]})"), SyncError::malformedResponse("bloc « poll » absent")},
      {reply(200, R"({"login":"https://h/l","poll":{"token":"","endpoint":"https://h/p"}})"),
       SyncError::malformedResponse("jeton de scrutation absent")},
      {reply(200, R"({"login":"https://h/l","poll":{"token":"t"}})"),
       SyncError::malformedResponse("point de terminaison de scrutation illisible")},
  };
  for (const auto& [response, expected] : failures) {
    SCOPED_TRACE(response.body);
    EXPECT_EQ(failure([&] { flow.parseStart(response); }), expected);
  }
}

TEST(NextcloudLoginFlow, PollRequestEncodesTheToken) {
  // The token mixes characters that must be encoded with the unreserved - . _ ~, which must not
  // be.
  const NextcloudLoginFlow::Start start{url("https://h/l"), url("https://h/login/v2/poll"), "a+b/c=d-e.f_g~h é"};
  const HTTPRequest request = flow.pollRequest(start);
  EXPECT_EQ(request.method, HTTPRequest::Method::post);
  EXPECT_EQ(request.url.string(), "https://h/login/v2/poll");
  EXPECT_EQ(request.headers, (HTTPHeaders{{"User-Agent", "Quorvane Linux/1.2.0"},
                                          {"Content-Type", "application/x-www-form-urlencoded"},
                                          {"Accept", "application/json"}}));
  // In a form body a bare + reads as a space, so + becomes %2B. The space itself is sent as %20,
  // and é as its two UTF-8 bytes.
  EXPECT_EQ(request.body, HTTPRequest::Body::data("token=a%2Bb%2Fc%3Dd-e.f_g~h%20%C3%A9"));
}

TEST(NextcloudLoginFlow, PollReplies) {
  // While polling, 404 means that access has not been granted yet, unlike in the start reply where
  // it is an error. Both 404 and 410 are settled by the status alone, whatever the body holds.
  EXPECT_EQ(flow.parsePoll(reply(404, "not json")), Outcome::pending());
  EXPECT_EQ(flow.parsePoll(reply(410, R"({"server":"https://h"})")), Outcome::expired());
  EXPECT_EQ(flow.parsePoll(reply(200, R"({"server":"https://h/nc","loginName":"jean","appPassword":"pw","x":0})")),
            Outcome::granted({url("https://h/nc"), "jean", "pw"}));

  // Members are looked for in the order server, loginName, appPassword, and an empty string or a
  // number counts as absent.
  const std::pair<HTTPResponse, SyncError> failures[] = {
      {reply(500, ""), SyncError::unexpectedStatus(500, "scrutation d'appairage")},
      {reply(403, ""), SyncError::credentialsRevoked()},
      {reply(507, ""), SyncError::quotaExceeded()},
      {reply(200, "[1]"), SyncError::malformedResponse("réponse de scrutation : JSON illisible")},
      {reply(200, R"({"loginName":"a","appPassword":"b"})"),
       SyncError::malformedResponse("champ « server » absent ou illisible")},
      {reply(200, R"({"server":"https://h","loginName":"","appPassword":"b"})"),
       SyncError::malformedResponse("champ « loginName » absent")},
      {reply(200, R"({"server":"https://h","loginName":"a","appPassword":7})"),
       SyncError::malformedResponse("champ « appPassword » absent")},
      // The scheme is checked only once the three members were found.
      {reply(200, R"({"server":"http://h","loginName":"a","appPassword":"b"})"),
       SyncError::insecureServerURL("http://h")},
      {reply(200, R"({"server":"http://h","loginName":""})"), SyncError::malformedResponse("champ « loginName » absent")},
  };
  for (const auto& [response, expected] : failures) {
    SCOPED_TRACE(response.body);
    // Each reply must give exactly the expected error, text included, so a change in the order of
    // the checks shows up here.
    EXPECT_EQ(failure([&] { flow.parsePoll(response); }), expected);
  }
}

}  // namespace
}  // namespace quorvane
