// The read cache on its own: what a stamp must match, what is never kept, and that a damaged,
// truncated or foreign cache file is ignored and replaced.
#include "core/vault/read_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "bridge/linux_checksum.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Section = ReadCache::Section;

constexpr double nowSeconds = 2'000'000'000;
constexpr int64_t second = 1'000'000'000;

// A file last changed an hour before `nowSeconds`.
FileStamp quietStamp() {
  const int64_t hourAgo = (static_cast<int64_t>(nowSeconds) - 3600) * second;
  return FileStamp{66, 1234, 100, hourAgo, hourAgo + 17};
}

struct CacheTest : ::testing::Test {
  TempDir dir;
  VaultLayout layout{dir.path()};
  LinuxChecksum checksum;

  CacheTest() { std::filesystem::create_directories(layout.settingsDirectory()); }

  std::unique_ptr<ReadCache> open() const {
    return std::make_unique<ReadCache>(layout, checksum, localFileSystem(), Date{nowSeconds});
  }

  void seed() const {
    auto cache = open();
    cache->store(Section::memos, "memos/a.json", quietStamp(), "row a");
    cache->store(Section::revisions, "x/rev", quietStamp(), "header");
    cache->store(Section::notes, "Notes/n.md", quietStamp(), "digest");
    cache->save();
  }

  std::filesystem::path file(Section section) const { return ReadCache::location(layout, section); }

  ino_t inode(Section section) const {
    struct stat st {};
    EXPECT_EQ(::lstat(file(section).c_str(), &st), 0);
    return st.st_ino;
  }
};

TEST_F(CacheTest, EntriesComeBackOnlyUnderTheirExactStamp) {
  seed();
  auto cache = open();
  EXPECT_TRUE(cache->loadedFromFile(Section::memos));
  EXPECT_EQ(cache->find(Section::memos, "memos/a.json", quietStamp()), "row a");
  EXPECT_EQ(cache->find(Section::revisions, "x/rev", quietStamp()), "header");
  EXPECT_EQ(cache->find(Section::notes, "Notes/n.md", quietStamp()), "digest");
  // Keys are per section.
  EXPECT_EQ(cache->find(Section::notes, "memos/a.json", quietStamp()), std::nullopt);

  const struct {
    const char* change;
    std::function<void(FileStamp&)> apply;
  } cases[] = {
      {"another device", [](FileStamp& s) { ++s.device; }},
      {"another inode (replaced by a rename)", [](FileStamp& s) { ++s.inode; }},
      {"another size", [](FileStamp& s) { ++s.size; }},
      {"another modification time", [](FileStamp& s) { ++s.modifiedNanoseconds; }},
      {"same size and modification time, touched change time", [](FileStamp& s) { ++s.changedNanoseconds; }},
  };
  for (const auto& c : cases) {
    FileStamp stamp = quietStamp();
    c.apply(stamp);
    EXPECT_EQ(cache->find(Section::memos, "memos/a.json", stamp), std::nullopt) << c.change;
  }
}

TEST_F(CacheTest, RecentlyChangedFilesAreNeverKept) {
  seed();
  auto cache = open();
  // Changed one second ago: a second write within the same clock tick could keep this stamp.
  FileStamp recent = quietStamp();
  recent.changedNanoseconds = static_cast<int64_t>(nowSeconds - 1) * second;
  cache->store(Section::memos, "memos/a.json", recent, "row a, edited");
  cache->store(Section::memos, "memos/b.json", recent, "row b");
  EXPECT_EQ(cache->find(Section::memos, "memos/a.json", recent), std::nullopt);
  cache->save();

  auto reopened = open();
  EXPECT_EQ(reopened->find(Section::memos, "memos/a.json", recent), std::nullopt);
  EXPECT_EQ(reopened->find(Section::memos, "memos/a.json", quietStamp()), std::nullopt) << "the old row is dropped";
  EXPECT_EQ(reopened->find(Section::memos, "memos/b.json", recent), std::nullopt);

  // An entry stored while quiet is not trusted by a process that judges it recent either.
  ReadCache earlier(layout, checksum, localFileSystem(), Date{nowSeconds - 3600});
  EXPECT_EQ(earlier.find(Section::revisions, "x/rev", quietStamp()), std::nullopt);
}

