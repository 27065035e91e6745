/*
 * Runs the file-based memo store against a real temporary folder and checks what lies on disk
 * after each operation. A memo is a metadata file and an audio file side by side in a month
 * folder, moved as a pair to a day folder in the trash and back. The recurring rule is that a
 * failed or interrupted step loses no recording: audio returns to its metadata, trash and restore
 * overwrite nothing, and paths leading out of the vault are refused as not found. The fixture's
 * store works through a file system whose steps can be made to fail mid-test.
 */
#include "core/memos/file_system_memo_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "core/memos/memo_metadata_coder.h"
#include "memo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;
using testing::kMemoA;
using testing::kMemoB;
using testing::kMemoC;
using testing::readFile;
using testing::sampleMetadata;
using testing::TempDir;
using testing::writeFile;

// A file system whose chosen steps fail, to show that a failed step loses nothing.
class FailingFileSystem : public FileSystem {
 public:
  // Decides by target path whether a write fails. The default lets every write through, and a test
  // may swap the predicate between two calls of the store.
  std::function<bool(const stdfs::path&)> failWrite = [](const stdfs::path&) { return false; };
  // Covers both kinds of rename below, so a test need not know whether the store moves a file with
  // or without replacing.
  std::function<bool(const stdfs::path& from, const stdfs::path& to)> failMove = [](const stdfs::path&, const stdfs::path&) {
    return false;
  };
  // Paths handed to remove and removeAll, noted before the removal runs, so an attempt that fails
  // counts too.
  std::vector<stdfs::path> removed;
  mutable std::vector<stdfs::path> read;

  std::string readRegularFile(const stdfs::path& path, int64_t maximumBytes) const override {
    read.push_back(path);
    return FileSystem::readRegularFile(path, maximumBytes);
  }

  void writeAtomically(const stdfs::path& path, std::string_view bytes) override {
    if (failWrite(path)) throw FileSystemError("write", path, EIO);
    FileSystem::writeAtomically(path, bytes);
  }
  void rename(const stdfs::path& from, const stdfs::path& to) override {
    if (failMove(from, to)) throw FileSystemError("rename", from, EIO);
    FileSystem::rename(from, to);
  }
  void renameNoReplace(const stdfs::path& from, const stdfs::path& to) override {
    if (failMove(from, to)) throw FileSystemError("rename", from, EIO);
    FileSystem::renameNoReplace(from, to);
  }
  void remove(const stdfs::path& path) override {
    removed.push_back(path);
    FileSystem::remove(path);
  }
  void removeAll(const stdfs::path& path) override {
    removed.push_back(path);
    FileSystem::removeAll(path);
  }
};

