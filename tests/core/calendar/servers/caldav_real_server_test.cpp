// The CalDAV client against real servers on 127.0.0.1 over HTTPS, through the curl client:
// Radicale (TLS of its own) and Xandikos behind Apache. A second client, plain curl, changes
// objects behind the client's back.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "core/agenda/calendar_cache_store.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/calendar_pending_write.h"
#include "core/http/sync_error.h"
#include "support/caldav_servers.h"
#include "support/temp_dir.h"

#include <unistd.h>

namespace quorvane {
namespace {

using namespace testing;

// Member order matters: the certificates are written into the folder, and both servers need folder
// and certificates. Destruction runs in reverse, so the servers go before the files they use.
struct Servers {
  TempDir folder;
  TestCertificates certificates = TestCertificates::make(folder.path());
  RadicaleServer radicale{folder.path() / "radicale", certificates};
  XandikosServer xandikos{folder.path() / "xandikos", certificates};
};
// Shared by all tests of the suite, for both parameters, so objects written by one test are still
// there for the next. Null means the servers are not installed.
Servers* servers = nullptr;

// Runs each test once per server; the parameter picks which one server_ points to.
class RealCalDAV : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (caldavServersAvailable()) servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  // A skip or a failed assertion here keeps the test body from running, so the bodies can use
  // server_ without checking it for null.
  void SetUp() override {
    if (!servers) GTEST_SKIP() << "radicale, xandikos or apache2 is not installed";
    server_ = std::string(GetParam()) == "radicale" ? static_cast<CalDAVServer*>(&servers->radicale)
                                                    : static_cast<CalDAVServer*>(&servers->xandikos);
    ASSERT_TRUE(server_->ready()) << GetParam();
    // Held as a member so that the setting lasts through the test body and not just this method.
    caBundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", servers->certificates.authority.c_str());
  }

  // The address is separate from the server's own base so that discovery can start elsewhere, and
  // the password so that a wrong one can be tried. The login is that of the chosen server.
  CalendarFeed feed(const std::string& address, const std::string& password) {
    return CalendarFeed(client_, CalDAVCredentials{CalDAVEndpoints(address, server_->login()), password},
                        "Quorvane Linux/test");
  }
  CalendarFeed feed() { return feed(server_->base(), server_->password()); }

