/*
 * Converts a dragged range into an interval with an exclusive end. Minute values are snapped
 * outwards to the grid, turned into wall-clock instants and then limited again as instants,
 * because a clock change can move or squeeze them.
 */
#include "core/agenda/calendar_selection.h"

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// The wall-clock time `minute` after midnight on the day starting at dayStart.
std::optional<Date> timeOfDay(Date dayStart, int minute, const ZonedCalendar& calendar) {
  // Only the time fields are replaced, so minute 540 means 09:00 even on a day of 23 or 25 hours,
  // which adding seconds to the day's start would miss.
  CivilDateTime time = calendar.timeZone().civil(dayStart);
  time.hour = minute / 60;
  time.minute = minute % 60;
  time.second = 0;
  return calendar.timeZone().instant(time, SkippedTimePolicy::nextExisting);
}

}  // namespace

CalendarSelection CalendarSelection::timed(Date on, double fromMinute, double toMinute, const ZonedCalendar& calendar) {
  const double low = std::min(fromMinute, toMinute), high = std::max(fromMinute, toMinute);
  // The lower value rounds down and the upper one up: 607 to 640 becomes 600 to 645. A click with
  // both at 600 gives 600 to 615, through the minimum on the end below.
  const int startMinute =
      static_cast<int>(std::clamp(std::floor(low / gridMinutes) * gridMinutes, 0.0, double(latestStartMinute)));
  const int endMinute = static_cast<int>(
      std::min(std::max(std::ceil(high / gridMinutes) * gridMinutes, double(startMinute + gridMinutes)),
               double(endOfDayMinute)));
  const Date dayStart = calendar.startOfDay(on);
  const Date nextDay = calendar.adding(CalendarUnit::day, 1, dayStart).value_or(dayStart.adding(86'400));
  Date start = timeOfDay(dayStart, startMinute, calendar).value_or(dayStart);
  start = std::min(start, nextDay.adding(-shortestSeconds));
  // Minute 1440 would give hour 24, so the end of the day is taken from the next day's start.
  Date end = endMinute == endOfDayMinute ? nextDay : timeOfDay(dayStart, endMinute, calendar).value_or(dayStart);
  // The start was already held 15 minutes before the next day, so raising the end to the minimum
  // length still fits within the day.
  end = std::min(std::max(end, start.adding(shortestSeconds)), nextDay);
  return CalendarSelection{{start, end}, false};
}

CalendarSelection CalendarSelection::days(Date from, Date through, const ZonedCalendar& calendar) {
  const Date first = calendar.startOfDay(std::min(from, through));
  const Date last = calendar.startOfDay(std::max(from, through));
  // The end is exclusive: the 3rd through the 5th ends at the start of the 6th.
  return CalendarSelection{{first, calendar.adding(CalendarUnit::day, 1, last).value_or(last)}, true};
}

}  // namespace quorvane