bool endsWith(const stdfs::path& path, std::string_view suffix) {
  const std::string text = path.string();
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives each test a fresh vault and, next to it, a folder standing for everything outside. The
// members depend on each other in declaration order: layout needs root, and store needs layout and
// fileSystem. Changing a hook of fileSystem during a test affects store at once.
class MemoStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  stdfs::path root = dir / "vault";
  stdfs::path outside = dir / "outside";
  VaultLayout layout{root};
  FailingFileSystem fileSystem;
  FileSystemMemoStore store{layout, fileSystem};

  // Makes neither the memos nor the trash folder, so tests can also see a vault that has none.
  void SetUp() override {
    stdfs::create_directories(root);
    stdfs::create_directories(outside);
  }

  // Writes a source file beside the vault, not in it. The static counter gives each call a new
  // name, so a test can hold several recordings.
  stdfs::path recording(std::string_view bytes = "audio") {
    static int n = 0;
    const stdfs::path path = dir / ("incoming-" + std::to_string(++n) + ".m4a");
    writeFile(path, bytes);
    return path;
  }

  Memo ingested(const MemoMetadata& metadata, std::string_view audio = "audio") {
    return store.ingest(recording(audio), metadata);
  }

  // Lists direct entries, hidden ones included. A missing folder gives an empty set, so an empty
  // result does not tell whether the folder exists.
  std::set<std::string> namesIn(const stdfs::path& folder) {
    std::set<std::string> names;
    if (!stdfs::exists(folder)) return names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // A memo value as another device might describe it: its audio name leads out of the vault.
  Memo hostileMemo(const Memo& real) {
    Memo memo = real;
    // Four steps up from the month folder, past 2026, memos and vault, lead to the temporary
    // folder, and from there into outside.
    memo.metadata.audio.file = "../../../../outside/victim";
    memo.audioURL = real.metadataURL.parent_path() / memo.metadata.audio.file;
    return memo;
  }
};

// Expects the store's notFound error for this very ID. An error of another type is not caught here
// and fails the test through the framework.
void expectNotFound(const std::function<void()>& operation, const MemoID& id) {
  try {
    operation();
    ADD_FAILURE() << "no error";
  } catch (const MemoStoreError& error) {
    EXPECT_EQ(error, MemoStoreError::notFound(id));
  }
}

TEST_F(MemoStoreTest, AVaultWithoutMemosHasNothingToListOrPurge) {
  EXPECT_EQ(store.loadAll(), VaultContents{});
  EXPECT_EQ(store.loadTrash(), VaultContents{});
  EXPECT_EQ(store.purgeTrash(dateFromUTC(2030, 1, 1)), 0);
  // Looking and purging must not create the folder as a side effect.
  EXPECT_FALSE(stdfs::exists(layout.trashDirectory()));
}

TEST_F(MemoStoreTest, ScanKeepsOnlyMetadataFilesAndReportsTheUnreadable) {
  const Memo memo = ingested(sampleMetadata());
  const stdfs::path month = memo.metadataURL.parent_path();
  const std::string good = readFile(memo.metadataURL);
  // All these copies hold valid metadata, so the name alone decides. An upper-case extension, a
  // conflict copy, a hidden file and a file in a hidden folder are passed over without being
  // reported.
  writeFile(month / "x.JSON", good);
  writeFile(month / "a.conflict-dev-20260101T000000Z.json", good);
  writeFile(month / ".b.json", good);
  writeFile(layout.memosDirectory() / ".hidden" / "e.json", good);
  // Half a JSON text cannot be decoded, so it is reported as unreadable rather than dropped
  // silently; a folder with a .json name is reported as well.
  writeFile(month / "c.json", good.substr(0, good.size() / 2));
  stdfs::create_directories(month / "d.json");
  writeFile(month / "d.json" / "inner.txt", "x");
  // A link is never read, even to a valid file.
  writeFile(outside / "secret.json", good);
  stdfs::create_symlink(outside / "secret.json", month / "link.json");

  const VaultContents contents = store.loadAll();
  ASSERT_EQ(contents.memos.size(), 1u);
  EXPECT_EQ(contents.memos[0], memo);
  EXPECT_EQ(std::set<stdfs::path>(contents.unreadable.begin(), contents.unreadable.end()),
            (std::set<stdfs::path>{month / "c.json", month / "d.json", month / "link.json"}));
}

TEST_F(MemoStoreTest, ListsNewestFirstKeepingTiesInWalkOrder) {
  const Date t = dateFromUTC(2026, 1, 31, 8, 5, 9);
  ingested(sampleMetadata(kMemoA, t));
  ingested(sampleMetadata(kMemoB, t));
  ingested(sampleMetadata(kMemoC, t.adding(1)));
  // Same ID as the first memo but in another month, and still listed: the listing does not merge
  // files by identity.
  ingested(sampleMetadata(testing::kMemoA, dateFromUTC(2025, 12, 31, 23, 59, 59)));  // another month folder
  const VaultContents contents = store.loadAll();
  ASSERT_EQ(contents.memos.size(), 4u);
  EXPECT_EQ(contents.memos[0].id().rawValue(), kMemoC);
  EXPECT_EQ(contents.memos[1].metadata.createdAt, t);
  EXPECT_EQ(contents.memos[2].metadata.createdAt, t);
  EXPECT_EQ(contents.memos[3].metadata.createdAt, dateFromUTC(2025, 12, 31, 23, 59, 59));
  EXPECT_TRUE(contents.unreadable.empty());
}

// A lookup reads the files named after the memo, and the others only when none of those holds
// it; whatever it reads, it finds what the first of the listing with that identity is.
TEST_F(MemoStoreTest, FindReadsTheFilesNamedAfterTheMemoAndFindsWhatTheListingFinds) {
  for (int memo = 0; memo < 20; ++memo) {
    ingested(sampleMetadata(MemoID(dateFromUTC(2026, 2, 1).adding(memo)).rawValue(), dateFromUTC(2026, 2, 1).adding(memo)));
  }
  const Memo a = ingested(sampleMetadata(kMemoA, dateFromUTC(2026, 3, 2, 14, 3, 7)));
  const Memo b = ingested(sampleMetadata(kMemoB, dateFromUTC(2026, 3, 2, 14, 3, 8)));
  const Memo c = ingested(sampleMetadata(kMemoC, dateFromUTC(2026, 3, 2, 14, 3, 9)));
  // B's metadata under a name that is not its own, and a damaged file under its name.
  const stdfs::path renamed = b.metadataURL.parent_path() / "renommé.json";
  // From here on, the file under B's own name is damaged, so a lookup that trusts names alone
  // finds nothing and must go on to the others.
  stdfs::rename(b.metadataURL, renamed);
  writeFile(b.metadataURL, "{");
  // C twice: an older copy in another month folder, under its own name too.
  MemoMetadata olderC = c.metadata;
  // The new date changes the folder and the time stamp in the name but not the ID. Both files are
  // therefore named after C, and both have to be read before the newer one can win.
  olderC.createdAt = dateFromUTC(2025, 1, 1);
  const stdfs::path olderCopy = layout.metadataURL(olderC.id, olderC.createdAt);
  writeFile(olderCopy, MemoMetadataCoder::encode(olderC));
  store.moveToTrash(ingested(sampleMetadata("01JNB0Z8K3QW5E7R9T2Y4V6P8Q", dateFromUTC(2026, 3, 3))),
                    dateFromUTC(2026, 3, 4));

  struct Case {
    std::string_view id;
    bool inTrash;
    std::vector<stdfs::path> reads;  // empty: every metadata file of the folder
  } cases[] = {
      {kMemoA, false, {a.metadataURL}},
      {kMemoC, false, {olderCopy, c.metadataURL}},
      {kMemoB, false, {}},
      {"01JNB0Z8K3QW5E7R9T2Y4V6P8Q", true, {}},
      {"01JNB0Z8K3QW5E7R9T2Y4V6P8R", false, {}},
      {kMemoA, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.inTrash ? " in the trash" : ""));
    const VaultContents listed = c.inTrash ? store.loadTrash() : store.loadAll();
    std::optional<Memo> expected;
    for (const Memo& memo : listed.memos) {
      if (memo.metadata.id.rawValue() == c.id) {
        expected = memo;
        break;
      }
    }
    // Drops the paths read so far, so that the set below holds those of the lookup alone.
    fileSystem.read.clear();
    EXPECT_EQ(store.find(*MemoID::fromRawValue(c.id), c.inTrash), expected);
    if (!c.reads.empty()) {
      EXPECT_EQ(std::set<stdfs::path>(fileSystem.read.begin(), fileSystem.read.end()),
                std::set<stdfs::path>(c.reads.begin(), c.reads.end()));
    }
  }
  // The memo carries the path where it was found, not the one its ID and date would give.
  EXPECT_EQ(store.find(*MemoID::fromRawValue(kMemoB), false)->metadataURL, renamed);
}

