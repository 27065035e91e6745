/*
 * Builds the text that identifies an occurrence, which the day layout and the series code also use
 * to order equal starts.
 */
#include "core/agenda/calendar_occurrence.h"

#include <cmath>

namespace quorvane {

std::string CalendarOccurrence::id() const {
  std::string result;
  if (accountID) result = accountID->upperString() + ":" + path + ":";
  result += object.uid().value_or(path);
  if (start) {
    const double seconds = std::trunc(start->secondsSince1970);
    result += "@";
    // The range is checked before the cast, because converting NaN, infinity or a too large double
    // to int64_t is undefined behaviour; such starts yield "@0".
    result += std::isfinite(seconds) && std::fabs(seconds) < 9e18 ? std::to_string(static_cast<int64_t>(seconds)) : "0";
  }
  return result;
}

}  // namespace quorvane
