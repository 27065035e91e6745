// The bounded task group: width, start order, results handled on the caller's thread, the
// first error winning, and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/journalsync/bounded_task_group.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Records what the worker threads do. The list of starts is guarded by the mutex and the counters
// are atomic; tests read them once the group has returned.
struct Probe {
  std::mutex lock;
  std::vector<int> started;
  std::atomic<int> inFlight{0};
  std::atomic<int> peak{0};

  int run(int item, std::chrono::milliseconds pause = 5ms) {
    {
      // Held just for the push. Keeping it through the sleep would make the tasks run one by one
      // and hide the real width.
      std::lock_guard guard(lock);
      started.push_back(item);
    }
    const int now = ++inFlight;
    int seen = peak.load();
    // A failed exchange reloads `seen`, so the loop ends once the peak is at least `now`. With now
    // = 3 and another thread storing 4 meanwhile, it stops without lowering the peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(pause);
    --inFlight;
    return item * 10;
  }
};

std::vector<int> items(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(i);
  return out;
}

TEST(BoundedTaskGroup, WidthBoundsWhatRunsAndEveryResultComesBackOnTheCallingThread) {
  // Pairs of requested width and highest peak allowed: 0 is treated as 1, and 40 is held to 6.
  for (const auto& [width, peak] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {3, 3}, {6, 6}, {40, 6}}) {
    Probe probe;
    std::vector<std::pair<int, int>> handled;
    const auto caller = std::this_thread::get_id();
    forEachConcurrently<int, int>(
        items(12), width, [&](const int& item) { return probe.run(item, 20ms); },
        [&](const int& item, int result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          handled.emplace_back(item, result);
        });
    // An upper bound only, since the scheduler need not let the tasks overlap fully.
    EXPECT_LE(probe.peak.load(), peak) << "width " << width;
    ASSERT_EQ(handled.size(), 12u);
    // Results arrive in the order tasks finish, so they are sorted before comparing. The handler
    // runs on the calling thread, which is why the vector needs no lock.
    std::sort(handled.begin(), handled.end());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(handled[static_cast<size_t>(i)], std::make_pair(i, i * 10));
    // One at a time, the starts follow the order of the items.
    if (peak == 1) {
      EXPECT_EQ(probe.started, items(12)) << "width " << width;
    }
  }
}

TEST(BoundedTaskGroup, TheSeventhStartsOnlyAfterAResultWasHandled) {
  Probe probe;
  std::atomic<int> handledCount{0};
  // -1 marks an item that never started. Each task writes its own slot, so the vector needs no
  // lock.
  std::vector<int> handledBeforeStart(10, -1);
  forEachConcurrently<int, int>(
      items(10), 6,
      [&](const int& item) {
        handledBeforeStart[static_cast<size_t>(item)] = handledCount.load();
        return probe.run(item, 30ms);
      },
      [&](const int&, int) { ++handledCount; });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(handledBeforeStart[static_cast<size_t>(i)], 0);
  // With six places, item i needs i - 5 handled results before it can start: item 6 needs one,
  // item 9 needs four.
  for (int i = 6; i < 10; ++i) EXPECT_GE(handledBeforeStart[static_cast<size_t>(i)], i - 5);
}

TEST(BoundedTaskGroup, TheFirstErrorIsThrownAndNothingStartsAfterIt) {
  Probe probe;
  std::vector<int> handled;
  try {
    forEachConcurrently<int, int>(
        items(30), 3,
        [&](const int& item) {
          if (item == 4) throw std::runtime_error("item 4");
          // The others see the pool cancelled and stop early with an error of their own, which
          // must never replace the first one.
          for (int i = 0; i < 20 && !isCurrentTaskCancelled(); ++i) std::this_thread::sleep_for(2ms);
          if (isCurrentTaskCancelled()) throw std::runtime_error("later");
          return probe.run(item, 1ms);
        },
        [&](const int& item, int) { handled.push_back(item); });
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 4");
  }
  EXPECT_LT(probe.started.size(), 30u);
  // Item 4 threw instead of returning, so the handler must not see it.
  EXPECT_EQ(std::count(handled.begin(), handled.end(), 4), 0);

  // An error of the handler ends the group the same way.
  EXPECT_THROW((forEachConcurrently<int, int>(
                   items(10), 2, [&](const int& item) { return item; },
                   [&](const int& item, int) {
                     if (item == 1) throw std::logic_error("handled 1");
                   })),
               std::logic_error);
}

TEST(BoundedTaskGroup, CancellationStopsBeforeTheFirstStartAndBetweenResults) {
  CancellationToken token;
  CancellationScope scope(token);
  token.cancel();
  int ran = 0;
  EXPECT_THROW((forEachConcurrently<int, int>(
                   items(5), 2, [&](const int& item) { return ++ran, item; }, [](const int&, int) {})),
               CancellationError);
  EXPECT_EQ(ran, 0);

  CancellationToken later;
  // Opened inside the scope of the token cancelled above, and takes its place: otherwise no result
  // would be handled below.
  CancellationScope laterScope(later);
  std::atomic<int> started{0};
  int handled = 0;
  EXPECT_THROW((forEachConcurrently<int, int>(
                   items(20), 2,
                   [&](const int& item) {
                     ++started;
                     std::this_thread::sleep_for(5ms);
                     return item;
                   },
                   [&](const int&, int) {
                     // Cancels from the handler, between two results. The handler runs on the
                     // calling thread, so a plain int is enough.
                     if (++handled == 2) later.cancel();
                   })),
               CancellationError);
  EXPECT_EQ(handled, 2);
  // Two handled results plus at most two tasks in flight at width 2.
  EXPECT_LE(started.load(), 4);
}

}  // namespace
}  // namespace quorvane
