// Cancellation of the current task: a token that whoever started a piece of work can trigger,
// bound to the thread doing the work, and the one error that long loops throw when they find it
// triggered. Loops check it between steps, never in the middle of a write.
#pragma once

#include <atomic>
#include <memory>

#include "core/common/error.h"

namespace quorvane {

// The one cancellation error; its plain description is "cancelled".
class CancellationError : public Error {
 public:
  CancellationError() : Error("cancelled") {}
};

// Shared by copies: cancelling one copy cancels them all. Safe to use from any thread.
class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool isCancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Binds a token to the calling thread for the life of the scope, making it the current task's
// token; scopes nest, the innermost wins, and the previous binding comes back at the end.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const CancellationToken* previous_;
  CancellationToken token_;
};

// Whether the current thread's task was cancelled; false when no token is bound.
bool isCurrentTaskCancelled();

// Throws CancellationError when the current task was cancelled.
void checkCancellation();

}  // namespace quorvane
