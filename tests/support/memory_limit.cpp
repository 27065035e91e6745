/*
 * Runs work under an address-space limit, either a function in a forked child or the bridge
 * executable started through prlimit. Both put the limit on another process, so the test process
 * keeps its own memory unrestricted.
 */
#include "support/memory_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace quorvane::testing {

bool runsWithinAddressSpace(size_t allowance, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // RLIMIT_AS counts the whole address space, so the present size is added to the allowance.
    // With 5000 pages of 4096 bytes, the base is 20480000 bytes.
    const auto now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{now + allowance, now + allowance};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      body();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessResult runBridgeWithin(size_t addressSpace, int seconds, const std::string& vault, const std::string& request,
                              const std::vector<std::string>& extraEnvironment) {
  // timeout is the outer program, so the limit set by prlimit applies to the bridge and not to the
  // timer.
  return runProcess("/usr/bin/timeout",
                    {"--kill-after=5", std::to_string(seconds), "/usr/bin/prlimit", "--as=" + (addressSpace > 0 ? std::to_string(addressSpace) : std::string("unlimited")),
                     "--", QV_BRIDGE_EXECUTABLE, vault, "test-device"},
                    request, extraEnvironment);
}

}  // namespace quorvane::testing
