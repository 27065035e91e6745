#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/json.h"
#include "core/remote/remote_listing_cache.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

WebDAVEntry folder(const std::string& path, std::optional<std::string> etag) {
  WebDAVEntry entry;
  entry.href = "/remote.php/dav/files/a" + path + "/";
  entry.path = path;
  entry.isCollection = true;
  entry.etag = std::move(etag);
  return entry;
}

WebDAVEntry file(const std::string& path) {
  WebDAVEntry entry;
  entry.href = "/remote.php/dav/files/a" + path;
  entry.path = path;
  entry.contentLength = 3;
  return entry;
}

const Date kNow = Date::fromSeconds(1'700'000'000);

TEST(RemoteListingCache, LookupsNeedTheSameETag) {
  RemoteListingCache cache(std::nullopt, "id");
  cache.begin(kNow);
  const std::vector<WebDAVEntry> listing = {folder("/Q/memos", "e1"), file("/Q/memos/a.json")};
  cache.record("/Q/memos/", listing);
  EXPECT_EQ(cache.listing("/Q/memos//", "e1"), listing);
  EXPECT_EQ(cache.listing("/Q/memos", "e2"), std::nullopt);
  EXPECT_EQ(cache.listing("/Q/memos", ""), std::nullopt);
  EXPECT_EQ(cache.listing("/Q/memos", std::nullopt), std::nullopt);
  EXPECT_EQ(cache.listing("/Q/memos", "e1"), listing) << "a mismatch leaves the listing in place";

  // A listing without a usable own ETag removes what was stored.
  for (const auto& broken : std::vector<std::vector<WebDAVEntry>>{
           {file("/Q/memos/a.json")}, {folder("/Q/memos", std::nullopt)}, {folder("/Q/memos", "")}}) {
    cache.record("/Q/memos", listing);
    cache.record("/Q/memos", broken);
    EXPECT_EQ(cache.listing("/Q/memos", "e1"), std::nullopt);
  }
  cache.record("/Q/memos", listing);
  cache.remove("/Q/memos/");
  EXPECT_EQ(cache.listing("/Q/memos", "e1"), std::nullopt);
  cache.save();  // no file: nothing to do
}

TEST(RemoteListingCache, NormalisedPaths) {
  const std::pair<const char*, const char*> cases[] = {{"", "/"}, {"/", "/"}, {"///", "/"}, {"/a//", "/a"}, {"a/", "a"}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(RemoteListingCache::normalize(path), expected) << path;
}

TEST(RemoteListingCache, SavesOnlyWhatTheRunTouched) {
  TempDir dir;
  const auto path = dir / "state/sub/listing-cache.json";
  {
    RemoteListingCache cache(path, "https://h/remote.php/dav/files/a/Q");
    cache.begin(kNow);
    for (int i = 0; i < 20; ++i) cache.record("/Q/old" + std::to_string(i), {folder("/Q/old" + std::to_string(i), "o")});
    cache.record("/Q/B", {folder("/Q/B", "b"), file("/Q/B/x")});
    cache.save();
  }
  RemoteListingCache cache(path, "https://h/remote.php/dav/files/a/Q");
  cache.begin(kNow.adding(60));
  EXPECT_EQ(cache.refreshedAt(), kNow) << "an adopted cache keeps its start date";
  cache.record("/Q/A", {folder("/Q/A", "a")});
  EXPECT_TRUE(cache.listing("/Q/B", "b"));
  cache.save();

  const std::string bytes = testing::readFile(path);
  EXPECT_EQ(bytes.rfind(R"({"version":1,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","refreshedAt":"2023-11-14T22:13:20Z","listings":{)", 0), 0u) << bytes;
  const json::Value stored = json::parse(bytes);
  EXPECT_EQ(stored.at("listings").size(), 2u);
  EXPECT_TRUE(stored.at("listings").contains("/Q/A"));
  EXPECT_TRUE(stored.at("listings").contains("/Q/B"));

  // Byte for byte what a tree of the same members gives.
  json::Object listings = json::Object::object();
  for (const auto& [key, listing] : cache.listings()) {
    if (key != "/Q/A" && key != "/Q/B") continue;  // adopted but untouched: not saved
    json::Object entries = json::Object::array();
    for (const WebDAVEntry& entry : listing.entries) entries.push_back(entry.toJSON());
    listings[key] = json::Object::object();
    listings[key]["etag"] = listing.etag;
    listings[key]["entries"] = std::move(entries);
  }
  json::Object tree = json::Object::object();
  tree["version"] = 1;
  tree["identity"] = "https://h/remote.php/dav/files/a/Q";
  tree["refreshedAt"] = json::dateValue(kNow);
  tree["listings"] = std::move(listings);
  EXPECT_EQ(bytes, json::write(tree, json::Style::compactEscaped));
}

TEST(RemoteListingCache, StaleForeignOrBrokenFilesAreIgnored) {
  TempDir dir;
  const auto path = dir / "listing-cache.json";
  const std::string identity = "https://h/remote.php/dav/files/a/Q";
  auto writeWith = [&](const std::string& writtenIdentity, Date start) {
    RemoteListingCache cache(path, writtenIdentity);
    cache.begin(start);
    cache.record("/Q", {folder("/Q", "q")});
    cache.save();
  };
  struct Case {
    std::string identity;
    double age;
    bool adopted;
  };
  const Case cases[] = {
      {identity, 0, true},           {identity, 86'399, true},   {identity, 86'400, false},
      {identity, -1, false},         {identity + "2", 10, false}, {"https://h/remote.php/dav/files/a/Other", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    writeWith(c.identity, kNow.adding(-c.age));
    RemoteListingCache cache(path, identity);
    cache.begin(kNow);
    EXPECT_EQ(cache.listing("/Q", "q").has_value(), c.adopted);
    EXPECT_EQ(cache.refreshedAt(), c.adopted ? kNow.adding(-c.age) : kNow);
  }

  const std::string broken[] = {
      "",
      "not json",
      R"({"version":2,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","refreshedAt":"2023-11-14T22:13:20Z","listings":{}})",
      R"({"version":1,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","listings":{}})",
      R"({"version":1,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","refreshedAt":"2023-11-14T22:13:20Z","listings":{"/Q":{"etag":"q"}}})",
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    testing::writeFile(path, text);
    RemoteListingCache cache(path, identity);
    cache.begin(kNow);
    EXPECT_TRUE(cache.listings().empty());
    EXPECT_EQ(cache.refreshedAt(), kNow);
  }

  // Entries a tampered file lists under "." or ".." paths are never handed on.
  testing::writeFile(path, R"({"version":1,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","refreshedAt":"2023-11-14T22:13:20Z","listings":{"\/Q":{"etag":"q","entries":[)"
                           R"({"href":"x","path":"\/Q","isCollection":true,"etag":"q","checksums":{},"isDeleted":false},)"
                           R"({"href":"y","path":"\/Q\/..","isCollection":true,"checksums":{},"isDeleted":false}]}}})");
  RemoteListingCache cache(path, identity);
  cache.begin(kNow);
  ASSERT_TRUE(cache.listing("/Q", "q"));
  EXPECT_EQ(cache.listing("/Q", "q")->size(), 1u);
}

TEST(RemoteListingCache, ARunThatListedNothingNewLeavesTheFileAlone) {
  TempDir dir;
  const auto path = dir / "listing-cache.json";
  const auto identityOf = [&] {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000LL);
  };
  {
    RemoteListingCache cache(path, "id");
    cache.begin(kNow);
    cache.record("/Q", {folder("/Q", "q"), file("/Q/x")});
    cache.save();
  }
  const auto written = identityOf();
  const std::string bytes = testing::readFile(path);
  {
    // The same listing used again, or recorded again as it was: the same bytes, not rewritten.
    RemoteListingCache cache(path, "id");
    cache.begin(kNow.adding(60));
    ASSERT_TRUE(cache.listing("/Q", "q"));
    cache.record("/Q", {folder("/Q", "q"), file("/Q/x")});
    cache.save();
    cache.save();
  }
  EXPECT_EQ(identityOf(), written);
  {
    // A listing no longer used is dropped from the file, which is then written.
    RemoteListingCache cache(path, "id");
    cache.begin(kNow.adding(60));
    cache.save();
  }
  EXPECT_NE(testing::readFile(path), bytes);
  EXPECT_EQ(json::parse(testing::readFile(path)).at("listings").size(), 0u);
}

