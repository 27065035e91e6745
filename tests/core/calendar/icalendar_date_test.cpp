/*
 * Checks how an iCalendar date line becomes an ICalendarDate, how that is written back, and which
 * instant it means in a given zone. Input lines go through read, while expected instants are
 * mostly built in UTC by utcAt, so that a wrong zone offset shows up as a difference instead of
 * cancelling out. The last test leaves ICalendarDate aside and checks TimeZone directly, around
 * daylight saving changes and before 1970.
 */
#include "core/calendar/icalendar_date.h"

#include <gtest/gtest.h>

#include "core/calendar/icalendar.h"
#include "core/calendar/icalendar_error.h"

namespace quorvane {
namespace {

// Both zones are dereferenced during static initialization, before a test could report a failure,
// so the machine running the tests must be able to resolve these two names.
const TimeZone paris = *TimeZone::named("Europe/Paris");
const TimeZone newYork = *TimeZone::named("America/New_York");

Date utcAt(int64_t y, int m, int d, int h = 0, int min = 0, int s = 0) {
  return *TimeZone::utc().instant({y, m, d, h, min, s});
}

ICalendarDate read(std::string_view line) { return ICalendarDate::parse(ICalendar::parseLine(line)); }

// The value's shape and parameters decide the kind: eight digits are a day even without VALUE, a
// final Z beats TZID, and a time with neither Z nor TZID floats. In the Paris case 09:30 is UTC+1
// in March, hence the expected 08:30 UTC.
TEST(ICalendarDate, ReadingPrecedence) {
  const std::pair<const char*, ICalendarDate> cases[] = {
      {"DTSTART;VALUE=DATE:20240307", ICalendarDate::day(2024, 3, 7)},
      {"DTSTART:20240307", ICalendarDate::day(2024, 3, 7)},
      {"DTSTART;value=date:20240307", ICalendarDate::day(2024, 3, 7)},
      {"DTSTART;VALUE=DATE;TZID=Nowhere/City:20240307", ICalendarDate::day(2024, 3, 7)},  // DATE wins over TZID
      {"DTSTART:20240307T093000Z", ICalendarDate::utc(utcAt(2024, 3, 7, 9, 30))},
      {"DTSTART;TZID=America/New_York:20240307T093000Z", ICalendarDate::utc(utcAt(2024, 3, 7, 9, 30))},  // Z wins
      {"DTSTART;TZID=Europe/Paris:20240307T093000", ICalendarDate::zoned(utcAt(2024, 3, 7, 8, 30), "Europe/Paris")},
      {"DTSTART:20240307T093000", ICalendarDate::floating({2024, 3, 7, 9, 30, 0})},
      {"DTSTART: \t20240307T093000 ", ICalendarDate::floating({2024, 3, 7, 9, 30, 0})},
      {"DTSTART:20241231T235960Z", ICalendarDate::utc(utcAt(2025, 1, 1))},  // a leap second is the next minute
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(read(line), expected) << line;
}

// A value without a time is reported as a bad date, one with a time as a bad instant, and the
// message quotes the value with its outer spaces removed. A well-formed local time still fails
// when its TZID is unknown, because no instant can be computed for it.
TEST(ICalendarDate, ReadingFailures) {
  const std::pair<const char*, ICalendarError> cases[] = {
      {"DTSTART;VALUE=DATE:2024037", ICalendarError::malformed("date invalide : 2024037")},
      {"DTSTART;VALUE=DATE:20241307", ICalendarError::malformed("date invalide : 20241307")},
      {"DTSTART:20240132", ICalendarError::malformed("date invalide : 20240132")},
      {"DTSTART:2024x307", ICalendarError::malformed("date invalide : 2024x307")},
      {"DTSTART:20240307T0930", ICalendarError::malformed("instant invalide : 20240307T0930")},
      {"DTSTART:20240307T093000z", ICalendarError::malformed("instant invalide : 20240307T093000z")},
      {"DTSTART:20240307T240000", ICalendarError::malformed("instant invalide : 20240307T240000")},
      {"DTSTART:20240307T096000", ICalendarError::malformed("instant invalide : 20240307T096000")},
      {"DTSTART:20241307T090000", ICalendarError::malformed("instant invalide : 20241307T090000")},
      {"DTSTART: 20240307T0930T00 ", ICalendarError::malformed("instant invalide : 20240307T0930T00")},
      {"DTSTART;TZID=Nowhere/City:20240307T093000", ICalendarError::unresolvedTimeZone("Nowhere/City")},
  };
  for (const auto& [line, expected] : cases) {
    try {
      read(line);
      // Reached only when read did not throw. An exception of another type is not caught here and
      // fails the whole test.
      ADD_FAILURE() << line;
    } catch (const ICalendarError& error) {
      EXPECT_EQ(error, expected) << line << " → " << error.what();
    }
  }
}

// Writing normalizes what was read: a day gains VALUE=DATE even if the input left it out, while
// VALUE=DATE-TIME and outer spaces disappear.
TEST(ICalendarDate, WritingRules) {
  const std::pair<const char*, const char*> roundTrips[] = {
      {"DTSTART;VALUE=DATE:20240307", "DTSTART;VALUE=DATE:20240307"},
      {"DTSTART:20240307", "DTSTART;VALUE=DATE:20240307"},
      {"DTSTART:20240307T093000Z", "DTSTART:20240307T093000Z"},
      {"DTSTART;TZID=Europe/Paris:20240307T093000", "DTSTART;TZID=Europe/Paris:20240307T093000"},
      {"DTSTART;VALUE=DATE-TIME:20240307T093000", "DTSTART:20240307T093000"},
      {"DTSTART: 20240307T093000 ", "DTSTART:20240307T093000"},
  };
  for (const auto& [line, written] : roundTrips) {
    const auto property = read(line).property("DTSTART");
    // Rendering inside a dummy component compares the finished line, parameters and CRLF endings
    // included, and not just the property's value.
    EXPECT_EQ(ICalendar::render(ICalendarComponent("X", {property})), std::string("BEGIN:X\r\n") + written + "\r\nEND:X\r\n");
  }
  // An unknown zone writes the instant in UTC, still under its TZID.
  EXPECT_EQ(ICalendarDate::zoned(utcAt(2024, 3, 7, 8, 30), "Mars/Olympus").property("DUE").value, "20240307T083000");
  EXPECT_EQ(ICalendarDate::utcStamp(utcAt(2001, 1, 1)), "20010101T000000Z");
  // Fractions of a second are cut, not rounded: 0.999 s past midnight still gives 000000Z.
  EXPECT_EQ(ICalendarDate::utcStamp(Date::fromSeconds(utcAt(2001, 1, 1).secondsSince1970 + 0.999)), "20010101T000000Z");
}

// A day has no instant of its own, so the zone passed supplies it. Noon on 7 March is 11:00 UTC in
// Paris (UTC+1) and 17:00 in New York (UTC-5); in July both move an hour earlier in UTC.
TEST(ICalendarDate, DaysAreNoonInTheZonePassed) {
  const auto day = ICalendarDate::day(2024, 3, 7);
  EXPECT_EQ(day.instant(paris), utcAt(2024, 3, 7, 11));
  EXPECT_EQ(day.instant(newYork), utcAt(2024, 3, 7, 17));
  EXPECT_EQ(ICalendarDate::day(2024, 7, 7).instant(paris), utcAt(2024, 7, 7, 10));
  EXPECT_EQ(ICalendarDate::day(2024, 7, 7).instant(newYork), utcAt(2024, 7, 7, 16));
  const auto floating = ICalendarDate::floating({2024, 3, 7, 9, 30, 0});
  EXPECT_EQ(floating.instant(paris), utcAt(2024, 3, 7, 8, 30));
  EXPECT_EQ(floating.instant(newYork), utcAt(2024, 3, 7, 14, 30));
  const auto zoned = read("DTSTART;TZID=Europe/Paris:20240307T093000");
  // A zoned value already fixes its instant, so the zone passed changes nothing, unlike for the
  // day and the floating time above.
  EXPECT_EQ(zoned.instant(newYork), zoned.instant(paris));
  EXPECT_TRUE(day.isDayOnly());
  EXPECT_FALSE(zoned.isDayOnly());
}

// Days are taken in the zone passed, not in UTC: 23:30 UTC on 31 December is 00:30 on 1 January in
// Paris. exclusiveEnd gives the day after the one holding the instant, and lastDay goes the other
// way, from an exclusive end at midnight on 1 March back to 29 February.
TEST(ICalendarDate, DayHelpers) {
  EXPECT_EQ(ICalendarDate::exclusiveEnd(utcAt(2024, 12, 31, 15), paris), ICalendarDate::day(2025, 1, 1));
  EXPECT_EQ(ICalendarDate::dayOf(utcAt(2024, 12, 31, 23, 30), paris), ICalendarDate::day(2025, 1, 1));
  EXPECT_EQ(ICalendarDate::lastDay(*paris.instant({2024, 3, 1, 0, 0, 0}), paris), *paris.instant({2024, 2, 29, 0, 0, 0}));
}

TEST(TimeZone, WallClockAcrossDaylightSavingChanges) {
  // Paris skips 02:00–03:00 on 31 March 2024 and repeats 02:00–03:00 on 27 October 2024.
  EXPECT_EQ(paris.instant({2024, 3, 31, 2, 30, 0}), utcAt(2024, 3, 31, 1, 30));  // read as 03:30
  // nextExisting moves to the end of the gap, 03:00 in Paris or 01:00 UTC, where the default keeps
  // the 30 minutes and lands on 03:30.
  EXPECT_EQ(paris.instant({2024, 3, 31, 2, 30, 0}, SkippedTimePolicy::nextExisting), utcAt(2024, 3, 31, 1, 0));
  EXPECT_EQ(paris.instant({2024, 10, 27, 2, 30, 0}), utcAt(2024, 10, 27, 0, 30));  // the first 02:30
  EXPECT_EQ(paris.instant({2024, 10, 27, 2, 30, 0}, SkippedTimePolicy::nextExisting), utcAt(2024, 10, 27, 0, 30));
  // The second 02:30, an hour after the first, reads back as the same wall-clock time, so going
  // from instant to civil time and back can lose an hour here.
  EXPECT_EQ(paris.civil(utcAt(2024, 10, 27, 1, 30)), (CivilDateTime{2024, 10, 27, 2, 30, 0}));
  EXPECT_EQ(paris.offsetSeconds(utcAt(2024, 7, 1)), 7200);
  EXPECT_EQ(TimeZone::named("Nowhere/City"), std::nullopt);
  EXPECT_EQ(TimeZone::named(""), std::nullopt);
  // Times before 1970 round down: -0.5 s belongs to the last second of 1969, where cutting toward
  // zero would give midnight on 1 January 1970.
  EXPECT_EQ(TimeZone::utc().civil(Date::fromSeconds(-0.5)), (CivilDateTime{1969, 12, 31, 23, 59, 59}));
}

}  // namespace
}  // namespace quorvane
