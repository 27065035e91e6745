// What one request costs before it does any work: a request on an empty vault against
// spawning a trivial executable, so the ratio shows what start-up adds to the bare process.
// The best of several rounds of each, alternated, and the page faults of one run of each.
//
// Usage: bench_startup [runs=200] [executable, to compare another build]
#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program with the given standard input and waits for it; the output is discarded.
void run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2];
  if (::pipe(in) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status;
  ::waitpid(pid, &status, 0);
}

template <class F>
double secondsPerRun(int runs, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string executable = argc > 2 ? argv[2] : QV_BRIDGE_EXECUTABLE;
  char pattern[] = "/tmp/quorvane-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string vault = (dir / "vault").string();
  const std::string request = R"({"action":"list"})";
  run({executable, vault, "bench"}, request);  // the first request creates the vault

  // Minor page faults per run, from what the finished children used.
  const auto faultsPerRun = [&](const auto& f) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    for (int i = 0; i < runs; ++i) f();
    getrusage(RUSAGE_CHILDREN, &after);
    return static_cast<double>(after.ru_minflt - before.ru_minflt) / runs;
  };
  const auto trivial = [] { run({"/bin/true"}, ""); };
  const auto bridgeRun = [&] { run({executable, vault, "bench"}, request); };
  double floor = 1e9;
  double bridge = 1e9;
  for (int round = 0; round < 5; ++round) {
    floor = std::min(floor, secondsPerRun(runs, trivial));
    bridge = std::min(bridge, secondsPerRun(runs, bridgeRun));
  }
  std::printf("trivial executable   %8.1f µs per run, %6.1f page faults\n", floor * 1e6, faultsPerRun(trivial));
  std::printf("request, empty vault %8.1f µs per run, %6.1f page faults\n", bridge * 1e6, faultsPerRun(bridgeRun));
  std::printf("ratio                %8.2f (goal 2)\n", bridge / floor);
  std::filesystem::remove_all(dir);
  return 0;
}
