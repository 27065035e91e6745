// A first synchronisation of a vault of 2,000 memos (small audio) into an empty folder through
// the folder gateway, then a run with nothing changed. The first run is set beside `rsync -a` of
// the same files plus `sha256sum` of the audio (copying and digesting is the least a verified
// transfer does); the quiet run beside `rsync -an` of the same tree (comparing without copying),
// and checked to change no file in the vault or the folder. Figures vary with the load of the
// machine, fsync latency above all.
//
// Usage: bench_sync_run [memos=2000]   (KEEP=1 keeps the generated vault and folder for profiling)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_vault.h"
#include "bridge/linux_checksum.h"
#include "core/gateways/folder_gateway.h"
#include "core/memos/file_system_memo_store.h"
#include "core/sync/sync_engine.h"
#include "core/vault/vault_settings.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StepClock final : public WallClock {
 public:
  Date now() const override { return Date::now(); }
};

}  // namespace

int main(int argc, char** argv) {
  const int memos = argc > 1 ? std::atoi(argv[1]) : 2000;
  char pattern[] = "/tmp/bench-sync-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const VaultLayout layout(root / "vault");
  fs::create_directories(layout.root());
  VaultSettingsStore(layout).save(VaultSettings{2, "BENCH-VAULT", Date::now()});
  FileSystemMemoStore store(layout);
  LinuxChecksum checksum;
  bench::ingestGeneratedMemos(store, checksum, root / "recording", memos);

  const fs::path shared = root / "Shared";
  StepClock clock;
  PlainFolderAccess access;
  FolderGateway gateway(shared, checksum, access);
  FileSyncStateStore states(root / "state/sync.json");
  const SyncEngine::Configuration configuration{"/Shared", "bench", "bench", INT64_MAX, 4, std::nullopt};
  const auto run = [&] {
    SyncEngine engine(configuration, gateway, layout, store, states, FolderGateway::credentials(), checksum, clock,
                      root / "state/scratch");
    return engine.synchronize();
  };

  auto start = Clock::now();
  const SyncOutcome first = run();
  const double firstTime = bench::secondsSince(start);
  const auto vaultBefore = bench::filePicture(layout.root());
  const auto folderBefore = bench::filePicture(shared);
  start = Clock::now();
  const SyncOutcome quiet = run();
  const double quietTime = bench::secondsSince(start);
  const bool untouched = bench::filePicture(layout.root()) == vaultBefore && bench::filePicture(shared) == folderBefore;

  const std::string vault = layout.root().string();
  const std::string hashAudio = "find '" + vault + "/memos' -name '*.m4a' -print0 | xargs -0 sha256sum > /dev/null";
  const double copyFloor =
      bench::timedCommand("rsync -a '" + vault + "/' '" + (root / "copy").string() + "/' && " + hashAudio);
  // The gateway makes every file it writes durable before it answers, as the vault's own writes
  // are; rsync only does so when asked. The like-for-like floor is printed beside the plain one.
  const double durableFloor =
      bench::timedCommand("rsync -a --fsync '" + vault + "/' '" + (root / "durable").string() + "/' && " + hashAudio);
  const double compareFloor =
      bench::timedCommand("rsync -an '" + vault + "/' '" + (root / "copy").string() + "/' > /dev/null");

  std::printf("first run: %zu audio and %zu metadata files sent in %.2f s (%lld requests, %s)\n", first.uploadedAudio.size(),
              first.uploadedMetadata.size(), firstTime, static_cast<long long>(first.requestCount),
              first.isClean() ? "clean" : "with anomalies");
  std::printf("floor (rsync -a + sha256sum of the audio): %.2f s\n", copyFloor);
  std::printf("ratio: %.2f (goal: at most 3)\n", firstTime / copyFloor);
  std::printf("floor with every file made durable (rsync -a --fsync + sha256sum): %.2f s; ratio: %.2f\n", durableFloor,
              firstTime / durableFloor);
  std::printf("unchanged run: %.3f s (%lld requests, %lld passes, %s)\n", quietTime,
              static_cast<long long>(quiet.requestCount), static_cast<long long>(quiet.passes),
              untouched ? "no file changed" : "FILES CHANGED");
  std::printf("floor (rsync -an): %.3f s\n", compareFloor);
  std::printf("ratio: %.2f (goal: at most 2)\n", quietTime / compareFloor);
  if (!std::getenv("KEEP")) fs::remove_all(root); else std::printf("kept %s\n", root.c_str());
  return 0;
}