TEST(RemoteListingCache, ASaveThatCannotWriteReportsItAndKeepsTheOldFile) {
  TempDir dir;
  testing::writeFile(dir / "blocker", "x");
  RemoteListingCache cache(dir / "blocker" / "listing-cache.json", "id");
  cache.begin(kNow);
  cache.record("/Q", {folder("/Q", "q")});
  EXPECT_THROW(cache.save(), Error);
  EXPECT_TRUE(cache.listing("/Q", "q"));
}


// A small tree: the root, memos, its year and month folders, and a sibling folder.
void recordTree(RemoteListingCache& cache) {
  cache.record("/Q", {folder("/Q", "q"), folder("/Q/memos", "m"), folder("/Q/entries", "e")});
  cache.record("/Q/memos", {folder("/Q/memos", "m"), folder("/Q/memos/2026", "y")});
  cache.record("/Q/memos/2026", {folder("/Q/memos/2026", "y"), folder("/Q/memos/2026/12", "d")});
  cache.record("/Q/memos/2026/12", {folder("/Q/memos/2026/12", "d"), file("/Q/memos/2026/12/a.json")});
  cache.record("/Q/entries", {folder("/Q/entries", "e")});
}

// Which folders of the tree the cache still answers under their recorded ETags.
std::vector<std::string> answered(RemoteListingCache& cache) {
  const std::pair<const char*, const char*> tree[] = {
      {"/Q", "q"}, {"/Q/memos", "m"}, {"/Q/memos/2026", "y"}, {"/Q/memos/2026/12", "d"}, {"/Q/entries", "e"}};
  std::vector<std::string> out;
  for (const auto& [path, etag] : tree)
    if (cache.listing(path, etag)) out.push_back(path);
  return out;
}

