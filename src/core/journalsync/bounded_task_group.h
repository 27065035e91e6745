// forEachConcurrently: a bounded task group over the shared worker pool, for fan-outs whose
// results must come back to the caller's thread (the note downloads of a synchronisation).
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "core/common/cancellation.h"
#include "core/common/worker_pool.h"

namespace quorvane {

// Runs `operation` on every item with at most `width` in flight (below 1 counts as 1; the pool
// never exceeds kMaxTasksInFlight), starting them in item order, and hands each item with its
// result to `handle` on the calling thread, one at a time, in the order they finish. Cancellation
// of the calling task is checked before the first start and after each handled result.
//
// The first failure wins: an operation's error, `handle`'s error or CancellationError stops
// every start, raises the pool's token for the operations still running, waits for them and is
// rethrown; results finished after it are never handled.
template <class T, class R>
void forEachConcurrently(const std::vector<T>& items, int width, const std::function<R(const T&)>& operation,
                         const std::function<void(const T&, R)>& handle) {
  checkCancellation();
  WorkerPool<std::pair<size_t, R>> pool(static_cast<size_t>(width < 1 ? 1 : width));
  size_t next = 0;
  while (true) {
    while (next < items.size() && pool.canStart()) {
      const size_t index = next++;
      pool.start([&operation, &items, index] { return std::pair<size_t, R>(index, operation(items[index])); });
    }
    std::optional<std::pair<size_t, R>> done = pool.next();
    if (!done) return;
    handle(items[done->first], std::move(done->second));
    checkCancellation();
  }
}

}  // namespace quorvane
