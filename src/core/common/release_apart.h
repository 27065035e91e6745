// Letting go of large values on a thread of their own. A pass over a whole vault ends holding
// maps of hundreds of thousands of small nodes that nothing reads any more; freeing them one by
// one on the thread that answers the request delays the answer by tens of milliseconds, which a
// thread of the process spends instead while the request goes on.
#pragma once

#include <memory>
#include <tuple>
#include <type_traits>

namespace quorvane {

namespace detail {
// Queues `values` for the release thread, which is started on first use and, at the end of the
// process, lets go of everything still queued before it ends.
void queueRelease(std::shared_ptr<void> values);
}  // namespace detail

// Takes the values (moved in) and frees them later, on the release thread. Only for values that
// own all they hold: nothing they refer to may end before them.
template <class... Values>
void releaseApart(Values&&... values) {
  static_assert((!std::is_lvalue_reference_v<Values> && ...), "values are moved in");
  detail::queueRelease(std::make_shared<std::tuple<std::decay_t<Values>...>>(std::move(values)...));
}

// Returns once everything handed over so far has been let go: for a phase about to allocate as
// much as the values freed, which the allocator can only give back once they are.
void waitForReleases();

}  // namespace quorvane
