// A bounded fan-out of independent reads.
#include "core/common/parallel_reads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/cancellation.h"

namespace quorvane {

namespace {

// Enough to overlap file-system waits and decoding, few enough not to crowd a small machine.
constexpr size_t kMaximumThreads = 8;
// Below this, starting threads costs more than it saves.
constexpr size_t kMinimumPerThread = 64;

}  // namespace

void forEachInParallel(size_t count, const std::function<void(size_t index)>& task) {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t threads = std::min({kMaximumThreads, hardware, std::max<size_t>(1, count / kMinimumPerThread)});
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  std::exception_ptr failure;

  auto work = [&](bool watchesCancellation) {
    for (;;) {
      if (stop.load()) return;
      if (watchesCancellation && isCurrentTaskCancelled()) {
        stop.store(true);
        return;
      }
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index);
      } catch (...) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (!failure) failure = std::current_exception();
        stop.store(true);
        return;
      }
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work, false);
  } catch (...) {
    stop.store(true);
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  work(true);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  checkCancellation();
}

}  // namespace quorvane
