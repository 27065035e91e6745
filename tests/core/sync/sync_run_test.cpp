// The run's rules: the pass limit, the checkpoint's token, a lasting problem that settles the
// passes, the reconciliation of records with the vault, and the paths of unreadable files.
#include <gtest/gtest.h>

#include "core/memos/memo_metadata_coder.h"
#include "core/sync/metadata_fingerprint.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {

void PrintTo(const SyncAnomaly& anomaly, std::ostream* out);

namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;

class RecordingStateStore final : public SyncStateStore {
 public:
  std::optional<VaultSyncState> stored;
  std::vector<VaultSyncState> saves;
  std::optional<VaultSyncState> load() override { return stored; }
  void save(const VaultSyncState& state) override {
    saves.push_back(state);
    stored = state;
  }
  void reset() override { stored.reset(); }
};

class SyncRun : public ::testing::Test {
 protected:
  SyncEngine engine(int64_t maxPasses) {
    return SyncEngine(device.configuration("/Shared", maxPasses), client, device.layout(), device.store(), states,
                      FolderGateway::credentials(), device.checksum(), device.clock(), device.scratch());
  }
  // The gateway refuses the differential report, so every survey ends in a walk from the root.
  int surveys() const { return static_cast<int>(std::count(client.log.begin(), client.log.end(), "PROPFIND /Shared")); }

  TempDir dir;
  Device device{dir.path(), "laptop"};
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{dir / "Shared", checksum, access};
  ScriptedClient client{&gateway};
  RecordingStateStore states;
};

TEST_F(SyncRun, PassLimitZeroSendsNothing) {
  device.addMemo(1, "audio");
  bool journal = false;
  SyncEngine run = engine(0);
  run.setJournalPhase([&](VaultSyncState&, SyncOutcome&) { journal = true; });
  const SyncOutcome outcome = run.synchronize();
  // Only the vault identity step and the purge-record listing speak to the server: no survey.
  EXPECT_EQ(client.log, (std::vector<std::string>{"PROPFIND /Shared/.quorvane/vault.json", "MKCOL /Shared",
                                                   "MKCOL /Shared/.quorvane", "PUT /Shared/.quorvane/vault.json",
                                                   "PROPFIND /Shared/entries/.purged"}));
  EXPECT_EQ(outcome.anomalies, std::vector<SyncAnomaly>{SyncAnomaly::passLimitReached(0)});
  EXPECT_EQ(outcome.passes, 0);
  EXPECT_FALSE(journal);
  // After the vault step; the save at the limit would rewrite the same state, so it is skipped.
  EXPECT_EQ(states.saves.size(), 1u);
}

TEST_F(SyncRun, PassLimitFourWhenTheServerAlwaysWantsMore) {
  device.addMemo(1, "audio");
  // Every metadata upload finds the file changed meanwhile: the memo stays dirty, each pass acts.
  client.script([](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PUT" && path.starts_with("/Shared/memos/") && path.ends_with(".json")) return HTTPResponse(412, {}, "");
    return std::nullopt;
  });
  bool journal = false;
  device.clock().step(0.1);  // each pass's full sweep then records another date
  SyncEngine run = engine(4);
  run.setJournalPhase([&](VaultSyncState&, SyncOutcome&) { journal = true; });
  const SyncOutcome outcome = run.synchronize();
  EXPECT_EQ(outcome.passes, 4);
  EXPECT_EQ(outcome.anomalies, std::vector<SyncAnomaly>{SyncAnomaly::passLimitReached(4)});
  EXPECT_EQ(surveys(), 4);
  EXPECT_EQ(std::count(client.log.begin(), client.log.end(), "REPORT /Shared"), 1);
  EXPECT_FALSE(journal);
  EXPECT_TRUE(outcome.differentialFallback);
  EXPECT_TRUE(states.stored->differentialUnsupported);
  // After the vault step, the audio upload's checkpoint (which already holds what the end of the
  // first pass would save), after each later pass; the save at the limit would rewrite the
  // fourth pass's state.
  EXPECT_EQ(states.saves.size(), 5u);
  for (size_t i = 2; i < states.saves.size(); ++i)
    EXPECT_GT(*states.saves[i].lastFullSweep, *states.saves[i - 1].lastFullSweep);
}

