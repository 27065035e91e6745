// The CalDAV client against real servers on 127.0.0.1 over HTTPS, through the curl client:
// Radicale (TLS of its own) and Xandikos behind Apache. A second client, plain curl, changes
// objects behind the client's back.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "core/agenda/calendar_pending_write.h"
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

std::string document(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Linux Calendar//FR\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250110T090000Z\r\nDTEND:20250110T100000Z\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

CalendarPendingWrite pendingWrite(const std::string& path, CalendarPendingWrite::Intent intent,
                                  std::optional<std::string> icalendar, std::optional<std::string> baseETag,
                                  bool isCreation) {
  return CalendarPendingWrite{Uuid::random(), Uuid::random(), "", path, "", intent, std::move(icalendar),
                              std::move(baseETag), isCreation, Date::now(), std::nullopt, std::nullopt, std::nullopt, 0};
}

TEST_P(RealCalDAV, WritesWithVersionConditions) {
  using Case = CalendarFeed::WriteOutcome::Case;
  const auto calendarFeed = feed();
  CalendarFeed::Outcome outcome;
  const std::string uid = std::string("w ") + GetParam() + "@x";
  const std::string path = CalDAVRequests::objectPath(server_->calendarPath(), uid);
  using Intent = CalendarPendingWrite::Intent;

  const auto created = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "un"), std::nullopt, true), outcome);
  EXPECT_EQ(created.outcomeCase, Case::written);
  // Creating again at the same path meets the object that is there.
  const auto again = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "deux"), std::nullopt, true), outcome);
  EXPECT_EQ(again.outcomeCase, Case::conflicted);
  ASSERT_TRUE(again.serverCopy.has_value());
  EXPECT_NE(again.serverCopy->find("SUMMARY:un"), std::string::npos);
  const std::optional<std::string> firstETag = created.etag ? created.etag : again.etag;
  ASSERT_TRUE(firstETag.has_value());

  const auto updated = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "trois"), firstETag, false), outcome);
  EXPECT_EQ(updated.outcomeCase, Case::written);

  // The second client changes the object: the stale ETag now conflicts, with the server copy.
  EXPECT_EQ(curlAsSecondClient(*server_, servers->certificates, "PUT", CalDAVEndpoints::encodedPath(path),
                               document(uid, "ailleurs"), nullptr, {"Content-Type: text/calendar"}) / 100,
            2);
  const auto stale = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "quatre"), firstETag, false), outcome);
  EXPECT_EQ(stale.outcomeCase, Case::conflicted);
  ASSERT_TRUE(stale.serverCopy.has_value());
  EXPECT_NE(stale.serverCopy->find("SUMMARY:ailleurs"), std::string::npos);
  ASSERT_TRUE(stale.etag.has_value());

  const auto removed = calendarFeed.send(pendingWrite(path, Intent::remove, std::nullopt, stale.etag, false), outcome);
  EXPECT_EQ(removed.outcomeCase, Case::removed);
  const auto vanished = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "cinq"), stale.etag, false), outcome);
  EXPECT_EQ(vanished.outcomeCase, Case::vanished);
  EXPECT_EQ(calendarFeed.send(pendingWrite(path, Intent::remove, std::nullopt, std::nullopt, false), outcome).outcomeCase,
            Case::removed);
  EXPECT_GE(outcome.requestCount, 9);
  EXPECT_TRUE(outcome.anomalies.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, RealCalDAV, ::testing::Values("radicale", "xandikos"));

}  // namespace
}  // namespace quorvane
