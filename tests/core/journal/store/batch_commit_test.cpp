// Batches: commits that appear whole or not at all, and the recovery of every state a crash can
// leave a batch in, built on disk.
#include <mutex>

#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class BatchCommit : public StoreTest {
 public:
  // Three pages at the top level and their moved successors inside folder `folder`.
  void SetUp() override {
    for (int i = 1; i <= 3; ++i) {
      const JournalEntry e = entry(uuid(i), "page " + std::to_string(i), {.document = page()});
      olds.push_back(store.write(e));
      JournalEntry moved(uuid(i), e.createdAt, e.text,
                         {.document = page({folder})},
                         {.updatedAt = Date{1'700'000'100}, .supersedes = std::vector{olds.back().filename()}});
      items.emplace_back(olds.back(), moved);
    }
  }

  // A batch as a crash leaves it: staged files, optionally a manifest, optionally some installed.
  fs::path stageBatch(bool withManifest, size_t installed) {
    const fs::path batch = store.layout().batchDirectory(Uuid::random());
    fs::create_directories(batch);
    std::string manifest = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string bytes = JournalEntry::encode(items[i].second);
      const JournalEntryFile file(JournalEntryFile::filename(uuid(int(i) + 1), checksum.sha256(std::string_view(bytes))),
                                  items[i].second.document->directory(uuid(int(i) + 1)));
      writeFile(batch / file.filename(), bytes);
      if (i < installed) writeFile(store.layout().locate(file.relativePath()), bytes);
      expected.push_back(file);
      manifest += (i ? ",\"" : "\"") + file.relativePath() + "\"";
    }
    if (withManifest) writeFile(batch / "manifest.json", manifest + "]");
    return batch;
  }

  std::vector<std::string> headsOnDisk() {
    return names(store.currentFiles(store.loadArchive().files));
  }

  const Uuid folder = uuid(100);
  std::vector<JournalEntryFile> olds;
  std::vector<std::pair<JournalEntryFile, JournalEntry>> items;
  std::vector<JournalEntryFile> expected;
  std::lock_guard<std::recursive_mutex> lock{JournalEntryStore::accessLock()};
};

TEST_F(BatchCommit, EmptyAndOversizedBatchesCreateNothing) {
  EXPECT_TRUE(store.commitSnapshots({}).empty());
  EXPECT_FALSE(fs::exists(store.layout().folderMovesDirectory()));
  std::vector<std::pair<JournalEntryFile, JournalEntry>> many(20'001, items[0]);
  EXPECT_EQ(errorOf([&] { store.commitSnapshots(many); }), JournalEntryError::Case::tooLarge);
  EXPECT_FALSE(fs::exists(store.layout().folderMovesDirectory()));
}

TEST_F(BatchCommit, CommitInstallsEveryRevisionInItsNewFolderAndLeavesNoBatch) {
  const auto committed = store.commitSnapshots(items);
  ASSERT_EQ(committed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(committed[i].directory(), "pages/" + folder.lowerString() + "/" + uuid(int(i) + 1).lowerString());
    EXPECT_EQ(store.read(committed[i]), items[i].second);
  }
  auto heads = headsOnDisk();
  std::sort(heads.begin(), heads.end());
  auto want = names(committed);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(heads, want);
  EXPECT_TRUE(fs::is_empty(store.layout().folderMovesDirectory()));
}

TEST_F(BatchCommit, IdenticalItemsAreStagedOnceSoTheManifestStaysAcceptable) {
  auto doubled = items;
  doubled.push_back(items[0]);
  const auto committed = store.commitSnapshots(doubled);
  ASSERT_EQ(committed.size(), 4u);
  EXPECT_EQ(committed[3], committed[0]);
  // Later scans and writes are not blocked by the batch.
  EXPECT_EQ(store.loadArchive().files.size(), 6u);
  EXPECT_EQ(errorOf([&] { store.write(entry(uuid(9), "after")); }), std::nullopt);
}

TEST_F(BatchCommit, ReplacedRevisionsKnownByNameAloneAreFoundWithoutLosingTheBatch) {
  // Finding them scans the archive, whose recovery must not meet this batch half staged.
  auto byName = items;
  for (auto& item : byName) item.first = JournalEntryFile(item.first.filename(), "");
  const auto committed = store.commitSnapshots(byName);
  for (size_t i = 0; i < committed.size(); ++i) EXPECT_EQ(store.read(committed[i]), items[i].second);
}

TEST_F(BatchCommit, FailureWhileStagingLeavesTheArchiveUnchanged) {
  const auto before = filesOnDisk();
  fileSystem.failWrite = [](const fs::path& path) { return path.filename() == "manifest.json"; };
  EXPECT_THROW(store.commitSnapshots(items), FileSystemError);
  fileSystem.failWrite = nullptr;
  EXPECT_EQ(filesOnDisk(), before);
  EXPECT_TRUE(fs::is_empty(store.layout().folderMovesDirectory()));
}

// Every state a crash can leave a batch in, recovered twice: the second recovery finds nothing to
// do and changes nothing.
TEST_F(BatchCommit, RecoveryCompletesCommittedBatchesAndDiscardsAbandonedOnes) {
  struct CrashState {
    const char* name;
    bool manifest;
    size_t installed;
    std::function<void(BatchCommit&, const fs::path& batch)> damage;
    bool takesEffect;
  };
  const std::vector<CrashState> states = {
      {"staged, no manifest", false, 0, nullptr, false},
      {"no manifest, staging file and temporary left", false, 0,
       [](BatchCommit&, const fs::path& b) {
         writeFile(b / "snapshot.pending", "half");
         writeFile(b / ".manifest.json.1234.tmp", "[");
       },
       false},
      {"manifest, nothing installed", true, 0, nullptr, true},
      {"manifest, partly installed", true, 2, nullptr, true},
      {"manifest, all installed", true, 3, nullptr, true},
      {"manifest, a bad final file", true, 3,
       [](BatchCommit& t, const fs::path&) { writeFile(t.store.layout().locate(t.expected[1].relativePath()), "bad"); },
       true},
      {"manifest, a stray staging file", true, 1,
       [](BatchCommit&, const fs::path& b) { writeFile(b / "snapshot.pending", "half"); }, true},
  };
  for (const CrashState& state : states) {
    SCOPED_TRACE(state.name);
    for (const auto& file : expected) fs::remove(store.layout().locate(file.relativePath()));
    expected.clear();
    const fs::path batch = stageBatch(state.manifest, state.installed);
    if (state.damage) state.damage(*this, batch);
    store.recoverFolderMoves();
    EXPECT_FALSE(fs::exists(batch));
    const auto afterFirst = filesOnDisk();
    store.recoverFolderMoves();
    EXPECT_EQ(filesOnDisk(), afterFirst);
    auto heads = headsOnDisk();
    std::sort(heads.begin(), heads.end());
    auto want = names(state.takesEffect ? expected : olds);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(heads, want);
    for (const auto& file : expected) {
      EXPECT_EQ(fs::exists(store.layout().locate(file.relativePath())), state.takesEffect) << file.relativePath();
    }
  }
}

TEST_F(BatchCommit, BatchThatCannotBeCompletedBlocksScansAndStays) {
  struct Broken {
    const char* name;
    std::function<fs::path(BatchCommit&)> build;
    std::string error;
  };
  const std::vector<Broken> cases = {
      {"staged copy missing, final absent",
       [](BatchCommit& t) {
         const fs::path b = t.stageBatch(true, 0);
         fs::remove(b / t.expected[2].filename());
         return b;
       },
       "FileSystemError"},  // the checking error of the missing file
      {"staged copy corrupt",
       [](BatchCommit& t) {
         const fs::path b = t.stageBatch(true, 1);
         writeFile(b / t.expected[2].filename(), "corrupt");
         return b;
       },
       "checksumMismatch"},
      {"empty manifest",
       [](BatchCommit& t) {
         const fs::path b = t.stageBatch(true, 0);
         writeFile(b / "manifest.json", "[]");
         return b;
       },
       "invalidEntry"},
      {"a path twice",
       [](BatchCommit& t) {
         const fs::path b = t.stageBatch(true, 0);
         const std::string p = t.expected[0].relativePath();
         writeFile(b / "manifest.json", "[\"" + p + "\",\"" + p + "\"]");
         return b;
       },
       "invalidEntry"},
      {"one name in two folders",
       [](BatchCommit& t) {
         const fs::path b = t.stageBatch(true, 0);
         const std::string p = t.expected[0].relativePath();
         const std::string q = "pages/" + uuid(1).lowerString() + "/" + t.expected[0].filename();
         writeFile(b / "manifest.json", "[\"" + p + "\",\"" + q + "\"]");
         return b;
       },
       "invalidEntry"},
      {"stray item that is not a batch",
       [](BatchCommit& t) {
         writeFile(t.store.layout().folderMovesDirectory() / "notes.txt", "x");
         return t.store.layout().folderMovesDirectory() / "notes.txt";
       },
       "invalidFilename"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    expected.clear();
    const fs::path left = c.build(*this);
    const auto before = filesOnDisk();
    EXPECT_EQ(failureOf([&] { store.loadArchive(); }), c.error);
    EXPECT_EQ(failureOf([&] { store.write(entry(uuid(9), "blocked")); }), c.error);
    EXPECT_EQ(filesOnDisk(), before);
    EXPECT_TRUE(fs::exists(left));
    fs::remove_all(left);
  }
}

}  // namespace
}  // namespace quorvane::testing