// A listing keeps views of payloads and keys until its reply is written: they must outlive
// everything else it does with the cache, the save that drops unseen entries included.
TEST_F(CacheTest, PayloadsAndKeysHandedOutLastAsLongAsTheCache) {
  seed();
  auto cache = open();
  cache->beginScan(Section::memos);
  const std::optional<std::string_view> loaded = cache->find(Section::memos, "memos/a.json", quietStamp());
  const std::optional<std::string_view> loadedKey = cache->keyOf(Section::memos, std::string("memos/a.json"));
  std::optional<std::string_view> stored, storedKey;
  {
    const std::string key = "memos/b.json";
    stored = cache->store(Section::memos, key, quietStamp(), std::string(100, 'b'));
    storedKey = cache->keyOf(Section::memos, key);
  }
  FileStamp recent = quietStamp();
  recent.changedNanoseconds = static_cast<int64_t>(nowSeconds) * second;
  EXPECT_EQ(cache->store(Section::memos, "memos/c.json", recent, "row c"), std::nullopt);
  EXPECT_EQ(cache->keyOf(Section::memos, "memos/c.json"), std::nullopt);
  // Many more entries, so that the table grows, then a save that drops the unseen one.
  for (int index = 0; index < 1000; ++index) {
    cache->store(Section::memos, "memos/more-" + std::to_string(index) + ".json", quietStamp(), "row");
  }
  cache->find(Section::revisions, "x/rev", quietStamp());
  cache->save();
  ASSERT_TRUE(loaded && loadedKey && stored && storedKey);
  EXPECT_EQ(*loaded, "row a");
  EXPECT_EQ(*loadedKey, "memos/a.json");
  EXPECT_EQ(*stored, std::string(100, 'b'));
  EXPECT_EQ(*storedKey, "memos/b.json");
  // The same payload stored again under the same stamp is the one already kept.
  EXPECT_EQ(cache->store(Section::memos, "memos/b.json", quietStamp(), std::string(100, 'b')), stored);
}

