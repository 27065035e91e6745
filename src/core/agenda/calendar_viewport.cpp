/*
 * Turns a view's case into a calendar unit and leaves the date arithmetic to the calendar passed
 * in. The month grid widens a month to whole weeks and walks them with days(), while the day test
 * reduces an occurrence to two instants and hands them to overlaps(). Nothing is remembered
 * between calls except the case.
 */
#include "core/agenda/calendar_viewport.h"

namespace quorvane {
namespace {

CalendarUnit unitOf(CalendarViewport::Case viewportCase) {
  switch (viewportCase) {
    case CalendarViewport::Case::day: return CalendarUnit::day;
    case CalendarViewport::Case::week: return CalendarUnit::week;
    case CalendarViewport::Case::month: return CalendarUnit::month;
    case CalendarViewport::Case::year: return CalendarUnit::year;
  }
  return CalendarUnit::day;
}

}  // namespace

std::optional<CalendarViewport> CalendarViewport::fromText(std::string_view text) {
  for (const Case candidate : allCases) {
    if (CalendarViewport(candidate).text() == text) return CalendarViewport(candidate);
  }
  return std::nullopt;
}

std::string_view CalendarViewport::text() const {
  switch (case_) {
    case Case::day: return "day";
    case Case::week: return "week";
    case Case::month: return "month";
    case Case::year: return "year";
  }
  return "day";
}

ZonedCalendar::Interval CalendarViewport::interval(Date containing, const ZonedCalendar& calendar) const {
  return calendar.interval(unitOf(case_), containing);
}

Date CalendarViewport::advancing(Date date, int64_t count, const ZonedCalendar& calendar) const {
  return calendar.adding(unitOf(case_), count, date).value_or(date);
}

std::vector<Date> CalendarViewport::days(const ZonedCalendar::Interval& interval, const ZonedCalendar& calendar) {
  std::vector<Date> result;
  Date cursor = calendar.startOfDay(interval.start);
  while (cursor < interval.end) {
    result.push_back(cursor);
    // Steps by the calendar's day unit rather than by 24 hours, since a clock change can make a
    // day shorter or longer.
    const auto next = calendar.adding(CalendarUnit::day, 1, cursor);
    // Without this exit, a step that does not move forward would keep the loop running forever.
    if (!next || *next <= cursor) break;
    cursor = *next;
  }
  return result;
}

std::vector<Date> CalendarViewport::monthDays(Date containing, const ZonedCalendar& calendar) {
  const auto month = calendar.interval(CalendarUnit::month, containing);
  const auto firstWeek = calendar.interval(CalendarUnit::week, month.start);
  // The month's end is already the next month's first instant. Looking up its week directly would
  // add a surplus week whenever the next month begins on the first weekday.
  const Date lastDay = calendar.adding(CalendarUnit::day, -1, month.end).value_or(month.start);
  const auto lastWeek = calendar.interval(CalendarUnit::week, lastDay);
  return days({firstWeek.start, lastWeek.end}, calendar);
}

bool CalendarViewport::overlaps(Date start, Date end, const ZonedCalendar::Interval& day) {
  // An event from 22:00 to midnight ends exactly at the next day's start, so the second test keeps
  // it off that day.
  if (end > start) return start < day.end && end > day.start;
  // Also reached when the end lies before the start; the end is then ignored.
  return day.start <= start && start < day.end;
}

bool CalendarViewport::contains(const CalendarOccurrence& occurrence, Date on, const ZonedCalendar& calendar) {
  if (!occurrence.start) return false;
  const auto day = calendar.interval(CalendarUnit::day, on);
  const Date end = occurrence.end.value_or(*occurrence.start);
  // All-day from the 3rd to the 4th covers the 3rd alone. With no end, both instants are equal and
  // the zero-length rule puts it on its start day.
  if (occurrence.isAllDay) return overlaps(calendar.startOfDay(*occurrence.start), calendar.startOfDay(end), day);
  return overlaps(*occurrence.start, end, day);
}

}  // namespace quorvane
