// JournalDraftAccess: a guard shared by everything that works on drafts for one editing session.
// It runs their work one piece at a time and, once revoked, refuses every later piece with the
// cancellation error, so work queued by a closed editor never writes a draft after it closed.
#pragma once

#include <mutex>

#include "core/common/cancellation.h"

namespace quorvane {

class JournalDraftAccess {
 public:
  JournalDraftAccess() = default;
  JournalDraftAccess(const JournalDraftAccess&) = delete;
  JournalDraftAccess& operator=(const JournalDraftAccess&) = delete;

  // Runs `body` under the guard's lock and returns its result or passes its error on; once
  // revoked, throws CancellationError without running it. Not recursive: `body` must not call
  // back into the same guard.
  template <class Body>
  auto perform(Body&& body) -> decltype(body()) {
    std::lock_guard lock(mutex_);
    if (!active_) throw CancellationError();
    return body();
  }

  // Waits for a running body, then refuses every later one, for good.
  void revoke() {
    std::lock_guard lock(mutex_);
    active_ = false;
  }

 private:
  std::mutex mutex_;
  bool active_ = true;
};

}  // namespace quorvane
