// CalendarSelection: the range a user selects in an agenda view, snapped to the view's grid: a
// span of minutes on one day becomes quarter hours, a span of days becomes whole days.
#pragma once

#include "core/calendar/zoned_calendar.h"

namespace quorvane {

struct CalendarSelection {
  static constexpr int gridMinutes = 15;
  static constexpr int latestStartMinute = 1425;
  static constexpr int endOfDayMinute = 1440;
  static constexpr double shortestSeconds = 900;

  ZonedCalendar::Interval interval;
  bool isAllDay = false;

  // The quarter hours covering both minute values (in either order) on the day holding `on`:
  // at least one quarter hour, starting no later than 23:45 and ending no later than the next
  // day's start. Times a daylight-saving change skips move to the next time that exists. The
  // minute values must be finite.
  static CalendarSelection timed(Date on, double fromMinute, double toMinute, const ZonedCalendar& calendar);

  // The whole days from the earlier date's day through the later one's, all-day.
  static CalendarSelection days(Date from, Date through, const ZonedCalendar& calendar);

  friend bool operator==(const CalendarSelection&, const CalendarSelection&) = default;
};

}  // namespace quorvane
