// CancellationToken: a flag that one party raises and long-running work checks at the points
// where stopping is safe. Nothing is interrupted: an exchange already under way runs to its end.
#pragma once

#include <atomic>

namespace quorvane {

class CancellationToken {
 public:
  CancellationToken() = default;
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace quorvane
