// Revision batches: revisions written one by one, staged until a commit makes them durable with
// one flush and installs them together; what a failure, an abandoned batch or a recovery run in
// the middle leaves.
#include <algorithm>

#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class RevisionBatchTest : public StoreTest {
 public:
  // Five new entries, the third a page and the fourth with a photo, and an edit of an entry the
  // store already holds.
  void SetUp() override {
    originalFile.emplace(store.write(original));
    for (int i = 1; i <= 5; ++i) {
      JournalEntry::Content content;
      if (i == 3) content.document = page();
      if (i == 4) content.photo = jpeg(32, 'q');
      wanted.push_back(entry(uuid(i), "entrée " + std::to_string(i), std::move(content)));
    }
    edit.emplace(original.id, original.createdAt, "après", original,
                 JournalEntry::Bookkeeping{Date{1'700'000'500}, std::vector{originalFile->filename()}, std::nullopt});
  }

  bool inArchive(const JournalEntryFile& file) {
    const auto files = store.loadArchive().files;
    return std::find(files.begin(), files.end(), file) != files.end();
  }

  // Stages every wanted revision and the edit; returns their identities in that order.
  std::vector<JournalEntryFile> stageAll(JournalEntryStore::RevisionBatch& batch) {
    std::vector<JournalEntryFile> files;
    for (const JournalEntry& e : wanted) files.push_back(batch.write(e));
    files.push_back(batch.write(*edit, *originalFile, original));
    return files;
  }

  bool batchesLeft() const {
    const fs::path moves = store.layout().folderMovesDirectory();
    return fs::exists(moves) && !fs::is_empty(moves);
  }

  const JournalEntry original = entry(uuid(50), "avant", {.photo = jpeg(64)});
  std::optional<JournalEntryFile> originalFile;
  std::optional<JournalEntry> edit;
  std::vector<JournalEntry> wanted;
};

TEST_F(RevisionBatchTest, RevisionsAppearAtTheCommitMadeDurableWithOneFlushForTheStagingAndOneForTheMoves) {
  JournalEntryStore::RevisionBatch batch(store);
  const std::vector<JournalEntryFile> files = stageAll(batch);
  // Named as a plain write names them, and readable from the batch before they are stored.
  for (size_t i = 0; i < wanted.size(); ++i) {
    ASSERT_NE(batch.record(files[i]), nullptr);
    EXPECT_EQ(store.materialize(*batch.record(files[i]), files[i].id()), wanted[i]);
    EXPECT_FALSE(inArchive(files[i])) << files[i].relativePath();
  }
  EXPECT_EQ(batch.record(*originalFile), nullptr);
  fileSystem.syncs.clear();
  fileSystem.flushes.clear();
  batch.commit();
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(store.read(files[i]), wanted[i]);
  EXPECT_EQ(store.read(files.back()), *edit);
  // The edit reuses the original's media payload rather than writing a second one.
  EXPECT_EQ(store.record(files.back()).media, store.record(*originalFile).media);
  EXPECT_EQ(names(store.currentFiles(store.loadArchive().files)).size(), 6u);
  EXPECT_FALSE(batchesLeft());
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  // One flush for every staged byte, one for every move; no revision folder synced on its own.
  EXPECT_EQ(fileSystem.flushes.size(), 2u);
  for (const fs::path& folder : fileSystem.syncs) {
    for (const JournalEntryFile& file : files) EXPECT_NE(folder, store.url(file).parent_path()) << folder;
  }
  // The same revisions written one by one give the same names.
  TempDir other;
  const VaultLayout otherVault(other.path() / "vault");
  const JournalEntryStore plain(otherVault, checksum);
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(plain.write(wanted[i]), files[i]);
}

TEST_F(RevisionBatchTest, WritesAndScansWhileStagingLeaveTheBatchToItsCommit) {
  JournalEntryStore::RevisionBatch batch(store);
  const JournalEntryFile first = batch.write(wanted[0]);
  const JournalEntryFile second = batch.write(wanted[1]);
  ASSERT_TRUE(batchesLeft());
  // Both recover the store's batches first: one without a manifest yet is not abandoned while
  // this process is staging it.
  const JournalEntryFile between = store.write(entry(uuid(70), "entre-temps"));
  store.loadArchive();
  ASSERT_TRUE(batchesLeft());
  const JournalEntryFile third = batch.write(wanted[2]);
  batch.commit();
  EXPECT_EQ(store.read(first), wanted[0]);
  EXPECT_EQ(store.read(second), wanted[1]);
  EXPECT_EQ(store.read(third), wanted[2]);
  EXPECT_TRUE(inArchive(between));
  EXPECT_FALSE(batchesLeft());
  // A commit with nothing more staged changes nothing, and the batch can go on.
  batch.commit();
  const JournalEntryFile fourth = batch.write(wanted[3]);
  batch.commit();
  EXPECT_EQ(store.read(fourth), wanted[3]);
}

TEST_F(RevisionBatchTest, ABatchOfOneIsWrittenAsAPlainWriteWithoutABatchFolder) {
  fileSystem.flushes.clear();
  JournalEntryStore::RevisionBatch batch(store);
  const JournalEntryFile file = batch.write(wanted[0]);
  EXPECT_FALSE(inArchive(file));
  batch.commit();
  EXPECT_EQ(store.read(file), wanted[0]);
  EXPECT_FALSE(fs::exists(store.layout().folderMovesDirectory()));
  EXPECT_EQ(fileSystem.flushes.size(), 0u);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(RevisionBatchTest, AFailureBeforeTheManifestOrAnAbandonedBatchLeavesTheArchiveAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FaultyFileSystem&)> inject;  // nothing: the batch is dropped without a commit
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dropped without a commit", nullptr, ""},
      {"the flush of the staged files fails",
       [](FaultyFileSystem& f) { f.failSync = [](const fs::path& p) { return p.parent_path().parent_path().filename() == ".folder-moves"; }; },
       "FileSystemError"},
      {"the manifest cannot be written",
       [](FaultyFileSystem& f) { f.failWrite = [](const fs::path& p) { return p.filename() == "manifest.json"; }; },
       "FileSystemError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = filesOnDisk();
    {
      JournalEntryStore::RevisionBatch batch(store);
      stageAll(batch);
      if (c.inject) {
        c.inject(fileSystem);
        EXPECT_EQ(failureOf([&] { batch.commit(); }), c.error);
      }
    }
    fileSystem.failSync = nullptr;
    fileSystem.failWrite = nullptr;
    // A new photo's payload is stored as its revision is staged; without the revision it is one
    // that nothing references, which the store collects as it collects any other.
    store.discardUnreferencedMedia();
    EXPECT_EQ(filesOnDisk(), before);
    EXPECT_FALSE(batchesLeft());
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
  // Nothing is left in the way of the next batch.
  JournalEntryStore::RevisionBatch batch(store);
  const JournalEntryFile file = batch.write(wanted[0]);
  batch.commit();
  EXPECT_EQ(store.read(file), wanted[0]);
}

TEST_F(RevisionBatchTest, MovesWhoseFlushFailedAreFlushedAgainByTheRecoveryThatFinishesTheBatch) {
  // The moves are flushed folder by folder when they are few, by one flush of the file system when
  // they are many: either way a recovery that finds them all done flushes them again, since the
  // attempt that made them may have ended before they reached the disk.
  struct Case {
    const char* name;
    size_t count;
    bool ownFolders;  // each revision in its entry's folder rather than all in the store's
  };
  const std::vector<Case> cases = {
      {"a few in one folder", 3, false},
      {"a few, each in its folder", 3, true},
      {"more folders than are flushed one by one", FileSystem::filesSyncedEach + 1, true},
  };
  const auto isMovesFlush = [this](const fs::path& p) {
    return p == entries() || p.parent_path() == entries() / "journal";
  };
  int next = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JournalEntry> entries;
    for (size_t i = 0; i < c.count; ++i) {
      JournalEntry::Content content;
      if (c.ownFolders) content.document = journalDocument();
      entries.push_back(entry(uuid(next++), "lot " + std::to_string(i), std::move(content)));
    }
    std::vector<JournalEntryFile> files;
    {
      JournalEntryStore::RevisionBatch batch(store);
      for (const JournalEntry& e : entries) files.push_back(batch.write(e));
      fileSystem.failSync = isMovesFlush;
      EXPECT_EQ(failureOf([&] { batch.commit(); }), "FileSystemError");
    }
    fileSystem.failSync = nullptr;
    ASSERT_TRUE(batchesLeft());
    fileSystem.flushes.clear();
    store.loadArchive();
    EXPECT_FALSE(batchesLeft());
    ASSERT_EQ(fileSystem.flushes.size(), 1u);
    EXPECT_TRUE(isMovesFlush(fileSystem.flushes.front())) << fileSystem.flushes.front();
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(store.read(files[i]), entries[i]);
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
}

TEST_F(RevisionBatchTest, ARevisionAlreadyStoredIsKeptAndCheckedAndADamagedOneFailsAlone) {
  const JournalEntryFile stored = store.write(wanted[0]);
  const JournalEntryFile damaged = store.write(wanted[1]);
  fs::resize_file(store.url(damaged), 3);
  const auto before = fs::last_write_time(store.url(stored));
  JournalEntryStore::RevisionBatch batch(store);
  EXPECT_EQ(batch.write(wanted[0]), stored);
  EXPECT_EQ(failureOf([&] { batch.write(wanted[1]); }), "checksumMismatch");
  const JournalEntryFile other = batch.write(wanted[2]);
  batch.commit();
  EXPECT_EQ(fs::last_write_time(store.url(stored)), before);
  EXPECT_EQ(fs::file_size(store.url(damaged)), 3u);
  EXPECT_EQ(store.read(other), wanted[2]);
  EXPECT_FALSE(batchesLeft());
}

}  // namespace
}  // namespace quorvane::testing