TEST_F(MemoStoreTest, IngestMovesTheRecordingAndWritesItsMetadata) {
  const stdfs::path source = recording("sound");
  const Memo memo = store.ingest(source, sampleMetadata());
  EXPECT_FALSE(stdfs::exists(source));
  // The name joins the UTC creation time and the ID; the folder is its year and month. 14:03:07 on
  // 2 March 2026 becomes 20260302T140307Z under 2026/03.
  EXPECT_EQ(memo.metadataURL, root / "memos/2026/03/20260302T140307Z-01JNB0Z8K3QW5E7R9T2Y4V6P8M.json");
  EXPECT_EQ(memo.audioURL, root / "memos/2026/03/20260302T140307Z-01JNB0Z8K3QW5E7R9T2Y4V6P8M.m4a");
  EXPECT_EQ(readFile(memo.audioURL), "sound");
  EXPECT_EQ(readFile(memo.metadataURL), MemoMetadataCoder::encode(sampleMetadata()));
  EXPECT_TRUE(store.hasAudio(memo));
  EXPECT_EQ(stdfs::status(memo.audioURL).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(MemoStoreTest, IngestOfATakenAudioNameIsADuplicateAndLeavesTheSource) {
  MemoMetadata metadata = sampleMetadata();
  const stdfs::path month = layout.monthDirectory(metadata.createdAt);
  // Audio alone, without metadata, is enough to make the name count as taken.
  writeFile(month / metadata.audio.file, "older");
  const stdfs::path source = recording("newer");
  try {
    store.ingest(source, metadata);
    FAIL();
  } catch (const MemoStoreError& error) {
    EXPECT_EQ(error, MemoStoreError::duplicate(metadata.id));
  }
  EXPECT_EQ(readFile(source), "newer");
  EXPECT_EQ(readFile(month / metadata.audio.file), "older");
  EXPECT_FALSE(stdfs::exists(layout.metadataURL(metadata.id, metadata.createdAt)));
}

TEST_F(MemoStoreTest, IngestWhoseMetadataCannotBeWrittenGivesTheRecordingBack) {
  const stdfs::path source = recording("precious");
  // Lets the audio through and fails the metadata alone, which leaves the store with a recording
  // to hand back.
  fileSystem.failWrite = [](const stdfs::path& path) { return endsWith(path, ".json"); };
  EXPECT_THROW(store.ingest(source, sampleMetadata()), FileSystemError);
  EXPECT_EQ(readFile(source), "precious");
  // Audio left here would turn the second try into a duplicate.
  EXPECT_TRUE(namesIn(layout.monthDirectory(sampleMetadata().createdAt)).empty());
  // Nothing blocks a second try.
  fileSystem.failWrite = [](const stdfs::path&) { return false; };
  EXPECT_NO_THROW(store.ingest(source, sampleMetadata()));
}

TEST_F(MemoStoreTest, IngestNeverTakesADeviceAFifoOrALink) {
  // An ordinary open of a FIFO for reading waits for a writer, so a store that simply read its
  // source would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const stdfs::path target = recording("target");
  stdfs::create_symlink(target, dir / "link");
  for (const char* name : {"fifo", "link"}) {
    MemoMetadata metadata = sampleMetadata();
    EXPECT_THROW(store.ingest(dir / name, metadata), FileSystemError) << name;
    EXPECT_TRUE(namesIn(layout.monthDirectory(metadata.createdAt)).empty()) << name;
  }
  EXPECT_EQ(stdfs::symlink_status(dir / "fifo").type(), stdfs::file_type::fifo);
  EXPECT_EQ(readFile(dir / "link"), "target");
  // A copy keeps its source, for a recording reached through a link.
  const Memo memo = store.ingestCopy(target, sampleMetadata());
  EXPECT_EQ(readFile(memo.audioURL), "target");
  EXPECT_EQ(readFile(target), "target");
}

// What a killed request leaves, settled by the next one.
TEST_F(MemoStoreTest, InterruptedChangesAreFinishedOrClearedByTheNextRequest) {
  const Date day = dateFromUTC(2026, 3, 5);
  const stdfs::path trash = layout.trashDirectory(day);
  // A trash killed between its moves: the audio went, the metadata and its copy stayed.
  const Memo split = ingested(sampleMetadata(kMemoA), "split");
  const stdfs::path month = split.metadataURL.parent_path();
  const stdfs::path copy = month / (split.metadataURL.stem().string() + ".conflict-pc-20260101T000000Z.json");
  writeFile(copy, readFile(split.metadataURL));
  stdfs::create_directories(trash);
  // Uses the standard library rather than the store, to leave the exact half-done state of a
  // process that stopped between two moves.
  stdfs::rename(split.audioURL, trash / split.audioURL.filename());
  // A restore killed between its moves: the audio is back in the month folder, the metadata
  // is still in the trash.
  const Memo restored = ingested(sampleMetadata(kMemoB), "restored");
  store.moveToTrash(restored, day);
  stdfs::rename(trash / restored.audioURL.filename(), restored.audioURL);
  // An ingest killed before its metadata: audio named after a memo nobody describes.
  const stdfs::path orphan = month / VaultLayout::audioFilename(*MemoID::fromRawValue(std::string(kMemoC)),
                                                                sampleMetadata().createdAt, AudioProfile::voice());
  writeFile(orphan, "orphan");
  // Audio whose metadata exists but cannot be read is not an orphan.
  const stdfs::path otherMonth = layout.monthDirectory(dateFromUTC(2025, 1, 1));
  const MemoMetadata unreadable = sampleMetadata("01JNB0Z8K3QW5E7R9T2Y4V6P8Q", dateFromUTC(2025, 1, 1));
  writeFile(otherMonth / unreadable.audio.file, "kept");
  // Damaged metadata still occupies the name that matches the audio; deleting the audio would lose
  // a recording whose description might be repaired.
  writeFile(layout.metadataURL(unreadable.id, unreadable.createdAt), "{");
  // Temporaries of atomic writes and revisions: those of an earlier process go, a write in
  // flight in this one stays, and a user's own hidden file stays.
  const stdfs::path stale = month / ".x.json.0123abcd-0000-4000-8000-00000000abcd.tmp";
  const stdfs::path live = month / ".y.json.0123abcd-0000-4000-8000-00000000abce.tmp";
  const stdfs::path mine = month / ".notes.tmp";
  for (const auto& path : {stale, live, mine}) writeFile(path, "partial");
  // An hour-old time marks the first file as left by an earlier process. The second has the same
  // name form but is fresh, and the third is as old but lacks the long identifier in its name, so
  // both stay.
  stdfs::last_write_time(stale, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  stdfs::last_write_time(mine, stdfs::file_time_type::clock::now() - std::chrono::hours(1));

  // One rule settles both halves: audio goes to where its metadata is. A's audio leaves the trash
  // for the month folder, undoing the trash, and B's goes back into the trash, undoing the
  // restore.
  store.recoverInterruptedChanges();

  const VaultContents active = store.loadAll();
  ASSERT_EQ(active.memos.size(), 1u);
  EXPECT_EQ(active.memos[0].id(), split.id());
  EXPECT_EQ(readFile(active.memos[0].audioURL), "split");
  EXPECT_TRUE(stdfs::exists(copy));
  const VaultContents trashed = store.loadTrash();
  ASSERT_EQ(trashed.memos.size(), 1u);
  EXPECT_EQ(readFile(trashed.memos[0].audioURL), "restored");
  EXPECT_FALSE(stdfs::exists(orphan));
  EXPECT_EQ(readFile(otherMonth / unreadable.audio.file), "kept");
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_TRUE(stdfs::exists(live));
  EXPECT_TRUE(stdfs::exists(mine));
  EXPECT_TRUE(namesIn(trash).count(restored.metadataURL.filename().string()));
  EXPECT_EQ(namesIn(trash).size(), 2u);

  // Settled once, a second pass changes nothing.
  const auto before = namesIn(month);
  store.recoverInterruptedChanges();
  EXPECT_EQ(namesIn(month), before);
}

// A listing reuses the folder listings of the recovery just before it: what it finds must be what
// a fresh walk after the recovery finds, whatever the recovery moved or removed meanwhile.
TEST_F(MemoStoreTest, ListingFromTheRecoverysWalkFindsWhatAFreshWalkFinds) {
  const Date day = dateFromUTC(2026, 3, 5);
  const stdfs::path trash = layout.trashDirectory(day);
  const Memo split = ingested(sampleMetadata(kMemoA), "split");
  const stdfs::path month = split.metadataURL.parent_path();
  writeFile(month / (split.metadataURL.stem().string() + ".conflict-pc-20260101T000000Z.json"), readFile(split.metadataURL));
  stdfs::create_directories(trash);
  stdfs::rename(split.audioURL, trash / split.audioURL.filename());
  const Memo restored = ingested(sampleMetadata(kMemoB), "restored");
  store.moveToTrash(restored, day);
  stdfs::rename(trash / restored.audioURL.filename(), restored.audioURL);
  writeFile(month / VaultLayout::audioFilename(*MemoID::fromRawValue(std::string(kMemoC)), sampleMetadata().createdAt,
                                               AudioProfile::voice()),
            "orphan");
  writeFile(layout.metadataURL(*MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V6P8Q"), dateFromUTC(2025, 1, 1)), "{");
  writeFile(outside / "elsewhere.json", readFile(split.metadataURL));
  // The link bears a well-formed memo name, so it is refused for being a link, not for its name.
  stdfs::create_symlink(outside / "elsewhere.json", month / "20260101T000000Z-01JNB0Z8K3QW5E7R9T2Y4V6P8R.json");
  const stdfs::path stale = month / ".x.json.0123abcd-0000-4000-8000-00000000abcd.tmp";
  writeFile(stale, "partial");
  stdfs::last_write_time(stale, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  ingested(sampleMetadata("01JNB0Z8K3QW5E7R9T2Y4V6P8S", dateFromUTC(2024, 2, 1)), "older");

  // Filled by the recovery through the pointer, then handed to loadAll and loadTrash, so it has to
  // outlive all of these calls.
  FileSystemMemoStore::Listings listings;
  store.recoverInterruptedChanges(&listings);
  EXPECT_FALSE(listings.empty());
  // Both sides of each pair are taken after the recovery. The vectors are compared as they are, so
  // the order has to agree as well.
  for (const auto& [reused, fresh] : {std::pair{store.loadAll(listings), store.loadAll()},
                                      std::pair{store.loadTrash(listings), store.loadTrash()}}) {
    EXPECT_EQ(reused.memos, fresh.memos);
    EXPECT_EQ(reused.unreadable, fresh.unreadable);
  }
  // A and the memo of 2024 are active; the damaged file and the link are unreadable; B alone is in
  // the trash.
  EXPECT_EQ(store.loadAll(listings).memos.size(), 2u);
  EXPECT_EQ(store.loadAll(listings).unreadable.size(), 2u);
  EXPECT_EQ(store.loadTrash(listings).memos.size(), 1u);
}

// A folder mounted inside "memos" belongs to another file system and is never entered.
TEST_F(MemoStoreTest, ScanAndRecoveryStayOnTheVaultsFileSystem) {
  // Stands in for a mount by giving one path another device number. Paths below it still report
  // their real device, so the scan has to stop at the folder itself.
  class MountedFileSystem : public FailingFileSystem {
   public:
    stdfs::path mount;
    uint64_t device(const stdfs::path& path) const override {
      return path == mount ? 4242 : FileSystem::device(path);
    }
  } mounted;
  FileSystemMemoStore mountedStore(layout, mounted);
  ingested(sampleMetadata(kMemoA), "here");
  const MemoMetadata elsewhere = sampleMetadata(kMemoB, dateFromUTC(2024, 6, 1));
  const Memo far = store.ingest(recording("there"), elsewhere);
  mounted.mount = layout.memosDirectory() / "2024";
  ASSERT_EQ(mountedStore.loadAll().memos.size(), 1u);
  EXPECT_EQ(mountedStore.loadAll().memos[0].id().rawValue(), kMemoA);
  // Its files are nobody's orphans either.
  stdfs::remove(far.metadataURL);
  // Without its metadata this audio would count as an orphan on the vault's own file system and be
  // deleted; behind the mount it must stay.
  mountedStore.recoverInterruptedChanges();
  EXPECT_EQ(readFile(far.audioURL), "there");
  EXPECT_EQ(store.loadAll().memos.size(), 1u);
}

TEST_F(MemoStoreTest, UpdateRewritesOnlyAnActiveMemo) {
  const Memo memo = ingested(sampleMetadata());
  MemoMetadata changed = memo.metadata;
  changed.title = "Nouveau";
  // Takes metadata alone: the store finds the memo by it, and since the date and ID are unchanged
  // both paths stay the same.
  const Memo updated = store.update(changed);
  EXPECT_EQ(updated.metadataURL, memo.metadataURL);
  EXPECT_EQ(updated.audioURL, memo.audioURL);
  EXPECT_EQ(MemoMetadataCoder::decode(readFile(memo.metadataURL)).title, "Nouveau");

  store.moveToTrash(updated, dateFromUTC(2026, 3, 4, 10));
  expectNotFound([&] { store.update(changed); }, changed.id);
  expectNotFound([&] { store.update(sampleMetadata(kMemoB)); }, testing::memoID(kMemoB));
}

TEST_F(MemoStoreTest, ReplaceAudioWithTheSamePathOnlyRewritesMetadata) {
  const Memo memo = ingested(sampleMetadata(), "first");
  MemoMetadata changed = memo.metadata;
  // A made-up digest, to make the metadata differ. It does not match the audio, and the call
  // succeeds all the same.
  changed.audio.sha256 = std::string(64, 'b');
  // Source and destination are the same file here, so removing the old audio as for a new name
  // would destroy the recording.
  const Memo replaced = store.replaceAudio(memo, memo.audioURL, changed);
  EXPECT_EQ(readFile(memo.audioURL), "first");
  EXPECT_EQ(replaced.metadata, changed);
  EXPECT_EQ(MemoMetadataCoder::decode(readFile(memo.metadataURL)), changed);
}

TEST_F(MemoStoreTest, ReplaceAudioWithANewNameRemovesTheOldAudioAfterTheMetadata) {
  const Memo memo = ingested(sampleMetadata(), "first");
  MemoMetadata changed = memo.metadata;
  // The archive profile gives a .wav name instead of .m4a, so the new audio lands beside the old
  // one, which then has to be removed separately.
  changed.audio.file = VaultLayout::audioFilename(changed.id, changed.createdAt, AudioProfile::archive());
  const Memo replaced = store.replaceAudio(memo, recording("second"), changed);
  EXPECT_FALSE(stdfs::exists(memo.audioURL));
  EXPECT_EQ(readFile(replaced.audioURL), "second");
  EXPECT_TRUE(endsWith(replaced.audioURL, ".wav"));
}

TEST_F(MemoStoreTest, ReplaceAudioNeverRemovesTheOldAudioBeforeTheNewIsInPlace) {
  const Memo memo = ingested(sampleMetadata(), "first");
  const stdfs::path source = recording("second");
  fileSystem.removed.clear();  // the ingest removed its source
  // Fails the arrival of the new audio and nothing else, the moment at which an early removal
  // would have left no audio at all.
  fileSystem.failMove = [&](const stdfs::path& from, const stdfs::path&) { return from == source; };
  EXPECT_THROW(store.replaceAudio(memo, source, memo.metadata), FileSystemError);
  EXPECT_EQ(readFile(memo.audioURL), "first");
  EXPECT_TRUE(fileSystem.removed.empty());

  fileSystem.failMove = [](const stdfs::path&, const stdfs::path&) { return false; };
  // The failed call left the source in place, so the same file serves again. Old and new share one
  // name here, and the rename replaces the old in one step.
  store.replaceAudio(memo, source, memo.metadata);
  EXPECT_EQ(readFile(memo.audioURL), "second");
  EXPECT_TRUE(fileSystem.removed.empty()) << "replaced by one rename";
}

TEST_F(MemoStoreTest, WriteMetadataAndAttachAudioBuildAMemoFromAnotherDevice) {
  // Metadata arriving before its audio: audioURL already tells where the sound will lie, though
  // nothing is there yet.
  const Memo memo = store.writeMetadata(sampleMetadata());
  EXPECT_FALSE(store.hasAudio(memo));
  EXPECT_EQ(store.writeMetadata(sampleMetadata()), memo) << "an existing file is replaced";
  writeFile(memo.audioURL, "stale");
  // Unlike ingest, attaching replaces whatever holds the audio name.
  EXPECT_EQ(store.attachAudio(recording("download"), memo), memo);
  EXPECT_EQ(readFile(memo.audioURL), "download");
}

TEST_F(MemoStoreTest, TrashAndRestoreCarryConflictCopiesThroughTheUTCDayFolder) {
  const Memo memo = ingested(sampleMetadata());
  const Memo other = ingested(sampleMetadata(kMemoB));
  // Written later-dated first, so the list below, earliest first, cannot simply be the order of
  // writing. The third copy belongs to another memo of the same month and has to stay behind.
  const stdfs::path copy1 = store.writeConflictCopy("{}", VaultLayout::conflictCopyFilename(memo.metadataURL.filename().string(), "pc", dateFromUTC(2026, 3, 3)), memo);
  const stdfs::path copy2 = store.writeConflictCopy("{}", VaultLayout::conflictCopyFilename(memo.metadataURL.filename().string(), "pc", dateFromUTC(2026, 3, 1)), memo);
  const stdfs::path otherCopy = store.writeConflictCopy("{}", VaultLayout::conflictCopyFilename(other.metadataURL.filename().string(), "pc", dateFromUTC(2026, 3, 1)), other);
  EXPECT_EQ(store.conflictCopies(memo), (std::vector<stdfs::path>{copy2, copy1}));

  // 00:30 on 5 March two hours ahead of UTC is still 4 March in UTC.
  store.moveToTrash(memo, dateFromUTC(2026, 3, 4, 22, 30));
  const stdfs::path day = layout.trashDirectory() / "2026-03-04";
  EXPECT_EQ(namesIn(day), (std::set<std::string>{memo.audioURL.filename().string(), memo.metadataURL.filename().string(),
                                                 copy1.filename().string(), copy2.filename().string()}));
  // The old value still points into the month folder, where the audio no longer is; the paths in
  // the trash come from loadTrash.
  EXPECT_FALSE(store.hasAudio(memo));
  EXPECT_TRUE(stdfs::exists(otherCopy));

  const VaultContents trash = store.loadTrash();
  ASSERT_EQ(trash.memos.size(), 1u);
  EXPECT_TRUE(store.hasAudio(trash.memos[0]));
  EXPECT_EQ(store.loadAll().memos.size(), 1u);

  const Memo restored = store.restore(trash.memos[0]);
  EXPECT_EQ(restored, memo);
  EXPECT_TRUE(stdfs::exists(copy1) && stdfs::exists(copy2));
  EXPECT_TRUE(stdfs::is_directory(day));
  EXPECT_TRUE(namesIn(day).empty());
}

TEST_F(MemoStoreTest, TrashOfAMemoWithoutAudioMovesItsMetadata) {
  const Memo memo = store.writeMetadata(sampleMetadata());
  store.moveToTrash(memo, dateFromUTC(2026, 3, 4));
  EXPECT_EQ(store.loadTrash().memos.size(), 1u);
  EXPECT_TRUE(store.loadAll().memos.empty());
}

TEST_F(MemoStoreTest, TrashAndRestoreNeverOverwrite) {
  const Memo memo = ingested(sampleMetadata(), "mine");
  const stdfs::path day = layout.trashDirectory() / "2026-03-04";
  // Blocks the metadata name alone, so the audio can move before the trash fails and has to be
  // brought back.
  writeFile(day / memo.metadataURL.filename(), "already there");
  EXPECT_THROW(store.moveToTrash(memo, dateFromUTC(2026, 3, 4)), FileSystemError);
  EXPECT_EQ(readFile(day / memo.metadataURL.filename()), "already there");
  EXPECT_EQ(readFile(memo.audioURL), "mine") << "the audio came back";
  EXPECT_TRUE(stdfs::exists(memo.metadataURL));

  stdfs::remove(day / memo.metadataURL.filename());
  store.moveToTrash(memo, dateFromUTC(2026, 3, 4));
  const Memo trashed = store.loadTrash().memos.at(0);
  writeFile(memo.audioURL, "newcomer");
  EXPECT_THROW(store.restore(trashed), FileSystemError);
  EXPECT_EQ(readFile(memo.audioURL), "newcomer");
  EXPECT_EQ(readFile(trashed.audioURL), "mine");
}

TEST_F(MemoStoreTest, FailedMetadataMoveBringsTheAudioBack) {
  const Memo memo = ingested(sampleMetadata(), "mine");
  // Matches the metadata as the source of the move. The audio's move there and back starts from
  // other paths and succeeds.
  fileSystem.failMove = [&](const stdfs::path& from, const stdfs::path&) { return from == memo.metadataURL; };
  EXPECT_THROW(store.moveToTrash(memo, dateFromUTC(2026, 3, 4)), FileSystemError);
  EXPECT_EQ(readFile(memo.audioURL), "mine");
  EXPECT_EQ(store.loadAll().memos.size(), 1u);
  EXPECT_TRUE(namesIn(layout.trashDirectory() / "2026-03-04").empty());

  fileSystem.failMove = [](const stdfs::path&, const stdfs::path&) { return false; };
  store.moveToTrash(memo, dateFromUTC(2026, 3, 4));
  const Memo trashed = store.loadTrash().memos.at(0);
  // The same failure in the other direction: the metadata cannot leave the trash, so the audio
  // must return there.
  fileSystem.failMove = [&](const stdfs::path& from, const stdfs::path&) { return from == trashed.metadataURL; };
  EXPECT_THROW(store.restore(trashed), FileSystemError);
  EXPECT_EQ(readFile(trashed.audioURL), "mine");
  EXPECT_FALSE(stdfs::exists(memo.audioURL));
}

TEST_F(MemoStoreTest, PurgeDeletesTheMemoAndItsCopies) {
  const Memo memo = ingested(sampleMetadata());
  const Memo other = ingested(sampleMetadata(kMemoB));
  // The name lacks .json; the store adds it, so the test uses the returned path.
  const stdfs::path copy = store.writeConflictCopy("{}", memo.metadataURL.stem().string() + ".conflict-x-20260101T000000Z", memo);
  store.purge(memo);
  EXPECT_FALSE(stdfs::exists(memo.audioURL) || stdfs::exists(memo.metadataURL) || stdfs::exists(copy));
  EXPECT_TRUE(stdfs::exists(other.audioURL));
  EXPECT_NO_THROW(store.purge(memo)) << "missing files are skipped";
}

TEST_F(MemoStoreTest, PurgeTrashRemovesDaysStrictlyBeforeTheCutoff) {
  const stdfs::path trash = layout.trashDirectory();
  writeFile(trash / "2026-03-03" / "a.json", "{}");
  writeFile(trash / "2026-03-03" / "b.json", "not even valid");
  writeFile(trash / "2026-03-03" / "a.m4a", "x");
  writeFile(trash / "2026-03-03" / "a.conflict-pc-20260101T000000Z.json", "{}");
  writeFile(trash / "2026-03-03" / ".c.json", "{}");
  writeFile(trash / "2026-03-03" / "deeper" / "d.json", "{}");
  writeFile(trash / "2026-03-04" / "e.json", "{}");
  writeFile(trash / "not-a-day" / "f.json", "{}");
  writeFile(trash / ".2026-01-01" / "g.json", "{}");
  writeFile(trash / "2026-02-28" / "h.json", "{}");
  // Counts metadata files, not days or all files: a.json and b.json, valid or not, plus h.json
  // make 3. The audio, the conflict copy, the hidden file and the one in the deeper folder go
  // uncounted, yet disappear with their day. The day of the cutoff itself stays.
  EXPECT_EQ(store.purgeTrash(dateFromUTC(2026, 3, 4)), 3);
  // Names that are not plain days are left alone, even a hidden one whose date lies before the
  // cutoff.
  EXPECT_EQ(namesIn(trash), (std::set<std::string>{"2026-03-04", "not-a-day", ".2026-01-01"}));
}

TEST_F(MemoStoreTest, ConflictCopiesAreNumberedAndNeverOverwritten) {
  const Memo memo = store.writeMetadata(sampleMetadata());
  const stdfs::path folder = memo.metadataURL.parent_path();
  EXPECT_EQ(store.writeConflictCopy("1", "n.json", memo), folder / "n.json");
  EXPECT_EQ(store.writeConflictCopy("2", "n.json", memo), folder / "n-2.json");
  // The missing extension is added before looking for a free name, so n means n.json and gets the
  // third number.
  EXPECT_EQ(store.writeConflictCopy("3", "n", memo), folder / "n-3.json");
  EXPECT_EQ(store.writeConflictCopy("4", "m", memo), folder / "m.json");
  EXPECT_EQ(readFile(folder / "n.json"), "1");
  EXPECT_EQ(readFile(folder / "n-2.json"), "2");
  // Each is empty, a dot name or holds a separator, and so is refused as not found. The backslash
  // counts as a separator too, although POSIX treats it as an ordinary character.
  for (const char* hostile : {"", ".", "..", "../x.json", "a/b", "/etc/passwd", "a\\b"}) {
    SCOPED_TRACE(hostile);
    expectNotFound([&] { store.writeConflictCopy("x", hostile, memo); }, memo.id());
  }
  EXPECT_TRUE(namesIn(dir.path().parent_path()).count("x.json") == 0);
}

TEST_F(MemoStoreTest, AnAudioNameLeadingOutOfTheVaultTouchesNothing) {
  const Memo memo = ingested(sampleMetadata(), "mine");
  writeFile(outside / "victim", "keep me");
  const Memo hostile = hostileMemo(memo);
  const MemoID id = memo.id();

  expectNotFound([&] { store.purge(hostile); }, id);
  expectNotFound([&] { store.moveToTrash(hostile, dateFromUTC(2026, 3, 4)); }, id);
  expectNotFound([&] { store.attachAudio(recording(), hostile); }, id);
  expectNotFound([&] { store.replaceAudio(hostile, recording(), hostile.metadata); }, id);
  // Here the memo is genuine and just the new metadata leads out, so both arguments have to be
  // checked.
  expectNotFound([&] { store.replaceAudio(memo, recording(), hostile.metadata); }, id);
  expectNotFound([&] { store.restore(hostile); }, id);
  expectNotFound([&] { store.update(hostile.metadata); }, id);
  expectNotFound([&] { store.writeMetadata(hostile.metadata); }, id);
  // A new ID, so the refusal cannot come from the memo that already exists.
  MemoMetadata fresh = hostile.metadata;
  fresh.id = testing::memoID(kMemoB);
  const stdfs::path source = recording("new");
  expectNotFound([&] { store.ingest(source, fresh); }, fresh.id);

  EXPECT_EQ(readFile(outside / "victim"), "keep me");
  EXPECT_EQ(readFile(memo.audioURL), "mine");
  EXPECT_EQ(readFile(source), "new");
  EXPECT_TRUE(stdfs::exists(memo.metadataURL)) << "not even the metadata is deleted";
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"victim"});
}

TEST_F(MemoStoreTest, ALinkLeadingOutOfTheVaultFailsThePathCheck) {
  const MemoMetadata metadata = sampleMetadata();
  // The month's year folder is a link to a folder outside the vault.
  stdfs::create_directories(layout.memosDirectory());
  // The month folder exists behind the link, so the refusal cannot come from a missing folder.
  stdfs::create_directories(outside / "year" / "03");
  stdfs::create_directory_symlink(outside / "year", layout.memosDirectory() / "2026");
  const stdfs::path source = recording("new");
  expectNotFound([&] { store.ingest(source, metadata); }, metadata.id);
  expectNotFound([&] { store.writeMetadata(metadata); }, metadata.id);
  EXPECT_TRUE(namesIn(outside / "year" / "03").empty());
  EXPECT_EQ(readFile(source), "new");

  // A dangling link is followed too: creating through it would land outside.
  stdfs::remove(layout.memosDirectory() / "2026");
  stdfs::create_directory_symlink(outside / "nowhere", layout.memosDirectory() / "2026");
  expectNotFound([&] { store.writeMetadata(metadata); }, metadata.id);
  EXPECT_FALSE(stdfs::exists(outside / "nowhere"));

  // Memos behind a linked memos folder are not read.
  stdfs::remove(layout.memosDirectory() / "2026");
  const Memo memo = store.writeMetadata(metadata);
  // The memo's path still resolves, now by way of a link, so the check must cover the memos folder
  // itself and not just the folders below it.
  stdfs::rename(layout.memosDirectory(), outside / "memos");
  stdfs::create_directory_symlink(outside / "memos", layout.memosDirectory());
  EXPECT_EQ(store.loadAll(), VaultContents{});
  expectNotFound([&] { store.purge(memo); }, metadata.id);
  EXPECT_TRUE(stdfs::exists(outside / "memos" / "2026" / "03" / memo.metadataURL.filename()));

  // Nor is a trash that is a link.
  stdfs::create_directories(outside / "trash" / "2020-01-01");
  stdfs::create_directory_symlink(outside / "trash", layout.trashDirectory());
  // The day is far older than the cutoff, so the link is the sole reason that it stays and the
  // count is 0.
  EXPECT_EQ(store.purgeTrash(dateFromUTC(2030, 1, 1)), 0);
  EXPECT_TRUE(stdfs::exists(outside / "trash" / "2020-01-01"));
}

}  // namespace
}  // namespace quorvane
