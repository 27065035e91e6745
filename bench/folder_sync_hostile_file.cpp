// "folder-sync" through the executable with a huge sparse file named like a memo's metadata in
// the shared folder (2 GB by default, as another device or a damaged disk could leave it): the
// run's peak resident memory and time, against the goal of staying under 100 MB whatever the
// folder holds. The file costs the disk nothing; a run that read it whole would hold its size.
//
// Usage: bench_folder_sync_hostile_file [gigabytes=2]   (KEEP=1 keeps the files)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  int status = -1;
  long peakKilobytes = 0;
  double seconds = 0;
};

// The bridge on `vault` with `body` on its standard input (from a file), its peak resident memory
// as the kernel counted it.
Run request(const fs::path& vault, const fs::path& work, const std::string& body) {
  const fs::path input = work / "request.json";
  std::ofstream(input) << body;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (work / "reply.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = QV_BRIDGE_EXECUTABLE, vaultArgument = vault.string(), device = "bench";
  char* argv[] = {program.data(), vaultArgument.data(), device.data(), nullptr};
  const auto start = Clock::now();
  pid_t child = 0;
  Run run;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const long gigabytes = argc > 1 ? std::atol(argv[1]) : 2;
  char pattern[] = "/tmp/bench-hostile-file-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path vault = root / "vault", folder = root / "Partage";
  std::ofstream(root / "capture.m4a") << "fake recording";
  const std::string sync = R"({"action":"network","network":{"action":"folder-sync","folder":")" + folder.string() +
                           R"(","storage":")" + (root / "Données").string() + R"("}})";

  request(vault, root, R"({"action":"ingest","path":")" + (root / "capture.m4a").string() +
                           R"(","durationMs":1500,"title":"Réunion"})");
  const Run first = request(vault, root, sync);

  const fs::path planted = folder / "memos" / "2026" / "12" / "20261217T000000Z-01MA390SHT9K0KZAW0H7K8AHZS.json";
  fs::create_directories(planted.parent_path());
  std::ofstream(planted) << "{";
  fs::resize_file(planted, static_cast<uintmax_t>(gigabytes) << 30);
  const Run hostile = request(vault, root, sync);

  std::printf("ordinary first run: %.1f MB peak, %.2f s (exit %d)\n", first.peakKilobytes / 1024.0, first.seconds, first.status);
  std::printf("run with a %ld GB metadata file: %.1f MB peak, %.2f s (exit %d)\n", gigabytes,
              hostile.peakKilobytes / 1024.0, hostile.seconds, hostile.status);
  std::printf("goal: under 100 MB: %s\n", hostile.status == 0 && hostile.peakKilobytes < 100 * 1024 ? "met" : "MISSED");
  if (!std::getenv("KEEP")) fs::remove_all(root);
  return 0;
}
