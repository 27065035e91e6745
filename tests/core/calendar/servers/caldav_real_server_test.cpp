// The CalDAV client against real servers on 127.0.0.1 over HTTPS, through the curl client:
// Radicale (TLS of its own) and Xandikos behind Apache. A second client, plain curl, changes
// objects behind the client's back.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "core/calendar/calendar_feed.h"
#include "core/http/sync_error.h"
#include "support/caldav_servers.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;

struct Servers {
  TempDir folder;
  TestCertificates certificates = TestCertificates::make(folder.path());
  RadicaleServer radicale{folder.path() / "radicale", certificates};
  XandikosServer xandikos{folder.path() / "xandikos", certificates};
};
Servers* servers = nullptr;

class RealCalDAV : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (caldavServersAvailable()) servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  void SetUp() override {
    if (!servers) GTEST_SKIP() << "radicale, xandikos or apache2 is not installed";
    server_ = std::string(GetParam()) == "radicale" ? static_cast<CalDAVServer*>(&servers->radicale)
                                                    : static_cast<CalDAVServer*>(&servers->xandikos);
    ASSERT_TRUE(server_->ready()) << GetParam();
    caBundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", servers->certificates.authority.c_str());
  }

  CalendarFeed feed(const std::string& address, const std::string& password) {
    return CalendarFeed(client_, CalDAVCredentials{CalDAVEndpoints(address, server_->login()), password},
                        "Quorvane Linux/test");
  }
  CalendarFeed feed() { return feed(server_->base(), server_->password()); }

  CalDAVServer* server_ = nullptr;
  CurlHTTPClient client_;
  std::unique_ptr<ScopedEnv> caBundle_;
};

TEST_P(RealCalDAV, DiscoveryFindsTheCalendar) {
  // From the bare address (well-known, redirect or root), and from the address of the home.
  for (const std::string& address : {server_->base(), server_->base() + "/", server_->base() + "/anne/"}) {
    CalendarFeed::Outcome outcome;
    const auto collections = feed(address, server_->password()).discover(outcome);
    bool found = false;
    for (const auto& collection : collections) {
      if (collection.path == server_->calendarPath()) {
        found = true;
        EXPECT_TRUE(collection.holdsEvents());
        EXPECT_TRUE(collection.isWritable) << address;
        EXPECT_TRUE(collection.syncToken.has_value()) << address;
      }
    }
    EXPECT_TRUE(found) << address;
    EXPECT_GE(outcome.requestCount, 3);
    EXPECT_LE(outcome.requestCount, 6);
  }
}

TEST_P(RealCalDAV, WrongPasswordIsRevokedCredentials) {
  CalendarFeed::Outcome outcome;
  try {
    feed(server_->base(), "wrong").discover(outcome);
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::credentialsRevoked());
  }
  EXPECT_GE(outcome.requestCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealCalDAV, ::testing::Values("radicale", "xandikos"));

}  // namespace
}  // namespace quorvane
