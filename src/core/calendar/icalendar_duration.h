// ICalendarDuration: an iCalendar DURATION value (weeks, days, hours, minutes, seconds) in seconds.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

struct ICalendarDuration {
  double seconds = 0;  // negative for a negative duration

  // "PT1H30M", "-P1D", "P1W2D"… any letter case; nothing for month or year durations, fractions,
  // a number without designator or a designator without number.
  static std::optional<ICalendarDuration> parse(std::string_view text);

  friend bool operator==(const ICalendarDuration&, const ICalendarDuration&) = default;
};

}  // namespace quorvane
