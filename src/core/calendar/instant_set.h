// How calendar computations exchange instants: sets compared for exact equality, and half-open
// windows (lower bound included, upper bound excluded).
#pragma once

#include <functional>
#include <unordered_set>

#include "core/common/date.h"

namespace quorvane {

struct DateHash {
  size_t operator()(Date date) const noexcept { return std::hash<double>()(date.secondsSince1970); }
};
using InstantSet = std::unordered_set<Date, DateHash>;

struct TimeWindow {
  Date lower;
  Date upper;

  bool contains(Date instant) const { return lower <= instant && instant < upper; }
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

}  // namespace quorvane
