/*
 * Keeps a per-thread pointer to the innermost scope's token, which the checks read. Each scope
 * restores the pointer it found, so scopes must end in reverse order on their own thread.
 */
#include "core/common/cancellation.h"

namespace quorvane {
namespace {
thread_local const CancellationToken* currentToken = nullptr;
}  // namespace

CancellationScope::CancellationScope(CancellationToken token) : previous_(currentToken), token_(std::move(token)) {
  currentToken = &token_;
}

CancellationScope::~CancellationScope() { currentToken = previous_; }

bool isCurrentTaskCancelled() { return currentToken != nullptr && currentToken->isCancelled(); }

void checkCancellation() {
  if (isCurrentTaskCancelled()) throw CancellationError();
}

}  // namespace quorvane
