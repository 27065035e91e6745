// The release thread behind releaseApart.
#include "core/common/release_apart.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvane::detail {

namespace {

class ReleaseThread {
 public:
  ReleaseThread() : thread_([this] { run(); }) {}
  // At the end of the process: whatever is still queued is let go first, so that nothing handed
  // over is left behind for a leak checker, and no value outlives the thread.
  ~ReleaseThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void queue(std::shared_ptr<void> values) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(std::move(values));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::shared_ptr<void> next = std::move(queued_.front());
      queued_.pop_front();
      // Freed outside the lock, so that queueing never waits for a release.
      lock.unlock();
      next.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<void>> queued_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is made
};

}  // namespace

void queueRelease(std::shared_ptr<void> values) {
  static ReleaseThread thread;
  thread.queue(std::move(values));
}

}  // namespace quorvane::detail
