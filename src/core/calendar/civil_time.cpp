/*
 * Splits a signed count of wall-clock seconds into a date and a time of day.
 */
#include "core/calendar/civil_time.h"

namespace quorvane::civil {

CivilDateTime civilFromLocalSeconds(int64_t seconds) {
  int64_t days = seconds / secondsPerDay;
  int64_t rest = seconds % secondsPerDay;
  // Division truncates toward zero: -1 gives day 0 and rest -1, corrected here to day -1 at
  // 23:59:59.
  if (rest < 0) {
    rest += secondsPerDay;
    --days;
  }
  CivilDateTime result = civilFromDays(days);
  result.hour = static_cast<int>(rest / 3600);
  result.minute = static_cast<int>(rest / 60 % 60);
  result.second = static_cast<int>(rest % 60);
  return result;
}

}  // namespace quorvane::civil
