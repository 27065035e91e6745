#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/common/worker_pool.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Counts how many tasks run at once and remembers the highest figure.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    const int value = ++now;
    int seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
  }
  void leave() { --now; }
};

TEST(WorkerPool, NeverRunsMoreThanItsWidthAndNeverMoreThanSix) {
  const std::pair<size_t, int> cases[] = {{0, 1}, {1, 1}, {3, 3}, {6, 6}, {50, 6}};
  for (const auto& [width, expected] : cases) {
    SCOPED_TRACE(width);
    Concurrency concurrency;
    std::atomic<int> ran{0};
    forEachBounded(40, width, [&](size_t) {
      concurrency.enter();
      // Hold the slot until the pool has filled every slot (bounded, so a pool that never
      // fills them still ends), which makes the peak independent of the machine's load.
      const auto deadline = std::chrono::steady_clock::now() + 2s;
      while (concurrency.peak.load() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      ++ran;
      concurrency.leave();
    });
    EXPECT_EQ(ran.load(), 40);
    EXPECT_EQ(concurrency.peak.load(), expected);
  }
}

TEST(WorkerPool, ThreadsServeTaskAfterTaskInsteadOfOneEach) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  size_t mostOnOneThread = 0;
  forEachBounded(2000, 3, [&](size_t) {
    // Counts afresh on every new thread, so a thread per task would never get past one.
    static thread_local size_t ranHere = 0;
    ++ranHere;
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    mostOnOneThread = std::max(mostOnOneThread, ranHere);
  });
  EXPECT_LE(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_GE(mostOnOneThread, 2000u / 3);
}

TEST(WorkerPool, ResultsComeBackInTheOrderTasksFinish) {
  WorkerPool<int> pool(3);
  ASSERT_TRUE(pool.start([] {
    std::this_thread::sleep_for(60ms);
    return 1;
  }));
  ASSERT_TRUE(pool.start([] { return 2; }));
  EXPECT_EQ(pool.next(), 2);
  EXPECT_EQ(pool.next(), 1);
  EXPECT_EQ(pool.next(), std::nullopt);
}

TEST(WorkerPool, StartingBeyondTheWidthIsAProgrammingError) {
  WorkerPool<int> pool(1);
  std::atomic<bool> release{false};
  ASSERT_TRUE(pool.start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 0;
  }));
  EXPECT_FALSE(pool.canStart());
  EXPECT_THROW(pool.start([] { return 1; }), std::logic_error);
  release = true;
  EXPECT_EQ(pool.next(), 0);
}

TEST(WorkerPool, FirstFailureStopsHandingOutWorkWaitsForTheOthersAndIsRethrown) {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> slowSawCancellation{false};
  WorkerPool<int>* poolPointer = nullptr;
  try {
    WorkerPool<int> pool(4);
    poolPointer = &pool;
    // A slow task that is still running when the failure lands: it must be joined before the
    // error comes out, and it sees the token raised.
    pool.start([&] {
      ++started;
      for (int i = 0; i < 500 && !poolPointer->token().isCancelled(); ++i) std::this_thread::sleep_for(1ms);
      slowSawCancellation = poolPointer->token().isCancelled();
      ++finished;
      return 0;
    });
    pool.start([&] {
      ++started;
      // Fails only once every task is running, however late a busy machine starts the last
      // thread: what is shown is that those running are all joined, not how fast threads start.
      for (int i = 0; i < 10'000 && started.load() < 3; ++i) std::this_thread::sleep_for(1ms);
      ++finished;
      throw std::runtime_error("first");
      return 0;
    });
    pool.start([&] {
      ++started;
      std::this_thread::sleep_for(40ms);
      ++finished;
      throw std::runtime_error("second");
      return 0;
    });
    while (pool.next()) {
    }
    FAIL() << "no failure came out";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(finished.load(), 3);  // every thread was joined before the rethrow
  EXPECT_TRUE(slowSawCancellation.load());
}

TEST(WorkerPool, AfterAFailureNothingStartsAndTheFailureKeepsComingBack) {
  WorkerPool<int> pool(2);
  pool.start([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(pool.next(), std::runtime_error);
  EXPECT_FALSE(pool.canStart());
  EXPECT_FALSE(pool.start([] { return 1; }));
  EXPECT_THROW(pool.next(), std::runtime_error);
}

TEST(WorkerPool, ForEachStopsHandingOutIndicesAfterAFailure) {
  std::mutex mutex;
  std::set<size_t> seen;
  EXPECT_THROW(forEachBounded(1000, 2,
                              [&](size_t index) {
                                {
                                  std::lock_guard lock(mutex);
                                  seen.insert(index);
                                }
                                if (index == 3) throw std::invalid_argument("index 3");
                                std::this_thread::sleep_for(1ms);
                              }),
               std::invalid_argument);
  // Indices are handed out in order; after index 3 fails at most the one in the other slot and
  // none of the hundreds left may start.
  EXPECT_TRUE(seen.count(3));
  EXPECT_LE(*seen.rbegin(), 5u);
}

TEST(WorkerPool, DestroyingAPoolJoinsItsThreads) {
  std::atomic<bool> done{false};
  {
    WorkerPool<int> pool(1);
    pool.start([&] {
      std::this_thread::sleep_for(30ms);
      done = true;
      return 0;
    });
  }
  EXPECT_TRUE(done.load());
}

TEST(WorkerPool, NoTaskMeansNothingToWaitFor) {
  WorkerPool<int> pool(6);
  EXPECT_EQ(pool.next(), std::nullopt);
  forEachBounded(0, 6, [](size_t) { FAIL(); });
}

}  // namespace
}  // namespace quorvane
