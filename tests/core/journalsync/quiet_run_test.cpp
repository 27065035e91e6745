// A run with nothing to exchange: the journal phase leaves the saving of the state to the run,
// which saves it once after the phase, so the phase adds no write of its own.
#include <gtest/gtest.h>

#include "core/sync/counting_state_store.h"
#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(QuietJournalRun, ThePhaseSavesOnlyWhatItChangedAndTheRunSavesOnce) {
  TempDir dir;
  fs::create_directories(dir / "Shared");
  const LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway(dir / "Shared", checksum, access);
  Device device(dir.path(), "laptop");
  FileSyncStateStore counted(dir / "laptop" / "state" / "counted.json");
  CountingStateStore states(counted);
  RemoteIdentityWatch watch(gateway, "/Shared/.quorvane/vault.json");
  SyncEngine engine(device.configuration("/Shared"), watch, device.layout(), device.store(), states,
                    FolderGateway::credentials(), device.checksum(), device.clock(), device.scratch());
  JournalSync phase(engine, engine.client(), states, device.layout(), device.checksum(), engine.listingCache(), &watch);
  engine.setJournalPhase([&](VaultSyncState& state, SyncOutcome& outcome) { phase(state, outcome); });
  JournalEntryStore store(device.layout(), device.checksum());
  installOpenJournal(store);
  store.create(Uuid::random(), "Carnet", std::nullopt, dateFromUTC(2026, 3, 1, 8, 0, 0));
  const auto run = [&] {
    device.clock().advance(60);
    watch.reset();
    states.saves = 0;
    return engine.synchronize();
  };

  // Sending the entry and its note: the phase keeps its progress itself.
  const SyncOutcome first = run();
  ASSERT_TRUE(first.isClean()) << describe(first);
  EXPECT_EQ(first.uploadedJournalEntries, 1);
  EXPECT_GE(states.saves, 2);
  const VaultSyncState sent = *states.load();
  EXPECT_EQ(sent.journalEntries.size(), 1u);
  EXPECT_EQ(sent.openJournalNotes.size(), 1u);

  // Nothing to exchange: the run's one save at its end (it dates its sweep of the folder).
  for (int quiet = 0; quiet < 2; ++quiet) {
    const SyncOutcome outcome = run();
    ASSERT_TRUE(outcome.isClean()) << describe(outcome);
    EXPECT_EQ(outcome.uploadedJournalEntries + outcome.downloadedJournalEntries, 0);
    EXPECT_EQ(states.saves, 1);
    const VaultSyncState saved = *states.load();
    EXPECT_EQ(saved.journalEntries, sent.journalEntries);
    EXPECT_EQ(saved.openJournalNotes, sent.openJournalNotes);
  }

  // Called on its own, the phase still saves what it did.
  VaultSyncState state = *states.load();
  SyncOutcome direct;
  states.saves = 0;
  phase.synchronizeOpenJournal(state, direct);
  EXPECT_EQ(states.saves, 1);
}

}  // namespace
}  // namespace quorvane