// Stored keys and payloads share the cache's storage end to end: whatever their sizes and
// however they are interleaved (empty, tiny, large ones between small ones, one replaced by a
// longer or a shorter one), every view handed out keeps its own bytes, and a save and a reload
// give them all back.
TEST_F(CacheTest, StoredPayloadsOfEverySizeKeepTheirBytes) {
  const size_t sizes[] = {0, 1, 15, 16, 1000, 65'535, 65'537, 100'000, 262'143, 262'144, 262'145, 1'000'000, 3, 0, 7};
  std::map<std::string, std::string> expected;
  std::vector<std::pair<std::string_view, std::string>> views;
  {
    auto cache = open();
    for (int round = 0; round < 3; ++round) {
      for (size_t index = 0; index < std::size(sizes); ++index) {
        const std::string key = "k/" + std::to_string(round) + "/" + std::string(index * 7, 'k') + std::to_string(index);
        std::string payload(sizes[index], static_cast<char>('a' + (index + round) % 26));
        if (!payload.empty()) payload.back() = static_cast<char>('0' + index % 10);
        const auto kept = cache->store(Section::revisions, key, quietStamp(), payload);
        ASSERT_TRUE(kept);
        views.emplace_back(*kept, payload);
        expected[key] = payload;
      }
    }
    // Replaced by a longer and by a shorter one: the latest is what is found and saved.
    for (const auto& [key, length] : {std::pair<std::string, size_t>{"k/0/0", 300'000}, {"k/1/kkkkkkk1", 2}}) {
      const std::string payload(length, 'z');
      ASSERT_TRUE(cache->store(Section::revisions, key, quietStamp(), payload));
      expected[key] = payload;
    }
    for (const auto& [view, bytes] : views) {
      if (view != bytes) ADD_FAILURE() << "a view of " << bytes.size() << " bytes changed";
    }
    for (const auto& [key, payload] : expected) EXPECT_EQ(cache->find(Section::revisions, key, quietStamp()), payload) << key;
    cache->save();
  }
  auto reloaded = open();
  EXPECT_TRUE(reloaded->loadedFromFile(Section::revisions));
  EXPECT_EQ(reloaded->size(Section::revisions), expected.size());
  for (const auto& [key, payload] : expected) EXPECT_EQ(reloaded->find(Section::revisions, key, quietStamp()), payload) << key;
}

TEST_F(CacheTest, AScanDropsWhatItDidNotSeeAndLeavesOtherSections) {
  seed();
  {
    auto cache = open();
    cache->store(Section::memos, "memos/b.json", quietStamp(), "row b");
    cache->save();
  }
  {
    auto cache = open();
    cache->beginScan(Section::memos);
    EXPECT_TRUE(cache->find(Section::memos, "memos/b.json", quietStamp()));
    cache->save();
  }
  auto cache = open();
  EXPECT_EQ(cache->find(Section::memos, "memos/a.json", quietStamp()), std::nullopt);
  EXPECT_EQ(cache->find(Section::memos, "memos/b.json", quietStamp()), "row b");
  EXPECT_EQ(cache->find(Section::revisions, "x/rev", quietStamp()), "header");
}

TEST_F(CacheTest, WrittenOnlyWhenSomethingChangedAndOnlyTheSectionThatDid) {
  seed();
  const ino_t memos = inode(Section::memos);
  const ino_t revisions = inode(Section::revisions);
  {
    auto cache = open();
    cache->beginScan(Section::memos);
    cache->find(Section::memos, "memos/a.json", quietStamp());
    cache->store(Section::revisions, "x/rev", quietStamp(), "header");  // the same again
    cache->save();
  }
  EXPECT_EQ(inode(Section::memos), memos);
  EXPECT_EQ(inode(Section::revisions), revisions);
  {
    auto cache = open();
    cache->store(Section::revisions, "x/rev", quietStamp(), "header 2");
    cache->save();
  }
  EXPECT_EQ(inode(Section::memos), memos);
  EXPECT_NE(inode(Section::revisions), revisions);
}

// A request done with a section early lets it go: what changed is written as save() would write
// it, the rest of the cache is left alone, and a later use reads the section again rather than
// finding it empty.
TEST_F(CacheTest, AReleasedSectionIsWrittenAndReadAgainOnItsNextUse) {
  seed();
  const ino_t revisions = inode(Section::revisions);
  {
    auto cache = open();
    cache->beginScan(Section::memos);
    EXPECT_EQ(cache->find(Section::memos, "memos/a.json", quietStamp()), "row a");
    cache->store(Section::memos, "memos/b.json", quietStamp(), "row b");
    // Scanned and not seen: dropped, as a save drops it.
    cache->beginScan(Section::notes);
    cache->release(Section::memos);
    cache->release(Section::notes);
    // Never used: nothing to write.
    cache->release(Section::revisions);
    EXPECT_EQ(inode(Section::revisions), revisions);
    {
      auto other = open();
      EXPECT_EQ(other->find(Section::memos, "memos/a.json", quietStamp()), "row a");
      EXPECT_EQ(other->find(Section::memos, "memos/b.json", quietStamp()), "row b");
      EXPECT_EQ(other->find(Section::notes, "Notes/n.md", quietStamp()), std::nullopt);
    }
    EXPECT_EQ(cache->find(Section::memos, "memos/b.json", quietStamp()), "row b");
    EXPECT_EQ(cache->find(Section::revisions, "x/rev", quietStamp()), "header");
    cache->store(Section::memos, "memos/c.json", quietStamp(), "row c");
    cache->save();
  }
  auto cache = open();
  for (const char* key : {"memos/a.json", "memos/b.json", "memos/c.json"}) {
    EXPECT_TRUE(cache->find(Section::memos, key, quietStamp())) << key;
  }
  EXPECT_EQ(inode(Section::revisions), revisions);
}

// A vault's first request makes its settings folder late: a section released before then cannot
// be written, and is kept for the save at the end rather than lost.
TEST_F(CacheTest, ASectionReleasedBeforeItCanBeWrittenIsKeptForTheSave) {
  std::filesystem::remove_all(layout.settingsDirectory());
  auto cache = open();
  cache->store(Section::notes, "Notes/n.md", quietStamp(), "digest");
  cache->release(Section::notes);
  EXPECT_EQ(cache->find(Section::notes, "Notes/n.md", quietStamp()), "digest");
  std::filesystem::create_directories(layout.settingsDirectory());
  cache->save();
  EXPECT_EQ(open()->find(Section::notes, "Notes/n.md", quietStamp()), "digest");
}

TEST_F(CacheTest, DamagedTruncatedOrForeignFilesAreIgnoredAndReplaced) {
  const auto flipByte = [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x20; };
  const struct {
    const char* damage;
    std::function<void(std::string&)> apply;
  } cases[] = {
      {"one byte changed", flipByte},
      {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() - 10); }},
      {"cut to the header", [](std::string& bytes) { bytes.resize(12); }},
      {"empty", [](std::string& bytes) { bytes.clear(); }},
      {"another version, with a good digest",
       [this](std::string& bytes) {
         bytes.resize(bytes.size() - 64);
         bytes[8] = static_cast<char>(ReadCache::formatVersion + 1);
         bytes += checksum.sha256(std::string_view(bytes));
       }},
      {"another section's file", [this](std::string& bytes) { bytes = readFile(file(Section::notes)); }},
      {"something else entirely", [](std::string& bytes) { bytes = "{\"not\":\"a cache\"}"; }},
  };
  for (const auto& c : cases) {
    seed();
    std::string bytes = readFile(file(Section::memos));
    c.apply(bytes);
    writeFile(file(Section::memos), bytes);
    {
      auto cache = open();
      EXPECT_FALSE(cache->loadedFromFile(Section::memos)) << c.damage;
      EXPECT_EQ(cache->find(Section::notes, "Notes/n.md", quietStamp()), "digest") << "other sections stand";
      EXPECT_EQ(cache->find(Section::memos, "memos/a.json", quietStamp()), std::nullopt) << c.damage;
      cache->save();  // nothing stored, yet the bad file is replaced
    }
    auto rebuilt = open();
    EXPECT_TRUE(rebuilt->loadedFromFile(Section::memos)) << c.damage;
    EXPECT_EQ(rebuilt->size(Section::memos), 0u) << c.damage;
  }
}

