// What one request costs before it does any work: a request on an empty vault against
// spawning a trivial executable, so the ratio shows what start-up adds to the bare process.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
  char pattern[] = "/tmp/quorvane-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const std::string vault = (dir / "vault").string();
  const std::string request = R"({"action":"list"})";
  run({QV_BRIDGE_EXECUTABLE, vault, "bench"}, request);  // the first request creates the vault

  const double floor = secondsPerRun(runs, [] { run({"/bin/true"}, ""); });
  const double bridge = secondsPerRun(runs, [&] { run({QV_BRIDGE_EXECUTABLE, vault, "bench"}, request); });
  std::printf("trivial executable   %8.1f µs per run\n", floor * 1e6);
  std::printf("request, empty vault %8.1f µs per run\n", bridge * 1e6);
  std::printf("ratio                %8.2f\n", bridge / floor);
  std::filesystem::remove_all(dir);
  return 0;
}
