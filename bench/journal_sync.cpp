// The journal phase of a synchronisation through the folder gateway: a vault of published
// entries sent to an empty folder, against `rsync -a` of the same files (and, for context,
// `rsync -a --fsync`, which like the gateway makes what it copied durable), then a run with
// nothing changed (which still reads every note and checks every revision), against reading
// and hashing every file of the folder with `sha256sum`.
//
// Usage: bench_journal_sync [entries=5000] [unchanged runs=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_vault.h"
#include "bridge/linux_checksum.h"
#include "core/gateways/folder_gateway.h"
#include "core/journal/journal_entry.h"
#include "core/journalsync/journal_sync.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/wall_clock.h"
#include "core/openjournal/open_journal.h"
#include "core/vault/vault_settings.h"

using namespace quorvane;

// Everything is built once under a temporary directory, then timed in a fixed order: the sync into
// the empty folder, the two rsync copies, the unchanged runs, the hashing. The order matters,
// since the unchanged runs and the hashing both need the shared folder that the first run filled.
int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  // At least one unchanged run is forced, because the figures printed for it come from inside that
  // loop; with none, the time would stay at its starting 1e9.
  const int quietRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("quorvane-bench-journal-sync-" + std::to_string(::getpid()));
  // The process id keeps concurrent benches apart; a directory left by an earlier process with the
  // same id is cleared here.
  std::filesystem::remove_all(base);
  const std::filesystem::path root = base / "vault", shared = base / "Shared", copy = base / "rsync",
                              syncedCopy = base / "rsync-fsync";
  std::filesystem::create_directories(shared);
  const LinuxChecksum checksum;
  const VaultLayout layout(root);
  VaultSettingsStore(layout).save(VaultSettings{2, "5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E", Date::now()});
  JournalEntryStore store(layout, checksum);

  // Revisions written straight into the store's layout, then published once.
  for (int i = 0; i < count; ++i) {
    // Odd indexes become pages and even ones journal entries, so 5000 entries give 2500 of each,
    // dated one hour apart.
    const Uuid id = Uuid::random();
    const bool page = i % 2 == 1;
    JournalEntry entry(id, Date::fromSeconds(1.7e9 + i * 3600.0),
                       "Titre " + std::to_string(i) + "\n\nUn paragraphe de texte pour faire une note ordinaire.",
                       {.document = JournalDocument{page ? JournalDocument::Kind::page : JournalDocument::Kind::journal,
                                                    {}, std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    // The file name carries the checksum of the encoded bytes, so encoding comes first and exactly
    // those bytes must be written below.
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    bench::writeRaw(layout.entriesDirectory() / file.relativePath(), bytes);
  }
  // Runs once the loop has written every revision, and outside all timings.
  OpenJournal(store).refreshOpenJournal();

  PlainFolderAccess access;
  FolderGateway gateway(shared, checksum, access);
  FileSystemMemoStore memos(layout);
  // Sync state, scratch space and listing cache live beside the vault and the shared folder, so
  // neither rsync nor the hashing below counts them.
  FileSyncStateStore stateStore(base / "state" / "sync.json");
  const SystemWallClock clock;
  // The engine and the journal phase both reach the folder through this one watch, which is reset
  // before each run.
  RemoteIdentityWatch watch(gateway, "/Shared/.quorvane/vault.json");
  SyncEngine engine({"/Shared", "quorvane-bench", "bench", INT64_MAX, 4, std::nullopt}, watch, layout, memos,
                    stateStore, FolderGateway::credentials(), checksum, clock, base / "state" / "scratch",
                    base / "state" / "listing-cache.json");
  // The phase borrows the engine's listing cache, so the engine is built first. The callback then
  // holds the phase by reference, so the phase must stay alive for every synchronize call.
  JournalSync phase(engine, watch, stateStore, layout, checksum, engine.listingCache(), &watch);
  engine.setJournalPhase([&](VaultSyncState& state, SyncOutcome& outcome) { phase(state, outcome); });

  SyncOutcome first;
  const double firstRun = bench::secondsOf([&] {
    watch.reset();
    first = engine.synchronize();
  });
  // The sources have no trailing slash, so rsync recreates the three directories by name inside
  // its destination.
  const std::string sources =
      "'" + (root / "entries").string() + "' '" + (root / "Notes").string() + "' '" + (root / "Journal").string() + "' ";
  // Each rsync variant has its own destination, so the second cannot skip files that the first
  // already copied.
  const double rsync = bench::timedCommand("rsync -a " + sources + "'" + copy.string() + "/'");
  const double rsyncSynced = bench::timedCommand("rsync -a --fsync " + sources + "'" + syncedCopy.string() + "/'");

  // The best time is kept, while `quiet` holds the last run's outcome, so the printed request
  // count belongs to the last run.
  double unchanged = 1e9;
  SyncOutcome quiet;
  for (int run = 0; run < quietRuns; ++run) {
    unchanged = std::min(unchanged, bench::secondsOf([&] {
                           watch.reset();
                           quiet = engine.synchronize();
                         }));
  }
  // Null-separated names keep paths with spaces whole between find and xargs.
  double hashing = 1e9;
  for (int run = 0; run < 3; ++run)
    hashing = std::min(hashing, bench::timedCommand("find '" + shared.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null"));

  std::printf("entries: %d, first run: %lld sent, %lld requests, %zu anomalies\n", count,
              static_cast<long long>(first.uploadedJournalEntries), static_cast<long long>(first.requestCount),
              first.anomalies.size());
  std::printf("first run to an empty folder:   %.3f s\n", firstRun);
  // A first run of 2.0 s against 0.5 s for rsync prints 4.00, just at the goal. Goals are only
  // printed; the exit code does not depend on them.
  std::printf("rsync -a of the same files:     %.3f s  ratio %.2f (goal 4)\n", rsync, firstRun / rsync);
  std::printf("rsync -a --fsync (context):     %.3f s  ratio %.2f\n", rsyncSynced, firstRun / rsyncSynced);
  std::printf("unchanged run (%lld requests):  %.3f s\n", static_cast<long long>(quiet.requestCount), unchanged);
  std::printf("find | xargs sha256sum:         %.3f s  ratio %.2f (goal 2)\n", hashing, unchanged / hashing);
  std::filesystem::remove_all(base);
  return 0;
}
