// Values handed to releaseApart are let go on the release thread, never on the caller's, and
// each exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/common/release_apart.h"

namespace quorvane {
namespace {

// Tells on which thread it ended; a moved-from one tells nothing.
struct Witness {
  std::shared_ptr<std::promise<std::thread::id>> ended;
  explicit Witness(std::shared_ptr<std::promise<std::thread::id>> promise) : ended(std::move(promise)) {}
  Witness(Witness&&) = default;
  ~Witness() {
    if (ended) ended->set_value(std::this_thread::get_id());
  }
};

TEST(ReleaseApart, ValuesEndOnTheReleaseThreadOnceEach) {
  auto first = std::make_shared<std::promise<std::thread::id>>();
  auto second = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> firstEnded = first->get_future();
  std::future<std::thread::id> secondEnded = second->get_future();
  std::map<std::string, std::string> large;
  for (int i = 0; i < 1000; ++i) large.emplace(std::to_string(i), std::string(100, 'x'));
  {
    Witness a(std::move(first));
    Witness b(std::move(second));
    // Two calls, the second holding a large map beside its witness: queued in order.
    releaseApart(std::move(a));
    releaseApart(std::move(large), std::move(b));
    // A second end of the same value would set a promise twice and throw on that thread.
  }
  const std::thread::id releaser = firstEnded.get();
  EXPECT_NE(releaser, std::this_thread::get_id());
  EXPECT_EQ(secondEnded.get(), releaser);
}

// Waiting returns only once every value handed over before it has ended, however slow its end:
// a phase that waits must find their memory already freed.
TEST(ReleaseApart, WaitingReturnsOnceEverythingHandedOverHasEnded) {
  struct Slow {
    std::shared_ptr<std::atomic<int>> ended;
    explicit Slow(std::shared_ptr<std::atomic<int>> count) : ended(std::move(count)) {}
    Slow(Slow&&) = default;
    ~Slow() {
      if (!ended) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++*ended;
    }
  };
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i) releaseApart(Slow(ended));
  waitForReleases();
  EXPECT_EQ(*ended, 3);
  // With nothing queued, it returns at once.
  waitForReleases();
}

}  // namespace
}  // namespace quorvane
