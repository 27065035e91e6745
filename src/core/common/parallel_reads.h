// Runs independent reads (store folders, revision headers, note files) on a few threads.
// Each index is handled exactly once; the calling thread takes part and is the one that watches
// the current task's cancellation, which the other threads then honour before each index. Every
// thread is joined before the call returns; the first exception escaping a task is rethrown
// (tasks catch what they mean to skip themselves).
#pragma once

#include <cstddef>
#include <functional>

namespace quorvane {

void forEachInParallel(size_t count, const std::function<void(size_t index)>& task);

}  // namespace quorvane
