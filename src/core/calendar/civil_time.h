// The integer arithmetic on wall-clock times that recurrence stepping needs beyond day counts
// (core/common/civil_date.h): weekdays and seconds of a wall clock read as if it were UTC.
#pragma once

#include <cstdint>

#include "core/common/civil_date.h"

namespace quorvane::civil {

// 1 for Sunday through 7 for Saturday, the numbering of recurrence weekday codes.
constexpr int weekday(int64_t days) {
  const int64_t fromThursday = days % 7;  // 1970-01-01 was a Thursday (5)
  return static_cast<int>((fromThursday + 7 + 4) % 7) + 1;
}

// Seconds since 1970-01-01T00:00 as if the wall clock were UTC.
inline int64_t localSeconds(const CivilDateTime& time) {
  return daysFromCivil(time.year, time.month, time.day) * secondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

// The inverse of localSeconds, the second rounded toward the past.
CivilDateTime civilFromLocalSeconds(int64_t seconds);

}  // namespace quorvane::civil
