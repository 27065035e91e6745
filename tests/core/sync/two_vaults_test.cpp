// Two vaults synchronised through one shared folder served by the folder gateway.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/memo_metadata_coder.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::TempDir;
using testing::readFile;
using testing::treePicture;

// Paths are relative to the root, so a list from a vault can be compared directly with one from
// the shared folder. They are sorted because directory iteration has no fixed order. A root that
// does not exist yet gives an empty list instead of an exception.
std::vector<std::string> filesUnder(const fs::path& root, std::string_view containing) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename().string().find(containing) != std::string::npos)
      out.push_back(entry.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string audioFor(int index, size_t bytes = 2000) {
  std::string data(bytes, '\0');
  // Repeatable bytes that differ by index: memo 1 starts 7, 38, 69 and memo 2 starts 14, 45, 76. A
  // test can thus rebuild the expected audio from the index alone and would notice swapped files.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 31 + static_cast<size_t>(index) * 7) & 0xFF);
  return data;
}

// Members are initialised in the order declared: the devices and the shared path are built from
// dir, and the gateway takes the three members just before it, so the order must be kept.
class TwoVaults : public ::testing::Test {
 protected:
  TempDir dir;
  Device a{dir.path(), "laptop"};
  Device b{dir.path(), "desktop"};
  fs::path shared = dir / "Shared";
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{shared, checksum, access};
};

TEST_F(TwoVaults, MemosAndEditsTravelBothWaysAndQuietRunsChangeNothing) {
  for (int i = 1; i <= 3; ++i) a.addMemo(i, audioFor(i));

  const SyncEngine::Outcome first = a.sync(gateway, "/Shared");
  EXPECT_TRUE(first.isClean()) << (first.anomalies.empty() ? "" : first.anomalies[0].description());
  EXPECT_EQ(first.uploadedAudio.size(), 3u);
  EXPECT_EQ(first.uploadedMetadata.size(), 3u);
  // Only passes that act are counted; the survey that then finds nothing left to do is not, which
  // is why the quiet run below reports 0.
  EXPECT_EQ(first.passes, 1);
  EXPECT_EQ(filesUnder(shared / "memos", ".m4a").size(), 3u);
  EXPECT_EQ(filesUnder(shared / "memos", ".json").size(), 3u);

  // A second run finds nothing to do and touches no file, in the vault or in the folder.
  auto vaultBefore = treePicture(a.layout().root());
  auto folderBefore = treePicture(shared);
  const SyncEngine::Outcome quiet = a.sync(gateway, "/Shared");
  EXPECT_EQ(quiet.passes, 0);
  EXPECT_TRUE(quiet.uploadedAudio.empty() && quiet.uploadedMetadata.empty() && quiet.isClean());
  EXPECT_EQ(treePicture(a.layout().root()), vaultBefore);
  EXPECT_EQ(treePicture(shared), folderBefore);

  // The other device adopts the metadata, then fetches the audio in the next pass.
  const SyncEngine::Outcome adopting = b.sync(gateway, "/Shared");
  EXPECT_TRUE(adopting.isClean()) << (adopting.anomalies.empty() ? "" : adopting.anomalies[0].description());
  EXPECT_EQ(adopting.adopted.size(), 3u);
  EXPECT_EQ(adopting.downloaded.size(), 3u);
  EXPECT_EQ(b.memos(), a.memos());
  // The identifier ends in the memo's number, starting at position 22: 0003 gives 3, and so the
  // audio expected for memo 3.
  for (const Memo& memo : b.store().loadAll().memos)
    EXPECT_EQ(readFile(memo.audioURL), audioFor(std::stoi(memo.id().rawValue().substr(22))));
  vaultBefore = treePicture(b.layout().root());
  folderBefore = treePicture(shared);
  EXPECT_EQ(b.sync(gateway, "/Shared").passes, 0);
  EXPECT_EQ(treePicture(b.layout().root()), vaultBefore);
  EXPECT_EQ(treePicture(shared), folderBefore);

  // An edit on one side and a new memo on the other cross over.
  MemoMetadata edited = b.memos().begin()->second;
  edited.title = "Titre changé sur le bureau";
  // The title carries its own date. Moving it forward makes this edit the newer one when the other
  // device compares.
  edited.updatedAt.title = edited.updatedAt.title.adding(3600);
  b.store().update(edited);
  b.addMemo(4, audioFor(4));
  const SyncEngine::Outcome sending = b.sync(gateway, "/Shared");
  // Two metadata files, for the edited memo and the new one, but a single audio file, since
  // changing a title leaves the audio as it was.
  EXPECT_EQ(sending.uploadedMetadata.size(), 2u);
  EXPECT_EQ(sending.uploadedAudio.size(), 1u);
  const SyncEngine::Outcome receiving = a.sync(gateway, "/Shared");
  EXPECT_TRUE(receiving.isClean());
  EXPECT_EQ(a.memos(), b.memos());
  EXPECT_EQ(a.memos().at(edited.id.rawValue()).title, "Titre changé sur le bureau");
}

TEST_F(TwoVaults, SimultaneousEditsLeaveOneConflictCopyOnEachSide) {
  const Memo memo = a.addMemo(1, audioFor(1));
  a.sync(gateway, "/Shared");
  b.sync(gateway, "/Shared");

  // Both edits get the same date, so neither title is newer and the merge has to settle a real
  // conflict.
  const Date when = memo.metadata.createdAt.adding(600);
  MemoMetadata onA = a.memos().at(memo.id().rawValue());
  onA.title = "Version du portable";
  onA.updatedAt.title = when;
  a.store().update(onA);
  MemoMetadata onB = b.memos().at(memo.id().rawValue());
  onB.title = "Version du bureau, plus longue";
  onB.updatedAt.title = when;
  b.store().update(onB);

  EXPECT_EQ(a.sync(gateway, "/Shared").uploadedMetadata.size(), 1u);
  // The other device has sent its version first, so the remote ETag is no longer the one stored
  // here while the local record is dirty: that leads to a merge, not an upload.
  const SyncEngine::Outcome merging = b.sync(gateway, "/Shared");
  EXPECT_EQ(merging.merged.size(), 1u);
  EXPECT_EQ(merging.anomalies, std::vector<SyncAnomaly>{SyncAnomaly::conflictPreserved(memo.id())});
  EXPECT_EQ(filesUnder(b.layout().memosDirectory(), ".conflict-").size(), 1u);
  EXPECT_EQ(filesUnder(shared, ".conflict-").size(), 1u);
  // The copy has the same relative path in the vault and in the shared folder, so it is one copy
  // seen twice and not two different ones.
  EXPECT_EQ(filesUnder(b.layout().memosDirectory(), ".conflict-"), filesUnder(shared / "memos", ".conflict-"));

  // The next runs agree on one version and copy no conflict file into a vault as a memo.
  a.sync(gateway, "/Shared");
  b.sync(gateway, "/Shared");
  EXPECT_EQ(a.memos(), b.memos());
  // A conflict file adopted as a memo would show up here as a second entry.
  EXPECT_EQ(a.memos().size(), 1u);
  EXPECT_EQ(filesUnder(shared, ".conflict-").size(), 1u);
}

TEST_F(TwoVaults, AMemoTrashedOnOneDeviceIsTrashedOnTheOther) {
  const Memo kept = a.addMemo(1, audioFor(1));
  const Memo trashed = a.addMemo(2, audioFor(2));
  a.sync(gateway, "/Shared");
  b.sync(gateway, "/Shared");
  ASSERT_EQ(b.memos().size(), 2u);

  a.store().moveToTrash(trashed, a.clock().now());
  const SyncEngine::Outcome moving = a.sync(gateway, "/Shared");
  EXPECT_EQ(moving.movedToTrash, std::vector<MemoID>{trashed.id()});
  // Audio and metadata both carry the identifier in their names, hence two files.
  EXPECT_EQ(filesUnder(shared / ".trash", trashed.id().rawValue()).size(), 2u);

  // The other device sees the audio gone from the memo folders, finds it in the remote trash and
  // trashes its copy instead of reporting a loss and sending the memo back.
  const SyncEngine::Outcome following = b.sync(gateway, "/Shared");
  EXPECT_TRUE(following.isClean()) << (following.anomalies.empty() ? "" : following.anomalies[0].description());
  // A verified audio file that vanishes is normally sent again; doing so here would bring the
  // trashed memo back.
  EXPECT_TRUE(following.uploadedAudio.empty());
  EXPECT_EQ(b.memos().size(), 1u);
  EXPECT_TRUE(b.memos().contains(kept.id().rawValue()));
  ASSERT_EQ(b.store().loadTrash().memos.size(), 1u);
  EXPECT_EQ(b.store().loadTrash().memos[0].id(), trashed.id());
  EXPECT_TRUE(filesUnder(shared / "memos", trashed.id().rawValue()).empty());
  EXPECT_EQ(b.sync(gateway, "/Shared").passes, 0);
}

TEST_F(TwoVaults, PurgeRecordsTravelAndPurgedMemosGoEverywhere) {
  const Memo purged = a.addMemo(1, audioFor(1));
  const Memo kept = a.addMemo(2, audioFor(2));
  a.sync(gateway, "/Shared");
  b.sync(gateway, "/Shared");
  ASSERT_EQ(b.memos().size(), 2u);

  const JournalEntryStore journal(a.layout(), a.checksum());
  // The memo is purged straight from the live folders. This writes the purge record; its effect on
  // the memo files shows in the next run.
  journal.purgeTrash({purged.id()});
  const auto records = journal.purgeRecords();
  ASSERT_EQ(records.size(), 1u);
  const SyncEngine::Outcome sending = a.sync(gateway, "/Shared");
  EXPECT_TRUE(sending.isClean());
  EXPECT_TRUE(sending.journalPurgesChanged);  // the local memo files went
  // The record arrives under the same name with the same bytes, so every device holds identical
  // records.
  EXPECT_EQ(readFile(shared / "entries/.purged" / records.begin()->first), records.begin()->second);
  const std::string month = "/Shared/memos/2026/03/" + VaultLayout::basename(purged.id(), purged.metadata.createdAt);
  // Metadata goes before audio, so a removal cut short does not leave metadata that names a
  // missing file.
  EXPECT_EQ(sending.removedRemoteFiles, (std::vector<std::string>{month + ".json", month + ".m4a"}));
  EXPECT_FALSE(a.memos().contains(purged.id().rawValue()));

  const SyncEngine::Outcome receiving = b.sync(gateway, "/Shared");
  EXPECT_TRUE(receiving.journalPurgesChanged);
  EXPECT_EQ(JournalEntryStore(b.layout(), b.checksum()).purgeRecords(), records);
  EXPECT_EQ(b.memos().size(), 1u);
  EXPECT_TRUE(b.memos().contains(kept.id().rawValue()));
  // The record is already known here, so applying it again must not count as a change.
  EXPECT_FALSE(b.sync(gateway, "/Shared").journalPurgesChanged);

  // Anything in the registry that is not a record is passed over and reported; the run goes on.
  testing::writeFile(shared / "entries/.purged/LISEZMOI.txt", "?");
  const SyncEngine::Outcome stray = b.sync(gateway, "/Shared");
  EXPECT_EQ(stray.anomalies, (std::vector<SyncAnomaly>{SyncAnomaly::actionFailed(
                                 "enregistrement de suppression illisible : /Shared/entries/.purged/LISEZMOI.txt",
                                 std::nullopt)}));
}

TEST_F(TwoVaults, RunsKilledAtRandomMomentsConvergeWithNothingLost) {
  // Each memo has its own size, from 20,001 to 20,012 bytes, and the larger files give the kill
  // more chance to land in the middle of a transfer.
  for (int i = 1; i <= 12; ++i) a.addMemo(i, audioFor(i, 20'000 + static_cast<size_t>(i)));
  // The fixed seed repeats the same delays, each under 15 milliseconds, but the point a child has
  // reached when it is killed still depends on scheduling.
  std::mt19937 random(1234);
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The child works on a copy of this process's memory, so only what it wrote to disk reaches
    // the next attempt, just as after a crash.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end through _exit: returning would run the rest of the test and the fixture's
    // destructors a second time. Exceptions are swallowed for the same reason, as the parent alone
    // judges the result.
    if (child == 0) {
      try {
        a.sync(gateway, "/Shared");
      } catch (...) {
      }
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(random() % 15'000));
    ::kill(child, SIGKILL);
    // Waiting for the child before the next turn keeps two runs from working on the same vault at
    // once. A child that finished before the signal is collected in the same way.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // This run has only the files left by the killed ones to go on, and must finish their work
  // without reporting an anomaly.
  const SyncEngine::Outcome settled = a.sync(gateway, "/Shared");
  EXPECT_TRUE(settled.isClean()) << (settled.anomalies.empty() ? "" : settled.anomalies[0].description());
  EXPECT_EQ(a.sync(gateway, "/Shared").passes, 0);

  const SyncEngine::Outcome other = b.sync(gateway, "/Shared");
  EXPECT_TRUE(other.isClean()) << (other.anomalies.empty() ? "" : other.anomalies[0].description());
  EXPECT_EQ(b.memos(), a.memos());
  EXPECT_EQ(a.memos().size(), 12u);
  // One audio and one metadata file per memo on the server: nothing lost, nothing doubled.
  EXPECT_EQ(filesUnder(shared / "memos", ".m4a").size(), 12u);
  EXPECT_EQ(filesUnder(shared / "memos", ".json").size(), 12u);
  // The checksum is computed from the file on disk, so audio cut short by a kill would be found
  // even if the counts above were right.
  for (const Memo& memo : b.store().loadAll().memos)
    EXPECT_EQ(b.checksum().sha256(memo.audioURL), memo.metadata.audio.sha256);
}

}  // namespace
}  // namespace quorvane
