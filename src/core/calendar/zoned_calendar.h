// The Gregorian calendar in one time zone with a first weekday: adding calendar units that keep
// the wall-clock time, whole units between instants, and the day, week, month or year that
// contains an instant. Days are wall-clock days, 23 or 25 hours long across a daylight-saving
// change, never 86,400 seconds.
#pragma once

#include <cstdint>
#include <optional>

#include "core/calendar/time_zone.h"

namespace quorvane {

enum class CalendarUnit { day, week, month, year };

class ZonedCalendar {
 public:
  // `firstWeekday` 1 (Sunday) through 7 (Saturday); weeks of recurrence rules start on Monday (2).
  explicit ZonedCalendar(TimeZone zone, int firstWeekday = 1) : zone_(std::move(zone)), firstWeekday_(firstWeekday) {}

  const TimeZone& timeZone() const { return zone_; }
  int firstWeekday() const { return firstWeekday_; }

  // The instant `count` units later (earlier when negative) at the same wall-clock time. A day
  // past the end of the target month is its last day (31 January plus one month is 28 or 29
  // February). Nothing when the result leaves the calendar's range or the count overflows.
  std::optional<Date> adding(CalendarUnit unit, int64_t count, Date instant) const;

  // The whole units from `from` to `to`, negative when `to` is earlier: the largest n for which
  // adding n units to `from` does not pass `to`.
  int64_t wholeUnits(CalendarUnit unit, Date from, Date to) const;

  // The first instant of the wall-clock day holding the instant (midnight, or the first time
  // that exists when a change to daylight-saving time skips midnight).
  Date startOfDay(Date instant) const;

  // The half-open interval of the day, week, month or year holding the instant.
  struct Interval {
    Date start;
    Date end;
    friend bool operator==(const Interval&, const Interval&) = default;
  };
  Interval interval(CalendarUnit unit, Date instant) const;

 private:
  TimeZone zone_;
  int firstWeekday_;
};

}  // namespace quorvane