TEST_F(CacheTest, NeverReadOrWrittenThroughALink) {
  TempDir elsewhere;
  std::filesystem::remove_all(layout.settingsDirectory());
  std::filesystem::create_symlink(elsewhere.path(), layout.settingsDirectory());
  {
    auto cache = open();
    cache->store(Section::memos, "memos/a.json", quietStamp(), "row a");
    cache->save();
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  // A link at the cache's own name is neither followed nor replaced.
  std::filesystem::remove(layout.settingsDirectory());
  std::filesystem::create_directory(layout.settingsDirectory());
  seed();
  const std::string good = readFile(file(Section::memos));
  writeFile(elsewhere / "target", good);
  std::filesystem::remove(file(Section::memos));
  std::filesystem::create_symlink(elsewhere / "target", file(Section::memos));
  {
    auto cache = open();
    EXPECT_FALSE(cache->loadedFromFile(Section::memos));
    cache->store(Section::memos, "memos/b.json", quietStamp(), "row b");
    cache->save();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(file(Section::memos)));
  EXPECT_EQ(readFile(elsewhere / "target"), good);
}

// A large section changed in a few entries keeps its file: the changes go to its log, and a cache
// opened afterwards finds exactly what it would find had the section been written whole.
TEST_F(CacheTest, AFewChangesGoToTheLogAndComeBackAsIfTheSectionWereRewritten) {
  FileStamp other = quietStamp();
  ++other.inode;
  FileStamp recent = quietStamp();
  recent.changedNanoseconds = static_cast<int64_t>(nowSeconds - 1) * second;
  const auto key = [](int index) { return "memos/" + std::to_string(index) + ".json"; };
  const struct {
    const char* change;
    std::function<void(ReadCache&)> apply;
    std::map<std::string, std::optional<std::string>> expected;  // nothing: not found
  } cases[] = {
      {"a new entry", [&](ReadCache& cache) { cache.store(Section::memos, "memos/new.json", quietStamp(), "new"); },
       {{"memos/new.json", "new"}, {key(3), "row 3"}}},
      {"a payload replaced under another stamp",
       [&](ReadCache& cache) { cache.store(Section::memos, key(3), other, "row 3, edited"); },
       {{key(3), std::nullopt}, {key(4), "row 4"}}},
      {"an entry dropped as its file changed moments ago",
       [&](ReadCache& cache) { cache.store(Section::memos, key(3), recent, "row 3, edited"); },
       {{key(3), std::nullopt}, {key(4), "row 4"}}},
      {"entries dropped by a scan that did not see them",
       [&](ReadCache& cache) {
         cache.beginScan(Section::memos);
         for (int index = 0; index < 200; ++index) {
           if (index != 3) cache.find(Section::memos, key(index), quietStamp());
         }
       },
       {{key(3), std::nullopt}, {key(4), "row 4"}, {key(199), "row 199"}}},
      {"a dropped entry stored again",
       [&](ReadCache& cache) {
         cache.store(Section::memos, key(3), recent, "gone");
         cache.store(Section::memos, key(3), quietStamp(), "row 3, back");
       },
       {{key(3), "row 3, back"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    std::filesystem::remove(file(Section::memos));
    std::filesystem::remove(ReadCache::logLocation(layout, Section::memos));
    {
      auto cache = open();
      for (int index = 0; index < 200; ++index) {
        cache->store(Section::memos, key(index), quietStamp(), "row " + std::to_string(index));
      }
      cache->save();
    }
    const ino_t written = inode(Section::memos);
    for (int round = 0; round < 2; ++round) {
      {
        auto cache = open();
        c.apply(*cache);
        cache->save();
      }
      EXPECT_EQ(inode(Section::memos), written) << "the section's file is not rewritten";
      // The second round changes the same entries again over the log of the first.
      EXPECT_TRUE(std::filesystem::exists(ReadCache::logLocation(layout, Section::memos)));
      auto reopened = open();
      EXPECT_TRUE(reopened->loadedFromFile(Section::memos));
      for (const auto& [name, payload] : c.expected) {
        const FileStamp stamp = payload && *payload == "row 3, edited" ? other : quietStamp();
        EXPECT_EQ(reopened->find(Section::memos, name, stamp), payload) << name;
      }
      EXPECT_EQ(reopened->find(Section::memos, key(100), quietStamp()), "row 100");
    }
  }
}

// The log stays small: once it would outgrow its share of the section, the section is written
// whole and the log removed. A log that follows another state of the section, or is damaged, is
// ignored, as is a section removed under it; a link at the log's name is never read or replaced.
TEST_F(CacheTest, TheLogIsFoldedInWhenLargeAndIgnoredWhenItFollowsAnotherFile) {
  const auto key = [](int index) { return "memos/" + std::to_string(index) + ".json"; };
  const std::filesystem::path log = ReadCache::logLocation(layout, Section::memos);
  const auto fill = [&](const std::string& payload = "row") {
    std::filesystem::remove(file(Section::memos));
    std::filesystem::remove(log);
    auto cache = open();
    for (int index = 0; index < 100; ++index) cache->store(Section::memos, key(index), quietStamp(), payload);
    cache->save();
  };
  const auto changeOne = [&](const std::string& payload) {
    auto cache = open();
    cache->store(Section::memos, key(0), quietStamp(), payload);
    cache->save();
  };

  fill();
  const ino_t written = inode(Section::memos);
  {
    auto cache = open();
    for (int index = 0; index < 50; ++index) cache->store(Section::memos, key(index), quietStamp(), "changed");
    cache->save();
  }
  EXPECT_NE(inode(Section::memos), written);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(open()->find(Section::memos, key(49), quietStamp()), "changed");

  const struct {
    const char* what;
    std::function<void()> apply;
    std::optional<std::string> expected;  // of key 0, which the log changed
  } cases[] = {
      {"a damaged log", [&] {
         std::string bytes = readFile(log);
         bytes[bytes.size() / 2] ^= 0x20;
         writeFile(log, bytes);
       }, "row"},
      {"a truncated log", [&] { writeFile(log, readFile(log).substr(0, 40)); }, "row"},
      {"a log of another state of the section",
       [&] {
         const std::string bytes = readFile(log);
         fill("other");
         writeFile(log, bytes);
       },
       "other"},
      {"the section removed under its log", [&] { std::filesystem::remove(file(Section::memos)); }, std::nullopt},
      {"a sound log", [] {}, "logged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    changeOne("logged");
    ASSERT_TRUE(std::filesystem::exists(log));
    c.apply();
    auto cache = open();
    EXPECT_EQ(cache->find(Section::memos, key(0), quietStamp()), c.expected);
  }

  TempDir elsewhere;
  fill();
  changeOne("logged");
  const std::string good = readFile(log);
  writeFile(elsewhere / "target", good);
  std::filesystem::remove(log);
  std::filesystem::create_symlink(elsewhere / "target", log);
  EXPECT_EQ(open()->find(Section::memos, key(0), quietStamp()), "row");
  changeOne("again");
  EXPECT_TRUE(std::filesystem::is_symlink(log));
  EXPECT_EQ(readFile(elsewhere / "target"), good);
}

TEST(ReadCachePayload, FieldsRoundTripAndShortPayloadsFail) {
  ReadCache::Writer out;
  out.integer(-5).text("é\n").texts({"a", "", "b"});
  const std::string bytes = out.take();
  ReadCache::Reader in(bytes);
  EXPECT_EQ(in.integer(), -5);
  EXPECT_EQ(in.text(), "é\n");
  EXPECT_EQ(in.texts(), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(in.atEnd());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ReadCache::Reader shorter(std::string_view(bytes).substr(0, cut));
    EXPECT_THROW((shorter.integer(), shorter.text(), shorter.texts()), std::out_of_range) << cut;
  }
}

}  // namespace
}  // namespace quorvane
