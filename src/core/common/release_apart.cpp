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

  // Until nothing is queued or being let go.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queued_.empty() && !releasing_; });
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
      releasing_ = true;
      // Freed outside the lock, so that queueing never waits for a release.
      lock.unlock();
      next.reset();
      lock.lock();
      releasing_ = false;
      if (queued_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool releasing_ = false;
  std::deque<std::shared_ptr<void>> queued_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is made
};

ReleaseThread& releaseThread() {
  static ReleaseThread thread;
  return thread;
}

}  // namespace

void queueRelease(std::shared_ptr<void> values) { releaseThread().queue(std::move(values)); }

}  // namespace quorvane::detail

namespace quorvane {

void waitForReleases() { detail::releaseThread().wait(); }

}  // namespace quorvane
