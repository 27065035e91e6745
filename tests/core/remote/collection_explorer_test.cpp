/*
 * Checks how a walk over remote folders sends its listings, orders its visits, reuses cached
 * listings and fails. Each test fills a FakeDAVClient with folders, runs explore from a few start
 * paths and compares the visits, the requests seen by the client and the returned number, which
 * counts the listings asked of the server and not the folders visited. The callback given to
 * explore steers the walk, since the paths it returns are the ones entered next. Tests that
 * compare an exact order use a width of 1, because parallel answers come back in no fixed order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/xml_parse_error.h"
#include "fake_dav_client.h"

namespace quorvane {
namespace {

using testing::FakeDAVClient;
using Listing = std::optional<std::vector<WebDAVEntry>>;

// Host and user must match FakeDAVClient::kFiles, because the fake finds a request's path by
// cutting off a prefix of that length.
WebDAVRequests requests() {
  const NextcloudEndpoints endpoints(*Url::parse("https://cloud.example"), "jean");
  return WebDAVRequests(endpoints, NextcloudCredentials{endpoints, "pw"}, "UA");
}

// The walk puts this text into the error for an unexpected status, so the expected errors below
// spell it out for /r/bad.
std::string phrase(const std::string& path) { return "exploration de " + path; }

// Enters every sub-folder and records the order of visits.
struct Recorder {
  // These vectors have no lock, so even a walk with six requests in flight has to call the visitor
  // one call at a time.
  std::vector<std::string> visits;
  std::vector<bool> hadListing;
  // The returned callback holds a pointer to this Recorder, which must therefore outlive the walk.
  // Several callbacks from one Recorder add to the same lists.
  CollectionExplorer::Visit visit() {
    return [this](const std::string& path, const Listing& listing) {
      visits.push_back(path);
      hadListing.push_back(listing.has_value());
      // Stays empty for a folder without a listing. A folder's answer also contains the folder
      // itself, so the path check keeps it from being returned as its own child.
      std::vector<std::string> children;
      if (listing)
        for (const WebDAVEntry& entry : *listing)
          if (entry.isCollection && entry.path != path) children.push_back(entry.path);
      return children;
    };
  }
};

// No ETag here follows from another: a test that changes a folder also has to change the folders
// above it if the server is meant to do so.
void tree(FakeDAVClient& client) {
  client.folder("/A", "a");
  client.folder("/A/A1", "a1");
  client.folder("/A/A2", "a2");
  client.folder("/B", "b");
  client.file("/A/A1/x.json");
}

TEST(CollectionExplorer, AnEmptyStartListSendsNothing) {
  FakeDAVClient client;
  Recorder recorder;
  // Any request would make the result at least 1, even though this client knows no folder and
  // would answer 404.
  EXPECT_EQ(CollectionExplorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr).explore({}, std::nullopt, phrase, recorder.visit()), 0);
  EXPECT_TRUE(recorder.visits.empty());
}

TEST(CollectionExplorer, OneAtATimeTheWalkIsDepthFirstFromTheLastChild) {
  FakeDAVClient client;
  tree(client);
  Recorder recorder;
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 1);
  EXPECT_EQ(explorer.explore({"/A", "/B"}, std::nullopt, phrase, recorder.visit()), 4);
  // The listing of /A gives A1 then A2, and the last one is taken first. /B waits until everything
  // below /A is done, though it was a start path from the outset.
  EXPECT_EQ(recorder.visits, (std::vector<std::string>{"/A", "/A/A2", "/A/A1", "/B"}));
  EXPECT_EQ(client.peak(), 1);
}

TEST(CollectionExplorer, EachFolderIsListedAndVisitedOnce) {
  FakeDAVClient client;
  tree(client);
  Recorder recorder;
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 1);
  auto visit = [&](const std::string& path, const Listing& listing) {
    auto children = recorder.visit()(path, listing);
    // A1 is now reached from /B and again from the listing of /A.
    if (path == "/B") children.push_back("/A/A1");  // a second parent for A1
    return children;
  };
  // The repeated start path /B and the second way to A1 are both dropped, which leaves B, A1, A
  // and A2: four requests and four visits.
  EXPECT_EQ(explorer.explore({"/B", "/A", "/B"}, std::nullopt, phrase, visit), 4);
  EXPECT_EQ(recorder.visits.size(), 4u);
  EXPECT_EQ(client.listedPaths().size(), 4u);
}

TEST(CollectionExplorer, AMissingFolderIsVisitedWithoutListing) {
  FakeDAVClient client;
  client.folder("/child", "c");
  Recorder recorder;
  std::vector<std::string> order;
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 1);
  // The 404 is no error here: the visitor gets an empty listing and may still name children to
  // enter. The result is 2 because the request that found nothing counts too.
  EXPECT_EQ(explorer.explore({"/gone"}, std::nullopt, phrase,
                             [&](const std::string& path, const Listing& listing) {
                               order.push_back(path + (listing ? "+" : "-"));
                               return path == "/gone" ? std::vector<std::string>{"/child"} : std::vector<std::string>{};
                             }),
            2);
  EXPECT_EQ(order, (std::vector<std::string>{"/gone-", "/child+"}));
}

TEST(CollectionExplorer, TheFolderLimitCountsCachedFoldersToo) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    FakeDAVClient client;
    client.folder("/r", "r");
    client.folder("/r/a", "a");
    client.folder("/r/b", "b");
    client.folder("/r/b/c", "c");
    auto cache = std::make_shared<RemoteListingCache>(std::nullopt, "id");
    cache->begin(Date::now());
    Recorder warmup;
    const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, cached ? cache : nullptr, 1);
    // The warm-up stores all four listings, so the limited walk below asks the server only for /r.
    if (cached) explorer.explore({"/r"}, std::nullopt, phrase, warmup.visit());
    Recorder recorder;
    // The tree has four folders, so a limit of 3 stops the walk after the third visit. With the
    // cache only one of those three was requested, which shows that the limit counts visited
    // folders and not requests.
    EXPECT_THROW(explorer.explore({"/r"}, 3, phrase, recorder.visit()), JournalEntryError);
    EXPECT_EQ(recorder.visits.size(), 3u);
    // A limit equal to the number of folders passes. The cached listings also survive the walk
    // that has just failed.
    EXPECT_EQ(explorer.explore({"/r"}, 4, phrase, recorder.visit()), cached ? 1 : 4);
  }
}

TEST(CollectionExplorer, StatusFailuresWaitForTheRequestsInFlight) {
  const std::pair<int, SyncError> cases[] = {
      {401, SyncError::credentialsRevoked()},
      {403, SyncError::credentialsRevoked()},
      {507, SyncError::quotaExceeded()},
      {500, SyncError::unexpectedStatus(500, "exploration de /r/bad")},
      {302, SyncError::unexpectedStatus(302, "exploration de /r/bad")},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    FakeDAVClient client;
    client.folder("/r", "r");
    // Twelve siblings of the failing folder, together with the delay below, keep other requests
    // running when the bad status arrives.
    for (int i = 0; i < 12; ++i) client.folder("/r/f" + std::to_string(i), "e");
    client.folder("/r/bad", "x");
    client.answer("/r/bad", status);
    client.delay(std::chrono::milliseconds(5));
    Recorder recorder;
    const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 6);
    try {
      explorer.explore({"/r"}, std::nullopt, phrase, recorder.visit());
      ADD_FAILURE();
    } catch (const SyncError& error) {
      EXPECT_EQ(error, expected);
    }
    // Every request that was started has come back: nothing still runs against the client.
    const size_t sent = client.requests().size();
    // The fake records a request only after its delay of 5 ms, so one still running when explore
    // threw would show up during these 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(client.requests().size(), sent);
    EXPECT_LE(client.peak(), 6);
  }
}

TEST(CollectionExplorer, TransportParseAndVisitFailuresPassThrough) {
  FakeDAVClient client;
  tree(client);
  client.failTransport("/B");
  Recorder recorder;
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 6);
  EXPECT_THROW(explorer.explore({"/A", "/B"}, std::nullopt, phrase, recorder.visit()), std::runtime_error);

  FakeDAVClient broken;
  // A 207 whose XML breaks off: the status is accepted, and the failure comes from parsing the
  // body.
  broken.answer("/x", 207, "<d:multistatus><d:response>");
  EXPECT_THROW(CollectionExplorer(broken, requests(), FakeDAVClient::kDAVRoot, nullptr).explore({"/x"}, std::nullopt, phrase, recorder.visit()),
               XMLParseError);

  // The same explorer is used again after its failed walk. /B is not a start path this time, so
  // only the visitor can throw.
  EXPECT_THROW(explorer.explore({"/A"}, std::nullopt, phrase,
                                [](const std::string&, const Listing&) -> std::vector<std::string> {
                                  throw std::invalid_argument("visit");
                                }),
               std::invalid_argument);
}

TEST(CollectionExplorer, ACancelledWalkSendsNothing) {
  FakeDAVClient client;
  tree(client);
  CancellationToken token;
  token.cancel();
  // explore is handed no token; it notices the cancellation through this scope, which has to be
  // alive during the call.
  CancellationScope scope(token);
  Recorder recorder;
  EXPECT_THROW(CollectionExplorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr)
                   .explore({"/A"}, std::nullopt, phrase, recorder.visit()),
               CancellationError);
  EXPECT_TRUE(client.requests().empty());
}

TEST(CollectionExplorer, AWideTreeKeepsAtMostSixRequestsInFlight) {
  FakeDAVClient client;
  client.folder("/r", "r");
  for (int i = 0; i < 30; ++i) {
    client.folder("/r/" + std::to_string(i), "e" + std::to_string(i));
    client.folder("/r/" + std::to_string(i) + "/inner", "i");
  }
  // /r is requested alone, since its children are unknown until it answers, so that first request
  // waits out the full two seconds.
  client.holdUntilInFlight(6);
  Recorder recorder;
  // A width of 50 is asked for, but the explorer still stops at six.
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, nullptr, 50);
  // One root, 30 folders and 30 inner folders make 61.
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, recorder.visit()), 61);
  EXPECT_EQ(client.peak(), 6);
  EXPECT_EQ(recorder.visits.size(), 61u);
}

TEST(CollectionExplorer, UnchangedFoldersComeFromTheCache) {
  FakeDAVClient client;
  tree(client);
  client.folder("/r", "r");
  client.folder("/r/A", "a");
  client.folder("/r/A/deep", "d");
  client.folder("/r/B", "b");
  auto cache = std::make_shared<RemoteListingCache>(std::nullopt, "id");
  cache->begin(Date::now());
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, cache, 1);

  Recorder first;
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, first.visit()), 4);
  Recorder second;
  // The fresh listing of /r shows the ETags of A and B unchanged, so their listings come from the
  // cache, and deep follows in the same way from the cached listing of A.
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, second.visit()), 1) << "only the start path is asked";
  EXPECT_EQ(second.visits.size(), 4u);

  // A changed folder is listed again; its unchanged child still comes from the cache. (The
  // folder above takes a new ETag too, as on a server whose folder ETags follow their contents.)
  client.folder("/r/A", "a-changed");
  client.folder("/r", "r2");
  Recorder third;
  // The two requests are /r, as the start path, and /r/A, whose ETag no longer matches. B and deep
  // are not asked for.
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, third.visit()), 2);
  EXPECT_EQ(client.listedPaths().back(), "/r/A");

  // A folder that disappeared loses its cached listing.
  client.answer("/r/B", 404);
  // The scripted 404 wins over the stored folder, but the listing of /r still shows B. Its new
  // ETag makes the walk ask for B instead of using the cache, and so meet the 404.
  client.folder("/r/B", "b2");
  client.folder("/r", "r3");
  Recorder fourth;
  explorer.explore({"/r"}, std::nullopt, phrase, fourth.visit());
  EXPECT_FALSE(cache->listings().count("/r/B"));
  EXPECT_FALSE(cache->folderETagsUntrusted());
}

// A server that keeps a folder's ETag while one of its sub-folders changed (Apache's folders
// follow only their own entries) is caught by the first listing that shows it: from then on no
// listing comes from the cache, the deeper unchanged ones included.
TEST(CollectionExplorer, AFolderETagThatIgnoresItsContentsStopsTheCache) {
  FakeDAVClient client;
  client.folder("/r", "r");
  client.folder("/r/A", "a");
  client.folder("/r/A/deep", "d");
  client.folder("/r/B", "b");
  auto cache = std::make_shared<RemoteListingCache>(std::nullopt, "id");
  cache->begin(Date::now());
  const CollectionExplorer explorer(client, requests(), FakeDAVClient::kDAVRoot, cache, 1);
  Recorder first;
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, first.visit()), 4);

  // /r keeps the ETag "r" while its listing now shows A as "a-changed", and this contradiction is
  // what gives the server away.
  client.folder("/r/A", "a-changed");
  Recorder second;
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, second.visit()), 4);
  EXPECT_TRUE(cache->folderETagsUntrusted());
  Recorder third;
  // Nothing changed since the second walk, yet all four are requested again: the distrust lasts
  // beyond the walk that found it.
  EXPECT_EQ(explorer.explore({"/r"}, std::nullopt, phrase, third.visit()), 4);
}

}  // namespace
}  // namespace quorvane
