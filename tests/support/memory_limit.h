// Running a piece of work under a limit of the address space, to show that its memory stays in
// proportion to its input rather than growing with the input's square.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvane::testing {

// AddressSanitizer reserves terabytes of shadow memory up front: no address-space limit can
// work under it, and tests of this kind skip themselves there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitWorks = false;
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Runs `body` in a forked child whose address space may grow by at most `allowance` bytes over
// what it holds when forked; true when the body returned. An allocation past the limit fails
// (std::bad_alloc, or a crash) and the child then ends otherwise; so does a body that throws.
bool runsWithinAddressSpace(size_t allowance, const std::function<void()>& body);

// The bridge executable as runBridge() runs it, its address space limited to `addressSpace`
// bytes (none for 0) and its run to `seconds` (then killed: status 124, or -1 when it did not exit).
ProcessResult runBridgeWithin(size_t addressSpace, int seconds, const std::string& vault, const std::string& request,
                              const std::vector<std::string>& extraEnvironment = {});

}  // namespace quorvane::testing
