#include <gtest/gtest.h>

#include "core/gateways/onedrive_token_session.h"
#include "core/http/sync_error.h"
#include "onedrive_scripted_client.h"

namespace quorvane {
namespace {

using onedrive_testing::OneDriveFixedClock;
using onedrive_testing::OneDriveScriptedClient;
using onedrive_testing::reply;
using AuthorizationError = OneDriveAuthorization::AuthorizationError;

const OneDriveAuthorization authorization("client-0001", "https://app.example/done");

HTTPResponse granted(const std::string& access, int expiresIn, const std::string& refresh = "") {
  std::string body = R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expiresIn);
  if (!refresh.empty()) body += R"(,"refresh_token":")" + refresh + "\"";
  return reply(200, body + "}");
}

struct SessionFixture {
  OneDriveScriptedClient http;
  OneDriveFixedClock clock{1000};
  std::vector<std::string> rotations;
  OneDriveTokenSession session{authorization, "RT0", http, clock,
                               [this](const std::string& token) {
                                 // Called after the new token is stored.
                                 EXPECT_EQ(session.refreshToken(), token);
                                 rotations.push_back(token);
                               }};
};

TEST(OneDriveTokenSession, FirstCallRefreshesWithTheGivenToken) {
  SessionFixture f;
  f.http.replies.push_back(granted("AT1", 3600));
  EXPECT_EQ(f.session.accessToken(false), "AT1");
  ASSERT_EQ(f.http.requests.size(), 1u);
  EXPECT_NE(f.http.requests[0].body.bytes().find("refresh_token=RT0"), std::string::npos);
  EXPECT_EQ(f.session.tokens(), (OneDriveAuthorization::Tokens{"AT1", "RT0", Date::fromSeconds(4600)}));
  EXPECT_TRUE(f.rotations.empty());
}

TEST(OneDriveTokenSession, HeldTokenIsUsedUntilSixtySecondsBeforeExpiry) {
  struct Case {
    double secondsLeft;
    bool refreshing;
    bool refreshes;
  };
  const Case cases[] = {{61, false, false}, {60.5, false, false}, {60, false, true}, {59, false, true},
                        {-5, false, true},  {3600, true, true},   {61, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsLeft);
    SessionFixture f;
    f.http.replies.push_back(granted("AT1", 3600));
    f.session.accessToken(false);
    f.clock.value = Date::fromSeconds(1000 + 3600 - c.secondsLeft);
    f.http.replies.push_back(granted("AT2", 3600));
    EXPECT_EQ(f.session.accessToken(c.refreshing), c.refreshes ? "AT2" : "AT1");
    EXPECT_EQ(f.http.requests.size(), c.refreshes ? 2u : 1u);
  }
}

TEST(OneDriveTokenSession, OnRotateOnlyForANewRefreshToken) {
  SessionFixture f;
  f.http.replies.push_back(granted("AT1", 3600, "RT0"));
  f.http.replies.push_back(granted("AT2", 3600, "RT1"));
  f.http.replies.push_back(granted("AT3", 3600));
  f.http.replies.push_back(granted("AT4", 3600, "RT2"));
  EXPECT_EQ(f.session.accessToken(true), "AT1");
  EXPECT_TRUE(f.rotations.empty());
  EXPECT_EQ(f.session.accessToken(true), "AT2");
  EXPECT_EQ(f.rotations, std::vector<std::string>{"RT1"});
  EXPECT_EQ(f.session.accessToken(true), "AT3");
  EXPECT_EQ(f.rotations, std::vector<std::string>{"RT1"});
  // The newest refresh token is the one sent next.
  EXPECT_EQ(f.session.accessToken(true), "AT4");
  EXPECT_NE(f.http.requests[3].body.bytes().find("refresh_token=RT1"), std::string::npos);
  EXPECT_EQ(f.rotations, (std::vector<std::string>{"RT1", "RT2"}));
}

TEST(OneDriveTokenSession, ExpiredGrantIsRevokedCredentials) {
  SessionFixture f;
  f.http.replies.push_back(granted("AT1", 3600));
  f.session.accessToken(false);
  f.http.replies.push_back(reply(400, R"({"error":"invalid_grant","error_description":"AADSTS700082"})"));
  try {
    f.session.accessToken(true);
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::credentialsRevoked());
  }
  // Nothing held changes on failure: the old token is still handed out while valid.
  EXPECT_EQ(f.session.refreshToken(), "RT0");
  EXPECT_EQ(f.session.accessToken(false), "AT1");
}

TEST(OneDriveTokenSession, OtherFailuresPassThroughUnchanged) {
  SessionFixture f;
  f.http.replies.push_back(reply(400, R"({"error":"invalid_client","error_description":"inconnu"})"));
  f.http.replies.push_back(reply(200, R"({"expires_in":1})"));
  try {
    f.session.accessToken(false);
    FAIL();
  } catch (const AuthorizationError& error) {
    EXPECT_EQ(error, AuthorizationError::refused("inconnu"));
  }
  try {
    f.session.accessToken(false);
    FAIL();
  } catch (const AuthorizationError& error) {
    EXPECT_EQ(error, AuthorizationError::malformedResponse());
  }
  EXPECT_FALSE(f.session.tokens());
  f.http.handler = [](const HTTPRequest&) -> HTTPResponse { throw BridgeError("hors ligne"); };
  EXPECT_THROW(f.session.accessToken(false), BridgeError);
  EXPECT_TRUE(f.rotations.empty());
}

}  // namespace
}  // namespace quorvane
