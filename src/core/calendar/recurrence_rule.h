// RecurrenceRule: the reading of an RRULE value, cut down to what the expansion can honour
// (DAILY, WEEKLY, MONTHLY, YEARLY with INTERVAL, COUNT, UNTIL, BYDAY codes with or without an
// ordinal, BYMONTHDAY, BYMONTH and WKST=MO). Anything else is kept as a flag, never silently
// dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/calendar/icalendar_date.h"

namespace quorvane {

struct RecurrenceRule {
  enum class Frequency { daily, weekly, monthly, yearly };

  // A BYDAY item with an ordinal: the second Monday ({2, 2}), the last Friday ({-1, 6}).
  struct NthWeekday {
    int ordinal = 0;  // ±1 … ±53
    int code = 0;     // 1 Sunday … 7 Saturday
    friend bool operator==(const NthWeekday&, const NthWeekday&) = default;
  };

  Frequency frequency = Frequency::daily;
  int64_t interval = 1;         // at least 1
  std::optional<int64_t> count;  // as read; absent when missing or not an integer
  std::optional<ICalendarDate> until;
  std::vector<int> weekdays;            // BYDAY codes without ordinal, 1 Sunday … 7 Saturday, as written
  std::vector<NthWeekday> nthWeekdays;  // BYDAY codes with an ordinal, as written
  std::vector<int64_t> monthDays;
  std::vector<int64_t> months;
  bool isBeyondUs = false;  // the value uses something the expansion cannot honour

  // The raw RRULE value (not unescaped). Nothing without a FREQ of the four frequencies; every
  // other departure from the subset sets isBeyondUs. Never throws.
  static std::optional<RecurrenceRule> parse(std::string_view value);

  // True when the value's FREQ is HOURLY, MINUTELY or SECONDLY: a series the agenda cannot step
  // but must not pass off as a single event.
  static bool hasSubDailyFrequency(std::string_view value);

  friend bool operator==(const RecurrenceRule&, const RecurrenceRule&) = default;
};

std::optional<RecurrenceRule::Frequency> recurrenceFrequency(std::string_view rawValue);
const char* rawValue(RecurrenceRule::Frequency frequency);

}  // namespace quorvane
