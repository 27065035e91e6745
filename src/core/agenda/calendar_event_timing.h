// CalendarEventTiming: moving an event, or its start or its end, by whole days and minutes in an
// agenda view, and turning the chosen instant back into an iCalendar date of the same form as
// the object's current one. Days are calendar days, so a move across a daylight-saving change
// keeps the wall-clock time.
#pragma once

#include <optional>

#include "core/calendar/icalendar_date.h"
#include "core/calendar/zoned_calendar.h"

namespace quorvane::CalendarEventTiming {

enum class Action { move, start, end };

inline constexpr double shortestTimedSeconds = 900;

// The interval after the action. All-day events work on whole days (minutes ignored; the result
// starts and ends at starts of day; at least one day long). Timed events move by days, then by
// minutes of 60 seconds; a move keeps the exact duration, and a moved start or end leaves at
// least 15 minutes. A day step the calendar cannot compute leaves its date where it was.
ZonedCalendar::Interval adjust(const ZonedCalendar::Interval& interval, Action action, int64_t days, int64_t minutes,
                               bool allDay, const ZonedCalendar& calendar);

// The instant as an iCalendar date: the day holding it when all-day; otherwise the form of the
// previous date (utc stays utc, floating stays floating with the calendar's wall-clock fields, a
// zoned date keeps its own TZID) and, for a previous day or none, a time in the calendar's zone.
ICalendarDate date(Date instant, const std::optional<ICalendarDate>& preserving, bool allDay,
                   const ZonedCalendar& calendar);

}  // namespace quorvane::CalendarEventTiming
