#include "core/common/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane {
namespace {

TEST(Cancellation, TokenBoundToTheThreadStopsChecksAndScopesNest) {
  EXPECT_NO_THROW(checkCancellation());  // no token bound
  CancellationToken outer;
  CancellationScope outerScope(outer);
  EXPECT_NO_THROW(checkCancellation());
  {
    CancellationToken inner;
    CancellationScope innerScope(inner);
    CancellationToken copy = inner;
    copy.cancel();  // copies share the flag
    EXPECT_THROW(checkCancellation(), CancellationError);
    // Another thread has no token bound: the cancellation is this task's alone.
    bool otherCancelled = true;
    std::thread([&] { otherCancelled = isCurrentTaskCancelled(); }).join();
    EXPECT_FALSE(otherCancelled);
  }
  EXPECT_FALSE(isCurrentTaskCancelled());  // the outer binding is back
  outer.cancel();
  EXPECT_THROW(checkCancellation(), CancellationError);
}

}  // namespace
}  // namespace quorvane
