/*
 * Checks calendar arithmetic in a time zone: adding units, counting whole units between instants,
 * and finding the bounds of days, weeks, months and years. Expected instants are built from Paris
 * wall-clock times, so clock changes are part of the examples. A last test covers how the
 * process's own zone is read from the environment.
 */
#include "core/calendar/zoned_calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

const TimeZone paris = *TimeZone::named("Europe/Paris");

Date at(int64_t y, int m, int d, int h = 0, int min = 0) { return *paris.instant({y, m, d, h, min, 0}); }

TEST(ZonedCalendar, AddingKeepsWallClockTime) {
  // The second argument is the first day of the week, 1 for Sunday and 2 for Monday.
  const ZonedCalendar calendar(paris, 2);
  EXPECT_EQ(calendar.adding(CalendarUnit::day, 1, at(2024, 3, 30, 9)), at(2024, 3, 31, 9));
  // Clocks go forward on 31 March 2024, so this day lasts 23 hours: 23 × 3600 = 82,800 seconds.
  EXPECT_EQ(at(2024, 3, 31, 9).secondsSince1970 - at(2024, 3, 30, 9).secondsSince1970, 82'800);
  EXPECT_EQ(calendar.adding(CalendarUnit::week, 1, at(2024, 10, 21, 9)), at(2024, 10, 28, 9));
  // February has no 31st, so the day is cut to the month's last.
  EXPECT_EQ(calendar.adding(CalendarUnit::month, 1, at(2024, 1, 31, 9)), at(2024, 2, 29, 9));
  EXPECT_EQ(calendar.adding(CalendarUnit::year, 1, at(2024, 2, 29, 9)), at(2025, 2, 28, 9));
  EXPECT_EQ(calendar.adding(CalendarUnit::month, -2, at(2024, 1, 15)), at(2023, 11, 15));
  // An overflowing result gives no date instead of wrapping.
  EXPECT_EQ(calendar.adding(CalendarUnit::day, INT64_MAX, at(2024, 1, 1)), std::nullopt);
}

TEST(ZonedCalendar, WholeUnitsBetweenInstants) {
  const ZonedCalendar calendar(paris, 2);
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::day, at(2024, 3, 30, 9), at(2024, 3, 31, 9)), 1);
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::day, at(2024, 3, 30, 9), at(2024, 3, 31, 8, 59)), 0);
  // Counts as a full month because adding one month to 31 January gives 29 February.
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::month, at(2024, 1, 31), at(2024, 2, 29)), 1);
  // 60 days make 8 full weeks, with 4 days left over.
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::week, at(2024, 1, 1), at(2024, 3, 1)), 8);
  // One day short of 24 years.
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::year, at(2000, 6, 1), at(2024, 5, 31)), 23);
  EXPECT_EQ(calendar.wholeUnits(CalendarUnit::day, at(2024, 1, 10), at(2024, 1, 1)), -9);
}

TEST(ZonedCalendar, DaysWeeksMonthsAndYears) {
  const ZonedCalendar monday(paris, 2), sunday(paris, 1);
  EXPECT_EQ(monday.startOfDay(at(2024, 3, 31, 15)), at(2024, 3, 31));
  EXPECT_EQ(monday.interval(CalendarUnit::day, at(2024, 3, 31, 15)),
            (ZonedCalendar::Interval{at(2024, 3, 31), at(2024, 4, 1)}));
  // Thursday 4 January 2024.
  EXPECT_EQ(monday.interval(CalendarUnit::week, at(2024, 1, 4, 12)).start, at(2024, 1, 1));
  EXPECT_EQ(sunday.interval(CalendarUnit::week, at(2024, 1, 4, 12)).start, at(2023, 12, 31));
  EXPECT_EQ(monday.interval(CalendarUnit::month, at(2024, 2, 10)), (ZonedCalendar::Interval{at(2024, 2, 1), at(2024, 3, 1)}));
  EXPECT_EQ(monday.interval(CalendarUnit::year, at(2024, 2, 10)), (ZonedCalendar::Interval{at(2024, 1, 1), at(2025, 1, 1)}));
  // Where midnight is skipped (Santiago, 8 September 2024), the day starts at 01:00.
  const TimeZone santiago = *TimeZone::named("America/Santiago");
  const ZonedCalendar chile(santiago);
  const Date noon = *santiago.instant({2024, 9, 8, 12, 0, 0});
  EXPECT_EQ(santiago.civil(chile.startOfDay(noon)), (CivilDateTime{2024, 9, 8, 1, 0, 0}));
}

TEST(TimeZone, ProcessZoneFromTZ) {
  // The leading colon is dropped from the name.
  const testing::ScopedEnv variable("TZ", ":America/New_York");
  EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
  // A path below the zoneinfo folder gives the zone's name. The variable is read again on each
  // call, so the new value takes effect at once.
  const testing::ScopedEnv path("TZ", "/usr/share/zoneinfo/Asia/Tokyo");
  EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
}

}  // namespace
}  // namespace quorvane