  // Borrowed from servers, which owns it.
  CalDAVServer* server_ = nullptr;
  CurlHTTPClient client_;
  std::unique_ptr<ScopedEnv> caBundle_;
};

TEST_P(RealCalDAV, DiscoveryFindsTheCalendar) {
  // From the bare address (well-known, redirect or root), and from the address of the home.
  // From the bare address Radicale redirects the well-known address to its root, and Apache in
  // front of Xandikos answers it 404, so the root is tried: four requests either way. From the
  // principal's own address, three.
  for (const std::string& address : {server_->base(), server_->base() + "/", server_->base() + "/anne/"}) {
    CalendarFeed::Outcome outcome;
    // The result may list other calendars, such as the one made by the listing test, so the
    // expected path is searched for rather than compared with the whole list.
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
    EXPECT_EQ(outcome.requestCount, address.ends_with("/anne/") ? 3 : 4) << address;
  }
}

// The outcome is passed in rather than returned, so the request count is still readable after
// discover throws. FAIL is reached only if nothing was thrown.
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

// A single event on 10 January 2025, 09:00 to 10:00 UTC, inside the January window of the listing
// test. The UID and summary go in unescaped, so callers must pass plain text.
std::string document(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Linux Calendar//FR\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250110T090000Z\r\nDTEND:20250110T100000Z\r\nSUMMARY:" + summary +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A save carries a document and a removal none. The base ETag is the version the write expects to
// replace, absent for a creation. The values are positional and must follow the order of
// CalendarPendingWrite.
CalendarPendingWrite pendingWrite(const std::string& path, CalendarPendingWrite::Intent intent,
                                  std::optional<std::string> icalendar, std::optional<std::string> baseETag,
                                  bool isCreation) {
  return CalendarPendingWrite{Uuid::random(), Uuid::random(), "", path, "", intent, std::move(icalendar),
                              std::move(baseETag), isCreation, Date::now(), std::nullopt, std::nullopt, std::nullopt, 0};
}

// One object goes through creation, update, conflict and removal. Each step relies on the state
// the previous one left on the server, so the order cannot change.
TEST_P(RealCalDAV, WritesWithVersionConditions) {
  using Case = CalendarFeed::WriteOutcome::Case;
  const auto calendarFeed = feed();
  CalendarFeed::Outcome outcome;
  // The space and the at sign exercise the escaping of object paths, and the parameter gives each
  // server its own UID.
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
  // A server may leave the ETag out of its answer to a PUT. The refused second creation changed
  // nothing, so the ETag reported with that conflict belongs to the same version.
  const std::optional<std::string> firstETag = created.etag ? created.etag : again.etag;
  ASSERT_TRUE(firstETag.has_value());

  // From here on firstETag is out of date, as it names the version with summary "un".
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
  // The conflict reports the ETag of the current version, which the removal below needs as its
  // base.
  ASSERT_TRUE(stale.etag.has_value());

  const auto removed = calendarFeed.send(pendingWrite(path, Intent::remove, std::nullopt, stale.etag, false), outcome);
  EXPECT_EQ(removed.outcomeCase, Case::removed);
  // Saving over an object that has been deleted is told apart from a conflict, since there is no
  // server copy to give back.
  const auto vanished = calendarFeed.send(pendingWrite(path, Intent::save, document(uid, "cinq"), stale.etag, false), outcome);
  EXPECT_EQ(vanished.outcomeCase, Case::vanished);
  // Removing what is already gone counts as removed, so repeating a removal does no harm.
  EXPECT_EQ(calendarFeed.send(pendingWrite(path, Intent::remove, std::nullopt, std::nullopt, false), outcome).outcomeCase,
            Case::removed);
  // The outcome adds up over the calls: seven sends, and two conflicts whose server copy has to be
  // fetched.
  EXPECT_GE(outcome.requestCount, 9);
  EXPECT_TRUE(outcome.anomalies.empty());
}

// A to-do with neither start nor due date. The refresh is given a window, yet must still return
// it.
std::string task(const std::string& uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Linux Calendar//FR\r\nBEGIN:VTODO\r\nUID:" + uid +
         "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

// Compares paths exactly, in unescaped form. The pointer leads into the record and is null when
// nothing matches, so the record must outlive it.
const CalendarCachedObject* cachedAt(const CalendarCollectionCache& record, const std::string& path) {
  for (const auto& object : record.objects) {
    if (object.path == path) return &object;
  }
  return nullptr;
}

// Follows one collection through a first listing, a small delta, a large delta and a forced
// listing, then stores the result. Each refresh compares the server with the cache it is given and
// returns the new collections, leaving that cache unchanged.
TEST_P(RealCalDAV, ListingThenDeltasAfterOutsideChanges) {
  const auto calendarFeed = feed();
  // A collection of its own for this test, so the other tests' objects do not count.
  const std::string mkcalendar =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:mkcalendar xmlns:d=\"DAV:\" "
      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop><d:displayname>R</d:displayname></d:prop></d:set>"
      "</c:mkcalendar>";
  // The two servers keep calendars at different depths below the user, and the process number
  // makes the name distinct.
  const std::string collectionPath = std::string(GetParam()) == "radicale" ? "/anne/r" + std::to_string(::getpid()) + "/"
                                                                          : "/anne/calendars/r" + std::to_string(::getpid()) + "/";
  ASSERT_EQ(curlAsSecondClient(*server_, servers->certificates, "MKCALENDAR", collectionPath, mkcalendar, nullptr,
                               {"Content-Type: application/xml; charset=utf-8"}),
            201);
  // Returns the HTTP status. Callers divide it by 100 because creating and overwriting may answer
  // with different success codes, such as 201 and 204.
  auto put = [&](const std::string& path, const std::string& body) {
    return curlAsSecondClient(*server_, servers->certificates, "PUT", CalDAVEndpoints::encodedPath(path), body, nullptr,
                              {"Content-Type: text/calendar"});
  };
  // The space in the second name checks that a path escaped on the wire is cached unescaped, which
  // the lookup of b after the first refresh relies on.
  const std::string a = collectionPath + "a.ics", b = collectionPath + "b b.ics", t = collectionPath + "t.ics";
  ASSERT_EQ(put(a, document("a", "A")) / 100, 2);
  ASSERT_EQ(put(b, document("b", "B")) / 100, 2);
  ASSERT_EQ(put(t, task("t")) / 100, 2);

  CalendarFeed::Outcome outcome;
  std::vector<CalDAVCollection> mine;
  for (const auto& collection : calendarFeed.discover(outcome)) {
    if (collection.path == collectionPath) mine.push_back(collection);
  }
  // Exactly one match is needed, as the object and request counts below are for this collection
  // alone.
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_TRUE(mine[0].syncToken.has_value());
  const Date windowStart = *TimeZone::utc().instant({2025, 1, 1, 0, 0, 0});
  const Date windowEnd = *TimeZone::utc().instant({2025, 2, 1, 0, 0, 0});
  CalendarCache cache;
  cache.accountID = Uuid::random();
  // Clears the requests counted during discovery, so that the next count covers the refresh alone.
  outcome = {};
  cache.collections = calendarFeed.refresh(mine, cache, windowStart, windowEnd, false, outcome);
  ASSERT_EQ(cache.collections.size(), 1u);
  EXPECT_EQ(cache.collections[0].objects.size(), 3u);
  EXPECT_TRUE(outcome.anomalies.empty());
  EXPECT_EQ(outcome.requestCount, 2);  // events and to-dos, each with their bodies
  ASSERT_NE(cachedAt(cache.collections[0], b), nullptr);

  // Behind the client's back: one object changed, one deleted.
  ASSERT_EQ(put(a, document("a", "A2")) / 100, 2);
  ASSERT_EQ(curlAsSecondClient(*server_, servers->certificates, "DELETE", CalDAVEndpoints::encodedPath(b)) / 100, 2);
  outcome = {};
  // A copy keeps the account and leaves the older cache intact, so that the two sync tokens can be
  // compared below.
  CalendarCache next = cache;
  next.collections = calendarFeed.refresh(mine, cache, windowStart, windowEnd, false, outcome);
  ASSERT_EQ(next.collections.size(), 1u);
  EXPECT_TRUE(outcome.anomalies.empty());
  EXPECT_EQ(outcome.requestCount, 2);  // the report and one multiget
  EXPECT_EQ(cachedAt(next.collections[0], b), nullptr);
  ASSERT_NE(cachedAt(next.collections[0], a), nullptr);
  EXPECT_NE(cachedAt(next.collections[0], a)->icalendar.find("SUMMARY:A2"), std::string::npos);
  // The to-do did not change, so the delta does not name it and it has to be carried over from the
  // old cache.
  EXPECT_NE(cachedAt(next.collections[0], t), nullptr);
  // With the old token, the next refresh would be told of the same changes again.
  EXPECT_NE(next.collections[0].collection.syncToken, cache.collections[0].collection.syncToken);

  // Sixty new objects travel in two multiget requests of 50 and 10.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(put(collectionPath + "n" + std::to_string(i) + ".ics", document("n" + std::to_string(i), "N")) / 100, 2);
  outcome = {};
  const auto third = calendarFeed.refresh(mine, next, windowStart, windowEnd, false, outcome);
  ASSERT_EQ(third.size(), 1u);
  // The sixty new objects join a and t; b is gone.
  EXPECT_EQ(third[0].objects.size(), 62u);
  // One report and the two multigets.
  EXPECT_EQ(outcome.requestCount, 3);
  EXPECT_TRUE(outcome.anomalies.empty());

  // A stale token after a full listing is forced still gives the whole collection.
  outcome = {};
  const auto forced = calendarFeed.refresh(mine, next, windowStart, windowEnd, true, outcome);
  // The cache passed in holds just a and t, so the other sixty must come from the server.
  EXPECT_EQ(forced[0].objects.size(), 62u);

  // The cache file holds it all and reads back the same.
  TempDir vault;
  FileSystem fileSystem;
  CalendarCacheStore store(VaultLayout(vault.path()), fileSystem);
  // Loading an account that was never saved gives an empty cache, and the next check shows that
  // reading does not create the folder.
  EXPECT_EQ(store.load(cache.accountID).collections.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(store.directory()));
  next.collections = third;
  next.refreshedAt = Date::fromSeconds(1'736'000'000.75);
  store.save(next);
  EXPECT_EQ(store.url(next.accountID).filename(), next.accountID.lowerString() + ".json");
  CalendarCache expected = next;
  // Saving keeps whole seconds and cuts the fraction: 1'736'000'000.75 comes back as
  // 1'736'000'000, where rounding would give one more.
  expected.refreshedAt = Date::fromSeconds(1'736'000'000);
  EXPECT_EQ(store.load(next.accountID), expected);
}

// SetUp compares against "radicale" and takes any other value as Xandikos, so a third server needs
// a branch there too.
INSTANTIATE_TEST_SUITE_P(Servers, RealCalDAV, ::testing::Values("radicale", "xandikos"));

}  // namespace
}  // namespace quorvane
