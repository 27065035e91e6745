// Runs a program with arguments and standard input, and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::vector<std::string>& extraEnvironment = {});

// The bridge executable under test, with a vault folder and a device identifier.
ProcessResult runBridge(const std::string& vault, const std::string& request, const std::string& device = "test-device");

}  // namespace quorvane::testing
