// The whole life of the process: lock the vault, read one request, answer it, exit.
#pragma once

namespace quorvane {

struct Bridge {
  // Returns the exit status: 0 after a reply was written to standard output, 1 after an error
  // line was written to standard error.
  static int main(int argc, const char* const* argv);
};

}  // namespace quorvane
