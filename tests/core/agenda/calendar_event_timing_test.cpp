#include "core/agenda/calendar_event_timing.h"

#include <gtest/gtest.h>

#include "core/agenda/calendar_selection.h"

namespace quorvane {
namespace {

using CalendarEventTiming::Action;

const TimeZone paris = *TimeZone::named("Europe/Paris");
const ZonedCalendar calendar(paris, 2);

Date local(int64_t y, int m, int d, int h = 0, int min = 0, int s = 0) { return *paris.instant({y, m, d, h, min, s}); }
ZonedCalendar::Interval span(Date a, Date b) { return {a, b}; }

TEST(CalendarSelection, TimedTable) {
  const Date day = local(2025, 3, 12, 15, 20);
  const Date next = local(2025, 3, 13);
  struct Case {
    double from, to;
    Date start, end;
  };
  const Case cases[] = {
      {605, 610, local(2025, 3, 12, 10), local(2025, 3, 12, 10, 15)},
      {610, 605, local(2025, 3, 12, 10), local(2025, 3, 12, 10, 15)},
      {600, 600, local(2025, 3, 12, 10), local(2025, 3, 12, 10, 15)},  // the shortest selection
      {-30, 20, local(2025, 3, 12), local(2025, 3, 12, 0, 30)},
      {1430, 1500, local(2025, 3, 12, 23, 45), next},
      {1439, 1439, local(2025, 3, 12, 23, 45), next},
      {1500, 1600, local(2025, 3, 12, 23, 45), next},
      {0, 1440, local(2025, 3, 12), next},
  };
  for (const auto& c : cases) {
    const auto selection = CalendarSelection::timed(day, c.from, c.to, calendar);
    EXPECT_EQ(selection, (CalendarSelection{span(c.start, c.end), false})) << c.from << " " << c.to;
  }
}

TEST(CalendarSelection, TimedOnShortAndLongDays) {
  // 2025-03-30: Paris skips 02:00–03:00, a time set on that day moves to the first that exists.
  EXPECT_EQ(CalendarSelection::timed(local(2025, 3, 30, 12), 120, 150, calendar).interval,
            span(local(2025, 3, 30, 3), local(2025, 3, 30, 3, 15)));
  // The day is 23 hours long; the last quarter still ends at the next midnight.
  EXPECT_EQ(CalendarSelection::timed(local(2025, 3, 30, 12), 1425, 1440, calendar).interval,
            span(local(2025, 3, 30, 23, 45), local(2025, 3, 31)));
  // 2025-10-26: 02:00–03:00 happens twice; a time set in it is its first occurrence.
  const auto repeated = CalendarSelection::timed(local(2025, 10, 26, 12), 150, 165, calendar).interval;
  EXPECT_EQ(repeated.start, Date{1761438600});  // 02:30 summer time = 00:30Z
  EXPECT_EQ(repeated.end.secondsSince1970 - repeated.start.secondsSince1970, 900);
}

TEST(CalendarSelection, Days) {
  const Date wednesday = local(2025, 3, 12, 15), monday = local(2025, 3, 10, 9);
  const CalendarSelection expected{span(local(2025, 3, 10), local(2025, 3, 13)), true};
  EXPECT_EQ(CalendarSelection::days(wednesday, monday, calendar), expected);
  EXPECT_EQ(CalendarSelection::days(monday, wednesday, calendar), expected);
  // Across the change to summer time the last day is 23 hours long, and still whole.
  EXPECT_EQ(CalendarSelection::days(local(2025, 3, 30, 12), local(2025, 3, 30, 13), calendar).interval,
            span(local(2025, 3, 30), local(2025, 3, 31)));
}

TEST(CalendarEventTiming, AdjustTable) {
  const auto timed = span(local(2025, 3, 12, 10), local(2025, 3, 12, 11));
  const auto allDay = span(local(2025, 3, 10), local(2025, 3, 12));  // Monday–Tuesday
  struct Case {
    const char* name;
    ZonedCalendar::Interval interval;
    Action action;
    int64_t days, minutes;
    bool allDay;
    ZonedCalendar::Interval expected;
  };
  const Case cases[] = {
      {"timed move", timed, Action::move, 1, 30, false, span(local(2025, 3, 13, 10, 30), local(2025, 3, 13, 11, 30))},
      {"timed start", timed, Action::start, 0, 50, false, span(local(2025, 3, 12, 10, 45), local(2025, 3, 12, 11))},
      {"timed end", timed, Action::end, 0, -55, false, span(local(2025, 3, 12, 10), local(2025, 3, 12, 10, 15))},
      {"timed start back a day", timed, Action::start, -1, 0, false,
       span(local(2025, 3, 11, 10), local(2025, 3, 12, 11))},
      {"all-day move", allDay, Action::move, 3, 0, true, span(local(2025, 3, 13), local(2025, 3, 15))},
      {"all-day move ignores minutes", allDay, Action::move, 3, 600, true,
       span(local(2025, 3, 13), local(2025, 3, 15))},
      {"all-day start", allDay, Action::start, 5, 0, true, span(local(2025, 3, 11), local(2025, 3, 12))},
      {"all-day end", allDay, Action::end, -5, 0, true, span(local(2025, 3, 10), local(2025, 3, 11))},
      {"all-day shorter than a day", span(local(2025, 3, 10, 9), local(2025, 3, 10, 17)), Action::move, 2, 0, true,
       span(local(2025, 3, 12), local(2025, 3, 13))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalendarEventTiming::adjust(c.interval, c.action, c.days, c.minutes, c.allDay, calendar), c.expected)
        << c.name;
  }
}

TEST(CalendarEventTiming, AdjustAcrossDaylightSavingChanges) {
  // A day step keeps the wall-clock time; the duration stays exact.
  EXPECT_EQ(CalendarEventTiming::adjust(span(local(2025, 3, 29, 10), local(2025, 3, 29, 11)), Action::move, 1, 0,
                                        false, calendar),
            span(local(2025, 3, 30, 10), local(2025, 3, 30, 11)));
  // A day step onto a skipped wall-clock time lands where the clock reads it with the old
  // offset (02:30 becomes 03:30), while a selection set on that time takes the first that
  // exists (03:00): the two policies of the calendar.
  const auto moved = CalendarEventTiming::adjust(span(local(2025, 3, 29, 2, 30), local(2025, 3, 29, 3, 30)),
                                                 Action::move, 1, 0, false, calendar);
  EXPECT_EQ(moved, span(local(2025, 3, 30, 3, 30), local(2025, 3, 30, 4, 30)));
  EXPECT_EQ(CalendarSelection::timed(local(2025, 3, 30), 150, 165, calendar).interval.start, local(2025, 3, 30, 3));
  // All-day events across both changes stay on starts of day, their length in days.
  EXPECT_EQ(CalendarEventTiming::adjust(span(local(2025, 3, 24), local(2025, 3, 26)), Action::move, 7, 0, true,
                                        calendar),
            span(local(2025, 3, 31), local(2025, 4, 2)));
  EXPECT_EQ(CalendarEventTiming::adjust(span(local(2025, 10, 25), local(2025, 10, 27)), Action::end, 1, 0, true,
                                        calendar),
            span(local(2025, 10, 25), local(2025, 10, 28)));
  // A timed move of minutes crosses the change in real seconds: 01:30 + 60 minutes is 03:30.
  EXPECT_EQ(CalendarEventTiming::adjust(span(local(2025, 3, 30, 1, 30), local(2025, 3, 30, 1, 45)), Action::move, 0,
                                        60, false, calendar)
                .start,
            local(2025, 3, 30, 3, 30));
}

TEST(CalendarEventTiming, DatePreservingTheForm) {
  const Date instant = local(2025, 3, 12, 14, 30, 15);
  const auto all = CalendarEventTiming::date(instant, ICalendarDate::utc(Date{0}), true, calendar);
  EXPECT_EQ(all, ICalendarDate::day(2025, 3, 12));

  EXPECT_EQ(CalendarEventTiming::date(instant, std::nullopt, false, calendar), ICalendarDate::zoned(instant, "Europe/Paris"));
  EXPECT_EQ(CalendarEventTiming::date(instant, ICalendarDate::day(2020, 1, 1), false, calendar),
            ICalendarDate::zoned(instant, "Europe/Paris"));
  EXPECT_EQ(CalendarEventTiming::date(instant, ICalendarDate::zoned(Date{0}, "America/New_York"), false, calendar),
            ICalendarDate::zoned(instant, "America/New_York"));
  EXPECT_EQ(CalendarEventTiming::date(instant, ICalendarDate::utc(Date{0}), false, calendar), ICalendarDate::utc(instant));
  EXPECT_EQ(CalendarEventTiming::date(instant, ICalendarDate::floating({2020, 1, 1, 8, 0, 0}), false, calendar),
            ICalendarDate::floating({2025, 3, 12, 14, 30, 15}));
  // The day is the calendar's, not UTC's: 00:30 in Paris is still the previous day in UTC.
  EXPECT_EQ(CalendarEventTiming::date(local(2025, 3, 12, 0, 30), std::nullopt, true, calendar),
            ICalendarDate::day(2025, 3, 12));
}

}  // namespace
}  // namespace quorvane