TEST_F(SyncRun, CheckpointsCarryTheTokenFromBeforeThePass) {
  for (int i = 1; i <= 3; ++i) device.addMemo(i, "audio " + std::to_string(i));
  states.stored = VaultSyncState::fresh("/Shared");
  states.stored->syncToken = "old";
  int reports = 0;
  client.script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method != "REPORT") return std::nullopt;
    ++reports;
    const std::string token = reports == 1 ? "new" : "newer";
    return HTTPResponse(207, {}, R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:sync-token>)" + token +
                                     "</d:sync-token></d:multistatus>");
  });
  const SyncOutcome outcome = engine(4).synchronize();
  EXPECT_TRUE(outcome.isClean());
  EXPECT_EQ(outcome.passes, 1);
  std::vector<std::optional<std::string>> tokens;
  for (const VaultSyncState& saved : states.saves) tokens.push_back(saved.syncToken);
  // Vault step; one checkpoint (the clock stands still, so at most one a second); end of the
  // acting pass; end of the run after the quiet pass.
  EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{"old", "old", "new", "newer"}));
  EXPECT_EQ(states.saves[1].state(*MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0003")).audioVerified, true);
}

TEST_F(SyncRun, ALastingProblemSettlesThePassesAndIsReportedOnce) {
  device.addMemo(1, "good audio");
  const Memo broken = device.addMemo(2, "audio");
  testing::writeFile(broken.audioURL, "AUDIO");  // no longer the bytes its metadata names
  bool journal = false;
  SyncEngine run = engine(4);
  run.setJournalPhase([&](VaultSyncState&, SyncOutcome&) { journal = true; });
  const SyncOutcome outcome = run.synchronize();
  EXPECT_EQ(outcome.anomalies,
            std::vector<SyncAnomaly>{SyncAnomaly::checksumMismatch(broken.id(), run.vaultRelative(broken.audioURL))});
  EXPECT_EQ(outcome.passes, 1);
  EXPECT_TRUE(journal);
  EXPECT_EQ(outcome.uploadedAudio.size(), 1u);
  EXPECT_EQ(outcome.uploadedMetadata.size(), 2u);
}

TEST(SyncEngineReconcile, RecordsFollowTheVault) {
  TempDir dir;
  Device device(dir.path(), "laptop");
  const Memo memo = device.addMemo(1, "audio");
  const MemoID gone = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0009");
  VaultSyncState state = VaultSyncState::fresh("/S");
  MemoSyncState record;
  record.audioVerified = true;
  record.metadataDirty = false;
  record.verifiedAudioFile = "earlier.m4a";
  record.obsoleteAudioFiles = {"older.m4a", memo.metadata.audio.file};
  record.metadataFingerprint = MetadataFingerprint::of(MemoMetadataCoder::encode(memo.metadata));
  state.set(record, memo.id());
  state.set(MemoSyncState::fresh(), gone);

  SyncEngine::reconcile(state, {memo}, {}, false);
  EXPECT_TRUE(state.memos.contains(gone.rawValue()));  // an unreadable file somewhere: nothing forgotten
  MemoSyncState after = state.state(memo.id());
  EXPECT_FALSE(after.metadataDirty);
  EXPECT_FALSE(after.audioVerified);
  EXPECT_FALSE(after.verifiedAudioFile);
  EXPECT_EQ(after.obsoleteAudioFiles, (std::vector<std::string>{"older.m4a", "earlier.m4a"}));

  Memo edited = memo;
  edited.metadata.title = "Autre titre";
  SyncEngine::reconcile(state, {edited}, {}, true);
  EXPECT_FALSE(state.memos.contains(gone.rawValue()));
  EXPECT_TRUE(state.state(memo.id()).metadataDirty);
  EXPECT_EQ(state.state(memo.id()).obsoleteAudioFiles, (std::vector<std::string>{"older.m4a", "earlier.m4a"}));
}

TEST(SyncEngineReconcile, UnreadablePathsAndTrashedMemos) {
  TempDir dir;
  Device device(dir.path(), "laptop");
  ScriptedClient client;
  SyncEngine engine = device.engine(client, device.configuration("/S"));
  const fs::path root = device.layout().root();
  VaultContents memos, trash;
  memos.unreadable = {root / "memos/2025/01/20260302T140000Z-X.json", root / "elsewhere/202512-note.json",
                      root / "memos/2026/03/notes.json"};
  trash.unreadable = {root / ".trash/2026-03-05/broken.json"};
  EXPECT_EQ(engine.unreadableMetadataPaths(memos, trash),
            (std::vector<std::string>{"/.trash/2026-03-05/broken.json", "/memos/2026/03/20260302T140000Z-X.json",
                                      "/memos/2025/12/202512-note.json"}));

  const Memo memo = device.addMemo(1, "audio");
  device.store().moveToTrash(memo, dateFromUTC(2026, 3, 5, 10));
  const Memo inTrash = device.store().loadTrash().memos.at(0);
  const SyncPlanner::TrashedMemo trashed = engine.trashed(inTrash, VaultSyncState::fresh("/S"));
  EXPECT_EQ(trashed.audioPath, "/memos/2026/03/" + memo.metadata.audio.file);
  EXPECT_EQ(trashed.metadataPath, "/memos/2026/03/" + memo.metadataURL.filename().string());
  EXPECT_EQ(trashed.trashDirectory, "/.trash/2026-03-05");
  EXPECT_FALSE(trashed.state);
}

}  // namespace
}  // namespace quorvane
