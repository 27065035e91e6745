/*
 * Applies a drag or resize to an interval and converts a resulting instant to an iCalendar date.
 * All-day intervals are first reduced to starts of day and then changed in calendar days, with an
 * exclusive end; timed ones take a calendar-day step followed by a shift in seconds. When only one
 * edge moves, the other stays put and limits it, so the edges cannot cross.
 */
#include "core/agenda/calendar_event_timing.h"

#include <algorithm>

namespace quorvane::CalendarEventTiming {
namespace {

Date addingDays(const ZonedCalendar& calendar, Date date, int64_t days) {
  return calendar.adding(CalendarUnit::day, days, date).value_or(date);
}

ZonedCalendar::Interval adjustAllDay(const ZonedCalendar::Interval& interval, Action action, int64_t days,
                                     const ZonedCalendar& calendar) {
  const Date s = calendar.startOfDay(interval.start), e = calendar.startOfDay(interval.end);
  switch (action) {
    case Action::move: {
      const Date start = addingDays(calendar, s, days);
      // The length is counted in days, not seconds, so a clock change inside the old or new span
      // does not alter it. An interval from the 3rd to the 5th moved by 2 becomes the 5th to the
      // 7th; an empty one counts as one day.
      const int64_t length = std::max<int64_t>(1, calendar.wholeUnits(CalendarUnit::day, s, e));
      return {start, addingDays(calendar, start, length)};
    }
    // The start stops one day before the exclusive end: for the 10th to the 12th, a step of +5
    // gives the 11th, not the 15th.
    case Action::start: return {std::min(addingDays(calendar, s, days), addingDays(calendar, e, -1)), e};
    case Action::end: return {s, std::max(addingDays(calendar, e, days), addingDays(calendar, s, 1))};
  }
  return {s, e};
}

ZonedCalendar::Interval adjustTimed(const ZonedCalendar::Interval& interval, Action action, int64_t days,
                                    int64_t minutes, const ZonedCalendar& calendar) {
  const Date s = interval.start, e = interval.end;
  const double shift = static_cast<double>(minutes) * 60;
  switch (action) {
    case Action::move: {
      const Date start = addingDays(calendar, s, days).adding(shift);
      // The end follows from the moved start and the elapsed seconds, not from its own day step,
      // which could change the duration across a clock change.
      return {start, start.adding(e.secondsSince1970 - s.secondsSince1970)};
    }
    // For 10:00 to 11:00, a shift of +90 minutes would reach 11:30, so the start is held at 10:45.
    case Action::start: return {std::min(addingDays(calendar, s, days).adding(shift), e.adding(-shortestTimedSeconds)), e};
    case Action::end: return {s, std::max(addingDays(calendar, e, days).adding(shift), s.adding(shortestTimedSeconds))};
  }
  return {s, e};
}

}  // namespace

ZonedCalendar::Interval adjust(const ZonedCalendar::Interval& interval, Action action, int64_t days, int64_t minutes,
                               bool allDay, const ZonedCalendar& calendar) {
  return allDay ? adjustAllDay(interval, action, days, calendar) : adjustTimed(interval, action, days, minutes, calendar);
}

ICalendarDate date(Date instant, const std::optional<ICalendarDate>& preserving, bool allDay,
                   const ZonedCalendar& calendar) {
  // Checked before the previous date, so switching an event to all-day drops its earlier time form
  // and TZID.
  if (allDay) return ICalendarDate::dayOf(instant, calendar.timeZone());
  if (!preserving) return ICalendarDate::zoned(instant, calendar.timeZone().identifier());
  switch (preserving->kind()) {
    case ICalendarDate::Kind::day: return ICalendarDate::zoned(instant, calendar.timeZone().identifier());
    // Only the TZID comes from the previous date; the instant is the new one, so the event stays
    // in its own zone even when the view uses another.
    case ICalendarDate::Kind::zoned: return ICalendarDate::zoned(instant, preserving->timeZone());
    case ICalendarDate::Kind::utc: return ICalendarDate::utc(instant);
    case ICalendarDate::Kind::floating: return ICalendarDate::floating(calendar.timeZone().civil(instant));
  }
  return ICalendarDate::utc(instant);
}

}  // namespace quorvane::CalendarEventTiming
