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

#include "bridge/linux_checksum.h"
#include "core/gateways/folder_gateway.h"
#include "core/memos/file_system_memo_store.h"
#include "core/sync/sync_engine.h"
#include "core/vault/vault_settings.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds(start);
}

class StepClock final : public WallClock {
 public:
  Date now() const override { return Date::now(); }
};

class Counter final : public RandomSource {
 public:
  uint64_t next() override { return ++value_ * 0x9E3779B97F4A7C15ull; }

 private:
  uint64_t value_ = 0;
};

std::map<std::string, std::pair<int64_t, int64_t>> picture(const fs::path& root) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) == 0)
      out[entry.path().string()] = {st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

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
  Counter random;
  for (int i = 0; i < memos; ++i) {
    std::string audio(16'000 + static_cast<size_t>(i % 97), '\0');
    for (size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<char>((k * 131 + static_cast<size_t>(i)) & 0xFF);
    const Date created{1'767'225'600.0 + i * 3600.0};
    MemoMetadata m;
    m.id = MemoID(created, random);
    m.createdAt = created;
    m.durationMs = 2000;
    m.audio = {VaultLayout::audioFilename(m.id, created, AudioProfile::voice()), "aac-lc", 48000, 1, 96000,
               static_cast<int64_t>(audio.size()), checksum.sha256(std::string_view(audio))};
    m.title = "Mémo " + std::to_string(i);
    m.origin = {"bench", "1.0"};
    m.updatedAt = FieldTimestamps::all(created);
    const fs::path source = root / "recording";
    FILE* f = std::fopen(source.c_str(), "wb");
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
    store.ingest(source, m);
  }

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
  const double firstTime = seconds(start);
  const auto vaultBefore = picture(layout.root());
  const auto folderBefore = picture(shared);
  start = Clock::now();
  const SyncOutcome quiet = run();
  const double quietTime = seconds(start);
  const bool untouched = picture(layout.root()) == vaultBefore && picture(shared) == folderBefore;

  const std::string vault = layout.root().string();
  const double copyFloor = timed("rsync -a '" + vault + "/' '" + (root / "copy").string() + "/' && find '" + vault +
                                 "/memos' -name '*.m4a' -print0 | xargs -0 sha256sum > /dev/null");
  // The gateway makes every file it writes durable before it answers, as the vault's own writes
  // are; rsync only does so when asked. The like-for-like floor is printed beside the plain one.
  const double durableFloor = timed("rsync -a --fsync '" + vault + "/' '" + (root / "durable").string() +
                                    "/' && find '" + vault + "/memos' -name '*.m4a' -print0 | xargs -0 sha256sum > /dev/null");
  const double compareFloor = timed("rsync -an '" + vault + "/' '" + (root / "copy").string() + "/' > /dev/null");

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
