// WorkerPool: runs blocking tasks on a small fixed set of threads with a hard bound on how many
// are in flight, for the places that fan work out to a server (folder listings, downloads).
//
// The owner drives it: it starts a task when `canStart()` says a slot is free and collects
// finished tasks one at a time with `next()`, in the order they finish. The first failure
// wins: once a task has failed, no task starts any more, the pool's token is cancelled so that
// tasks which look at it can stop early, every task still running is waited for, and `next()`
// rethrows that first failure; later failures are discarded. Each task runs with the pool's
// token as its current task's token, so checkCancellation() inside a task sees it.
//
// A thread is started only when a task finds every existing one busy, and it then serves task
// after task: a fan-out over thousands of small items costs `width` thread starts, not one per
// item. The destructor stops and joins them, so no thread ever outlives the pool.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/cancellation.h"

namespace quorvane {

// No caller may keep more than this many transfers in flight against one server.
inline constexpr size_t kMaxTasksInFlight = 6;

template <class Result>
class WorkerPool {
 public:
  // `width` is clamped to 1 … kMaxTasksInFlight.
  explicit WorkerPool(size_t width) : width_(std::clamp<size_t>(width, 1, kMaxTasksInFlight)) {}

  ~WorkerPool() {
    token_.cancel();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t width() const { return width_; }
  // Tasks started and not yet collected by next().
  size_t inFlight() const { return inFlight_; }

  // Raised when a task failed or the pool is being torn down; tasks may check it.
  const CancellationToken& token() const { return token_; }

  // A slot is free and no task has failed yet.
  bool canStart() const {
    std::lock_guard lock(mutex_);
    return !failure_ && inFlight_ < width_;
  }

  // Hands `task` to a thread of the pool and answers true. Answers false, starting nothing,
  // once a task has failed (a failure may land between canStart() and this call; next() then
  // reports it). std::logic_error when every slot is taken, which only the owner can cause.
  bool start(std::function<Result()> task) {
    {
      std::lock_guard lock(mutex_);
      if (failure_) return false;
      if (inFlight_ >= width_) throw std::logic_error("WorkerPool: no free slot");
      queued_.push_back(std::move(task));
      ++inFlight_;
    }
    // Tasks in flight never exceed the width, so neither do the threads.
    if (threads_.size() < inFlight_) threads_.emplace_back([this] { serve(); });
    work_.notify_one();
    return true;
  }

  // Waits for the next task to finish and returns its result; nothing when no task is in
  // flight. After a failure, waits for every task still running and rethrows the first failure
  // (and keeps rethrowing it on later calls).
  std::optional<Result> next() {
    std::unique_lock lock(mutex_);
    if (inFlight_ == 0) {
      if (failure_) std::rethrow_exception(failure_);
      return std::nullopt;
    }
    done_.wait(lock, [&] { return !finished_.empty(); });
    std::optional<Result> value = std::move(finished_.front());
    finished_.pop_front();
    --inFlight_;
    if (failure_) {
      done_.wait(lock, [&] { return finished_.size() == inFlight_; });
      finished_.clear();
      inFlight_ = 0;
      std::rethrow_exception(failure_);
    }
    return value;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      // Started tasks run even when the pool is being torn down (with its token raised).
      if (queued_.empty()) return;
      std::function<Result()> task = std::move(queued_.front());
      queued_.pop_front();
      std::optional<Result> value;
      // A task still queued when another failed never starts.
      if (!failure_) {
        lock.unlock();
        std::exception_ptr error;
        try {
          CancellationScope scope(token_);
          value.emplace(task());
        } catch (...) {
          error = std::current_exception();
        }
        task = nullptr;  // whatever the task holds is released on this thread, before its result is seen
        lock.lock();
        if (error && !failure_) {
          failure_ = error;
          token_.cancel();
        }
      }
      finished_.push_back(std::move(value));
      done_.notify_all();
    }
  }

  const size_t width_;
  CancellationToken token_;
  mutable std::mutex mutex_;
  std::condition_variable work_;             // a task was queued, or the pool is stopping
  std::condition_variable done_;             // a task finished
  std::vector<std::thread> threads_;         // touched only by the owner's thread
  std::deque<std::function<Result()>> queued_;  // guarded by mutex_
  std::deque<std::optional<Result>> finished_;  // guarded by mutex_
  std::exception_ptr failure_;               // guarded by mutex_
  size_t inFlight_ = 0;                      // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

// Calls `work(i)` for every i in 0 … count − 1 with at most `width` calls in flight. Stops
// handing out indices after the first failure, waits for the calls under way and rethrows that
// failure. `work` runs on the pool's threads and must guard whatever it shares.
inline void forEachBounded(size_t count, size_t width, const std::function<void(size_t)>& work) {
  WorkerPool<bool> pool(width);
  size_t nextIndex = 0;
  while (true) {
    while (nextIndex < count && pool.canStart()) {
      const size_t index = nextIndex++;
      pool.start([&work, index] {
        work(index);
        return true;
      });
    }
    if (!pool.next()) return;
  }
}

}  // namespace quorvane
