// WorkerPool: runs blocking tasks on their own threads with a hard bound on how many are in
// flight, for the places that fan work out to a server (folder listings, downloads).
//
// The owner drives it: it starts a task when `canStart()` says a slot is free and collects
// finished tasks one at a time with `next()`, in the order they finish. The first failure
// wins: once a task has failed, no task starts any more, the pool's token is cancelled so that
// tasks which look at it can stop early, every thread still running is joined, and `next()`
// rethrows that first failure; later failures are discarded. Each task runs with the pool's
// token as its current task's token, so checkCancellation() inside a task sees it. The destructor joins whatever is
// still running, so no thread ever outlives the pool.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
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
    joinAll();
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t width() const { return width_; }
  size_t inFlight() const { return threads_.size(); }

  // Raised when a task failed or the pool is being torn down; tasks may check it.
  const CancellationToken& token() const { return token_; }

  // A slot is free and no task has failed yet.
  bool canStart() const {
    std::lock_guard lock(mutex_);
    return !failure_ && threads_.size() < width_;
  }

  // Starts `task` on a thread of its own and answers true. Answers false, starting nothing,
  // once a task has failed (a failure may land between canStart() and this call; next() then
  // reports it). std::logic_error when every slot is taken, which only the owner can cause.
  bool start(std::function<Result()> task) {
    {
      std::lock_guard lock(mutex_);
      if (failure_) return false;
      if (threads_.size() >= width_) throw std::logic_error("WorkerPool: no free slot");
    }
    const size_t id = nextID_++;
    threads_.emplace(id, std::thread([this, id, task = std::move(task)]() mutable {
      std::optional<Result> value;
      std::exception_ptr error;
      try {
        CancellationScope scope(token_);
        value.emplace(task());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (error && !failure_) {
        failure_ = error;
        token_.cancel();
      }
      finished_.push_back(Finished{id, std::move(value)});
      changed_.notify_all();
    }));
    return true;
  }

  // Waits for the next task to finish and returns its result; nothing when no task is in
  // flight. After a failure, joins every thread and rethrows the first failure (and keeps
  // rethrowing it on later calls).
  std::optional<Result> next() {
    if (threads_.empty()) {
      rethrowFailure();
      return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !finished_.empty(); });
    Finished done = std::move(finished_.front());
    finished_.pop_front();
    const bool failed = failure_ != nullptr;
    lock.unlock();
    join(done.id);
    if (failed) {
      joinAll();
      rethrowFailure();
    }
    return std::move(done.value);
  }

 private:
  struct Finished {
    size_t id;
    std::optional<Result> value;
  };

  void join(size_t id) {
    auto it = threads_.find(id);
    if (it == threads_.end()) return;
    it->second.join();
    threads_.erase(it);
  }

  void joinAll() {
    for (auto& [id, thread] : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    finished_.clear();
  }

  void rethrowFailure() {
    std::exception_ptr failure;
    {
      std::lock_guard lock(mutex_);
      failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
  }

  const size_t width_;
  CancellationToken token_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<size_t, std::thread> threads_;  // touched only by the owner's thread
  std::deque<Finished> finished_;          // guarded by mutex_
  std::exception_ptr failure_;             // guarded by mutex_
  size_t nextID_ = 0;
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