TEST(RemoteListingCache, WhatTheRunChangesIsListedAfreshUntilTheRunEnds) {
  struct Case {
    const char* changed;
    std::vector<std::string> answered;
    std::vector<std::string> forgotten;  // listings dropped with the resource
  };
  const Case cases[] = {
      // A file deep down: every folder above it.
      {"/Q/memos/2026/12/b.json", {"/Q/entries"}, {}},
      // A folder removed or moved away: it and what lay below it too.
      {"/Q/memos/2026", {"/Q/entries"}, {"/Q/memos/2026", "/Q/memos/2026/12"}},
      {"/Q/entries/", {"/Q/memos", "/Q/memos/2026", "/Q/memos/2026/12"}, {"/Q/entries"}},
      // Outside the tree, above the root of the listings: only what lies above it.
      {"/other/x.json", {"/Q", "/Q/memos", "/Q/memos/2026", "/Q/memos/2026/12", "/Q/entries"}, {}},
      {"/", {}, {"/Q", "/Q/memos", "/Q/memos/2026", "/Q/memos/2026/12", "/Q/entries"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    RemoteListingCache cache(std::nullopt, "id");
    cache.begin(kNow);
    recordTree(cache);
    cache.noteChange(c.changed, true);
    EXPECT_EQ(answered(cache), c.answered);
    for (const std::string& path : c.forgotten) EXPECT_FALSE(cache.listings().count(path)) << path;
    // Listed again, a changed folder is still not answered from the cache in this run.
    cache.record("/Q", {folder("/Q", "q2"), folder("/Q/memos", "m2"), folder("/Q/entries", "e2")});
    EXPECT_EQ(cache.listing("/Q", "q2").has_value(), c.changed == std::string("/other/x.json"));
    // The next run may use what was listed after the change.
    cache.begin(kNow);
    EXPECT_TRUE(answered(cache).empty()) << "memory only: nothing kept";
  }
  // Folders whose names only begin like the removed one's are no part of it.
  RemoteListingCache cache(std::nullopt, "id");
  cache.begin(kNow);
  for (const char* path : {"/Q/memos/2026", "/Q/memos/2026/12", "/Q/memos/2026-b", "/Q/memos/2026.b", "/Q/memos/20260"})
    cache.record(path, {folder(path, "x")});
  cache.noteChange("/Q/memos/2026", true);
  std::vector<std::string> kept;
  for (const auto& [path, listing] : cache.listings()) kept.push_back(path);
  EXPECT_EQ(kept, (std::vector<std::string>{"/Q/memos/2026-b", "/Q/memos/2026.b", "/Q/memos/20260"}));
  for (const std::string& path : kept) EXPECT_TRUE(cache.listing(path, "x")) << path;
}

TEST(RemoteListingCache, AFolderETagThatIgnoresAChangeBelowIsCaught) {
  struct Case {
    const char* name;
    bool certain;          // the server confirmed the change
    const char* etagAfter;  // the memos folder's own ETag when listed again
    std::vector<WebDAVEntry> extra;  // memos' children besides 2026, listed again
    bool untrusted;
  };
  const Case cases[] = {
      {"same ETag after a confirmed change", true, "m", {}, true},
      {"a new ETag", true, "m2", {}, false},
      {"same ETag after an unconfirmed change", false, "m", {}, false},
      {"a new ETag and a new child", true, "m2", {folder("/Q/memos/2027", "z")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteListingCache cache(std::nullopt, "id");
    cache.begin(kNow);
    recordTree(cache);
    cache.noteChange("/Q/memos/2026/12/b.json", c.certain);
    std::vector<WebDAVEntry> listing = {folder("/Q/memos", c.etagAfter), folder("/Q/memos/2026", "y")};
    listing.insert(listing.end(), c.extra.begin(), c.extra.end());
    cache.record("/Q/memos", listing);
    EXPECT_EQ(cache.folderETagsUntrusted(), c.untrusted);
    if (c.untrusted) {
      EXPECT_FALSE(cache.listing("/Q/entries", "e")) << "nothing comes from the cache any more";
    }
  }

  // Without a listing from before the change there is nothing to compare: a folder the run made.
  RemoteListingCache cache(std::nullopt, "id");
  cache.begin(kNow);
  cache.noteChange("/Q/new", true);
  cache.noteChange("/Q/new/a.json", true);
  cache.record("/Q/new", {folder("/Q/new", "n"), file("/Q/new/a.json")});
  EXPECT_FALSE(cache.folderETagsUntrusted());
}

TEST(RemoteListingCache, OneETagOverTwoDifferentListingsIsCaught) {
  struct Case {
    const char* name;
    std::vector<WebDAVEntry> again;
    bool untrusted;
  };
  const Case cases[] = {
      {"the same listing", {folder("/Q", "q"), folder("/Q/memos", "m"), folder("/Q/entries", "e")}, false},
      {"a child's new ETag", {folder("/Q", "q"), folder("/Q/memos", "m9"), folder("/Q/entries", "e")}, true},
      {"a child gone", {folder("/Q", "q"), folder("/Q/memos", "m")}, true},
      {"a new ETag of its own", {folder("/Q", "q2"), folder("/Q/memos", "m9")}, false},
      {"the same children in another order", {folder("/Q/entries", "e"), folder("/Q", "q"), folder("/Q/memos", "m")}, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteListingCache cache(std::nullopt, "id");
    cache.begin(kNow);
    recordTree(cache);
    cache.record("/Q", c.again);
    EXPECT_EQ(cache.folderETagsUntrusted(), c.untrusted);

    // Against listings kept by an earlier run, and against those of a file too old to be used,
    // which the day's full walk is compared with all the same.
    for (const double age : {60.0, 2 * 86'400.0}) {
      SCOPED_TRACE(age);
      const auto path = dir / "listing-cache.json";
      std::filesystem::remove(path);
      {
        RemoteListingCache earlier(path, "id");
        earlier.begin(kNow);
        recordTree(earlier);
        earlier.save();
      }
      RemoteListingCache later(path, "id");
      later.begin(kNow.adding(age));
      EXPECT_EQ(later.listing("/Q/entries", "e").has_value(), age < 86'400);
      later.record("/Q", c.again);
      EXPECT_EQ(later.folderETagsUntrusted(), c.untrusted);
    }
  }
}

TEST(RemoteListingCache, WhatWasLearntOfTheServerOutlivesTheRunAndTheListings) {
  TempDir dir;
  const auto path = dir / "listing-cache.json";
  const std::string identity = "https://h/remote.php/dav/files/a/Q";

  // A run that changed below folders without listing them again keeps their earlier ETags,
  // not their listings, which are out of date.
  {
    RemoteListingCache cache(path, identity);
    cache.begin(kNow);
    recordTree(cache);
    cache.noteChange("/Q/memos/2026/12/b.json", true);
    cache.save();
  }
  const json::Value stored = json::parse(testing::readFile(path));
  EXPECT_EQ(json::write(stored.at("unconfirmed"), json::Style::compactEscaped),
            R"({"\/Q":"q","\/Q\/memos":"m","\/Q\/memos\/2026":"y","\/Q\/memos\/2026\/12":"d"})");
  EXPECT_EQ(stored.at("listings").size(), 1u);
  EXPECT_TRUE(stored.at("listings").contains("/Q/entries"));
  EXPECT_FALSE(stored.contains("untrustedFolderETags"));
  {
    // The next run lists them and finds one with its old ETag.
    RemoteListingCache cache(path, identity);
    cache.begin(kNow.adding(60));
    EXPECT_EQ(answered(cache), std::vector<std::string>{"/Q/entries"});
    cache.record("/Q", {folder("/Q", "q2"), folder("/Q/memos", "m")});
    EXPECT_FALSE(cache.folderETagsUntrusted());
    cache.record("/Q/memos", {folder("/Q/memos", "m"), folder("/Q/memos/2026", "y")});
    EXPECT_TRUE(cache.folderETagsUntrusted());
    EXPECT_FALSE(cache.listing("/Q/entries", "e"));
    cache.save();
  }
  const json::Value untrusted = json::parse(testing::readFile(path));
  EXPECT_TRUE(untrusted.at("untrustedFolderETags").get<bool>());
  EXPECT_EQ(untrusted.at("listings").size(), 0u) << "listings never answered are not kept";

  // Remembered past the day after which the listings are dropped, but only for this tree.
  struct Case {
    std::string identity;
    double age;
    bool untrusted;
  };
  const Case cases[] = {{identity, 60, true}, {identity, 10 * 86'400, true}, {identity + "2", 60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    RemoteListingCache cache(path, c.identity);
    cache.begin(kNow.adding(c.age));
    EXPECT_EQ(cache.folderETagsUntrusted(), c.untrusted);
  }

  // A file written before these members existed reads as it always did: trusted, adopted.
  testing::writeFile(path, R"({"version":1,"identity":"https:\/\/h\/remote.php\/dav\/files\/a\/Q","refreshedAt":"2023-11-14T22:13:20Z","listings":{"\/Q":{"etag":"q","entries":[)"
                           R"({"href":"x","path":"\/Q","isCollection":true,"etag":"q","checksums":{},"isDeleted":false}]}}})");
  RemoteListingCache old(path, identity);
  old.begin(kNow);
  EXPECT_FALSE(old.folderETagsUntrusted());
  EXPECT_TRUE(old.listing("/Q", "q"));
}

}  // namespace
}  // namespace quorvane
