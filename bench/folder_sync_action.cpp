// "folder-sync" through the executable, as a front end calls it, on vaults of 1,000 and 10,000
// journal entries (50,000 on request) with as many memos (at most 10,000), each entry a page or
// a journal entry in its own folder with its published note. Printed for each size: the first
// run, which fills the folder, the second, which walks everything the first stored, and an
// unchanged run, each with the peak memory of its own process; the unchanged run is alternated
// with its floor, reading every file of the folder once and taking its SHA-256
// (`find | xargs sha256sum`), the least a run that trusted nothing it remembered would do, and
// is checked to change no file in the vault or the folder.
//
// Usage: bench_folder_sync_action [entries...]   (default 1000 10000; LARGE=1 adds 50000;
// KEEP=1 keeps the files; QV_BRIDGE=<path> times another build of the executable)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_vault.h"
#include "bridge/linux_checksum.h"
#include "core/memos/file_system_memo_store.h"
#include "core/vault/vault_settings.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

struct Run {
  bool succeeded = false;
  double seconds = 0;
  double peakMiB = 0;
};

// One request in its own process, its standard input read from `requestFile`; the time and the
// peak memory are the child's own.
Run request(const fs::path& vault, const fs::path& requestFile) {
  const char* override = std::getenv("QV_BRIDGE");
  const std::string executable = override ? override : QV_BRIDGE_EXECUTABLE;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(requestFile.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) std::_Exit(127);
    ::execl(executable.c_str(), executable.c_str(), vault.c_str(), "bench", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = bench::secondsSince(start);
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = usage.ru_maxrss / 1024.0;
  return run;
}

void runSize(int entries) {
  const int memos = std::min(entries, 10'000);
  char pattern[] = "/tmp/bench-folder-sync-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const VaultLayout layout(root / "vault");
  fs::create_directories(layout.root());
  VaultSettingsStore(layout).save(VaultSettings{2, "01JP9E0Y3W0123456789ABCDEF", Date::now()});
  bench::QuickFileSystem quick;
  FileSystemMemoStore store(layout, quick);
  LinuxChecksum checksum;
  bench::ingestGeneratedMemos(store, checksum, root / "recording", memos);
  bench::writeGeneratedEntries(layout, checksum, entries);

  const fs::path folder = root / "Partage";
  const fs::path requestFile = root / "request.json";
  bench::writeRaw(requestFile, R"({"action":"network","network":{"action":"folder-sync","folder":")" + folder.string() +
                                   R"(","storage":")" + (root / "storage").string() + R"("}})");
  const auto say = [](const char* what, const Run& run) {
    std::printf("  %-34s %8.3f s  peak %7.1f MiB%s\n", what, run.seconds, run.peakMiB,
                run.succeeded ? "" : "  FAILED");
    std::fflush(stdout);
  };

  std::printf("vault: %d journal entries, %d memos\n", entries, memos);
  std::fflush(stdout);
  say("first folder-sync:", request(layout.root(), requestFile));
  say("second folder-sync:", request(layout.root(), requestFile));

  // The read cache leaves out files written in the two seconds before it is saved, and the run
  // after takes them in: the vault is left alone for longer, as between most runs, and one run
  // settles the cache before the unchanged runs are checked to change nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  if (!request(layout.root(), requestFile).succeeded) std::printf("  the settling run FAILED\n");
  const auto vaultBefore = bench::filePicture(layout.root());
  const auto folderBefore = bench::filePicture(folder);
  const std::string floorCommand = "find '" + folder.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  // Alternated, the best of three each: the machine may be busy with other work.
  Run quiet{true, 1e9, 0};
  double floor = 1e9;
  for (int round = 0; round < 3; ++round) {
    floor = std::min(floor, bench::timedCommand(floorCommand));
    const Run run = request(layout.root(), requestFile);
    quiet.succeeded = quiet.succeeded && run.succeeded;
    quiet.seconds = std::min(quiet.seconds, run.seconds);
    quiet.peakMiB = std::max(quiet.peakMiB, run.peakMiB);
  }
  std::vector<std::string> changed;
  for (const auto* pictures : {&vaultBefore, &folderBefore}) {
    const auto now = bench::filePicture(pictures == &vaultBefore ? layout.root() : folder);
    for (const auto& [path, stamp] : now)
      if (const auto it = pictures->find(path); it == pictures->end() || it->second != stamp) changed.push_back(path);
    for (const auto& [path, stamp] : *pictures)
      if (!now.contains(path)) changed.push_back(path);
  }
  const bool untouched = changed.empty();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();

  say("unchanged folder-sync:", quiet);
  std::printf("  floor (SHA-256 of the %zu files):   %8.3f s\n", files, floor);
  std::printf("  unchanged against the floor:       ratio %.2f (goal 2, 64 MiB)%s\n", quiet.seconds / floor,
              untouched ? "" : "  FILES CHANGED");
  for (size_t i = 0; i < changed.size() && i < 5; ++i) std::printf("    changed: %s\n", changed[i].c_str());
  std::fflush(stdout);
  if (!std::getenv("KEEP")) fs::remove_all(root);
  else std::printf("  kept %s\n", root.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10'000};
  if (std::getenv("LARGE")) sizes.push_back(50'000);
  if (argc > 1) sizes.clear();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  for (int entries : sizes) runSize(entries);
  return 0;
}
