// CalendarViewport: what a day, week, month or year view of the agenda shows (its range and the
// step to the next one), the days of a month grid in whole weeks, and whether an occurrence
// falls on a day. Every boundary is that of the calendar given, in its zone and first weekday.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/agenda/calendar_occurrence.h"
#include "core/calendar/zoned_calendar.h"

namespace quorvane {

class CalendarViewport {
 public:
  enum class Case { day, week, month, year };
  static constexpr std::array<Case, 4> allCases{Case::day, Case::week, Case::month, Case::year};

  constexpr CalendarViewport(Case viewportCase) : case_(viewportCase) {}
  // "day", "week", "month" or "year"; nothing for any other text.
  static std::optional<CalendarViewport> fromText(std::string_view text);
  std::string_view text() const;
  Case viewportCase() const { return case_; }

  // The day, week, month or year holding the date.
  ZonedCalendar::Interval interval(Date containing, const ZonedCalendar& calendar) const;
  // The date moved by that many of the view's units; the date itself when the calendar cannot.
  Date advancing(Date date, int64_t count, const ZonedCalendar& calendar) const;

  // The starts of every day of the whole weeks covering the month holding the date: 28, 35 or
  // 42 days.
  static std::vector<Date> monthDays(Date containing, const ZonedCalendar& calendar);
  // The starts of the days from the day holding the interval's start up to its end (excluded).
  static std::vector<Date> days(const ZonedCalendar::Interval& interval, const ZonedCalendar& calendar);
  // Whether the occurrence overlaps the day holding `on`: an all-day one by its days (its end
  // day excluded), a timed one by its instants; ranges that only touch do not overlap, and one
  // without length is on the day holding it. Never for an occurrence without a start.
  static bool contains(const CalendarOccurrence& occurrence, Date on, const ZonedCalendar& calendar);
  // The rule of contains() for a span already reduced to two instants.
  static bool overlaps(Date start, Date end, const ZonedCalendar::Interval& day);

  friend bool operator==(CalendarViewport, CalendarViewport) = default;

 private:
  Case case_;
};

}  // namespace quorvane
