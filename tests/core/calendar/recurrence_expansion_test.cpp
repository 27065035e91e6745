#include "core/calendar/recurrence_expansion.h"
#include "core/calendar/zoned_calendar.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

const TimeZone paris = *TimeZone::named("Europe/Paris");
const TimeZone utc = TimeZone::utc();

Date local(int64_t y, int m, int d, int h = 0, int min = 0, const TimeZone& zone = paris) {
  return *zone.instant({y, m, d, h, min, 0});
}

TimeWindow month(int64_t y, int m) { return {local(y, m, 1), local(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1)}; }

ICalendarDate zoned(int64_t y, int m, int d, int h, int min = 0) {
  return ICalendarDate::zoned(local(y, m, d, h, min), "Europe/Paris");
}

RecurrenceExpansion::Occurrences expand(const ICalendarDate& start, const char* rule, TimeWindow window,
                                        const InstantSet& exceptions = {}, const std::vector<Date>& added = {}) {
  const auto parsed = RecurrenceRule::parse(rule);
  EXPECT_TRUE(parsed) << rule;
  return RecurrenceExpansion::occurrences(start, *parsed, exceptions, window, paris, added);
}

// The days of month of the dates, in Paris.
std::vector<int> days(const RecurrenceExpansion::Occurrences& result) {
  std::vector<int> out;
  for (const Date d : result.dates) out.push_back(paris.civil(d).day);
  return out;
}

TEST(RecurrenceExpansion, WeeklyByDayKeepsTheStartAndItsTimeOfDay) {
  const auto result = expand(zoned(2025, 1, 1, 9), "FREQ=WEEKLY;BYDAY=MO,WE", month(2025, 1));
  EXPECT_EQ(days(result), (std::vector<int>{1, 6, 8, 13, 15, 20, 22, 27, 29}));
  for (const Date d : result.dates) EXPECT_EQ(paris.civil(d).hour, 9);
  // The Monday start is kept even though the rule lists Tuesdays only.
  EXPECT_EQ(days(expand(zoned(2025, 1, 6, 9), "FREQ=WEEKLY;BYDAY=TU", month(2025, 1))), (std::vector<int>{6, 7, 14, 21, 28}));
  // From a Wednesday, the Monday before the start is skipped.
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=WEEKLY;BYDAY=MO", month(2025, 1))), (std::vector<int>{1, 6, 13, 20, 27}));
  EXPECT_EQ(days(expand(zoned(2025, 1, 6, 9), "FREQ=WEEKLY;BYDAY=SU,MO;COUNT=3", month(2025, 1))), (std::vector<int>{6, 12, 13}));
}

TEST(RecurrenceExpansion, UntilIsInclusiveAndADateEndsAtNoon) {
  const Date wednesday = local(2025, 1, 15, 9);
  const std::string rule = "FREQ=WEEKLY;BYDAY=MO,WE,SU;UNTIL=" + ICalendarDate::utcStamp(wednesday);
  EXPECT_EQ(days(expand(zoned(2025, 1, 6, 9), rule.c_str(), month(2025, 1))), (std::vector<int>{6, 8, 12, 13, 15}));
  EXPECT_EQ(days(expand(zoned(2025, 1, 6, 9), "FREQ=WEEKLY;BYDAY=MO,WE,SU", {local(2025, 1, 1), local(2025, 1, 16)})),
            (std::vector<int>{6, 8, 12, 13, 15}));
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;UNTIL=20250105", month(2025, 1))), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 14), "FREQ=DAILY;UNTIL=20250105", month(2025, 1))), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(days(expand(ICalendarDate::day(2025, 1, 1), "FREQ=DAILY;UNTIL=20250105", month(2025, 1))),
            (std::vector<int>{1, 2, 3, 4, 5}));
  // An UNTIL before the start leaves the start alone.
  EXPECT_EQ(days(expand(zoned(2025, 1, 10, 9), "FREQ=DAILY;UNTIL=20250101", month(2025, 1))), (std::vector<int>{10}));
}

TEST(RecurrenceExpansion, CountWithExceptionsAndEdges) {
  const InstantSet second{local(2025, 1, 2, 9)};
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;COUNT=5", month(2025, 1), second)), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_TRUE(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;COUNT=0", month(2025, 1)).dates.empty());
  EXPECT_TRUE(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;COUNT=-2", month(2025, 1)).dates.empty());
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;COUNT=1", month(2025, 1))), (std::vector<int>{1}));
  // A COUNT series whose last instance lies before the window shows nothing there.
  EXPECT_TRUE(expand(zoned(2024, 1, 1, 9), "FREQ=DAILY;COUNT=30", month(2025, 1)).dates.empty());
  EXPECT_TRUE(expand(zoned(2024, 1, 1, 9), "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=30", month(2025, 1)).dates.empty());
}

TEST(RecurrenceExpansion, MissingDaysAreSkippedNotMoved) {
  const auto monthly = expand(zoned(2025, 1, 31, 9), "FREQ=MONTHLY", {local(2025, 1, 1), local(2026, 1, 1)});
  std::vector<int> months;
  for (const Date d : monthly.dates) months.push_back(paris.civil(d).month);
  EXPECT_EQ(months, (std::vector<int>{1, 3, 5, 7, 8, 10, 12}));
  const auto yearly = expand(zoned(2024, 2, 29, 9), "FREQ=YEARLY", {local(2024, 1, 1), local(2033, 1, 1)});
  std::vector<int64_t> years;
  for (const Date d : yearly.dates) years.push_back(paris.civil(d).year);
  EXPECT_EQ(years, (std::vector<int64_t>{2024, 2028, 2032}));
}

TEST(RecurrenceExpansion, WallClockKeptAcrossDaylightSavingChanges) {
  for (const auto& window : {TimeWindow{local(2025, 3, 25), local(2025, 4, 5)}, TimeWindow{local(2025, 10, 20), local(2025, 11, 5)}}) {
    const auto paris9 = expand(zoned(2025, 1, 1, 9), "FREQ=DAILY", window);
    ASSERT_GE(paris9.dates.size(), 10u);
    for (const Date d : paris9.dates) EXPECT_EQ(paris.civil(d).hour, 9);
    // A UTC start keeps its UTC time, so its Paris time moves.
    const auto utc9 = RecurrenceExpansion::occurrences(ICalendarDate::utc(local(2025, 1, 1, 9, 0, utc)),
                                                       *RecurrenceRule::parse("FREQ=DAILY"), {}, window, paris);
    for (const Date d : utc9.dates) {
      EXPECT_EQ(utc.civil(d).hour, 9);
      EXPECT_EQ(paris.civil(d).hour, paris.offsetSeconds(d) == 3600 ? 10 : 11);
    }
  }
}

TEST(RecurrenceExpansion, SkipAheadEqualsFullSteppingDecadesLater) {
  // Full stepping done the slow way: every wall-clock day from the start is tested against the
  // rule and counted, and the instances in a window 65 years later must be the ones expansion
  // finds by skipping ahead.
  struct Case {
    const char* rule;
    std::function<bool(const CivilDateTime& day, int64_t dayIndex)> matches;
    int64_t count;
  };
  const CivilDateTime first{1975, 3, 4, 7, 45, 0};  // a Tuesday
  const int64_t firstDay = civil::daysFromCivil(1975, 3, 4);
  const int64_t firstMonday = firstDay - 1;
  auto monthIndex = [](const CivilDateTime& d) { return d.year * 12 + d.month - 1; };
  const Case cases[] = {
      {"FREQ=DAILY;INTERVAL=3", [&](const CivilDateTime&, int64_t i) { return (i - firstDay) % 3 == 0; }, 0},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH",
       [&](const CivilDateTime&, int64_t i) {
         const int w = civil::weekday(i);
         return (i - firstMonday) / 7 % 2 == 0 && (w == 3 || w == 5);
       },
       0},
      {"FREQ=MONTHLY;INTERVAL=7", [&](const CivilDateTime& d, int64_t) { return d.day == 4 && (monthIndex(d) - monthIndex(first)) % 7 == 0; }, 0},
      {"FREQ=YEARLY;INTERVAL=3", [&](const CivilDateTime& d, int64_t) { return d.day == 4 && d.month == 3 && (d.year - 1975) % 3 == 0; }, 0},
      {"FREQ=DAILY;INTERVAL=5;COUNT=4900", [&](const CivilDateTime&, int64_t i) { return (i - firstDay) % 5 == 0; }, 4900},
      {"FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,SA;COUNT=2270",
       [&](const CivilDateTime&, int64_t i) {
         const int w = civil::weekday(i);
         return (i - firstMonday) / 7 % 3 == 0 && (w == 3 || w == 7);
       },
       2270},
      {"FREQ=MONTHLY;COUNT=790", [&](const CivilDateTime& d, int64_t) { return d.day == 4; }, 790},
  };
  const TimeWindow window{local(2040, 1, 1), local(2042, 1, 1)};
  const auto start = zoned(1975, 3, 4, 7, 45);
  for (const auto& c : cases) {
    std::vector<Date> expected;
    int64_t seen = 0;
    for (int64_t i = firstDay; i < civil::daysFromCivil(2042, 1, 1); ++i) {
      CivilDateTime day = civil::civilFromDays(i);
      if (!c.matches(day, i)) continue;
      if (c.count && ++seen > c.count) break;
      day.hour = 7;
      day.minute = 45;
      const Date instant = *paris.instant(day);
      if (window.contains(instant)) expected.push_back(instant);
    }
    const auto late = expand(start, c.rule, window);
    EXPECT_FALSE(late.isUnexpanded) << c.rule;
    EXPECT_FALSE(expected.empty()) << c.rule;
    EXPECT_EQ(late.dates, expected) << c.rule;
  }
}

TEST(RecurrenceExpansion, SeriesShownUnexpanded) {
  const auto start = zoned(2025, 1, 15, 9);
  for (const char* rule : {"FREQ=MONTHLY;BYSETPOS=1", "FREQ=WEEKLY;BYMONTHDAY=15", "FREQ=WEEKLY;BYDAY=1MO",
                           "FREQ=DAILY;BYDAY=-1FR", "FREQ=DAILY;BYMONTHDAY=0", "FREQ=DAILY;BYMONTH=13",
                           "FREQ=YEARLY;BYMONTHDAY=32"}) {
    const auto result = expand(start, rule, month(2025, 1));
    EXPECT_TRUE(result.isUnexpanded) << rule;
    EXPECT_EQ(result.dates, std::vector<Date>{local(2025, 1, 15, 9)}) << rule;
    EXPECT_TRUE(expand(start, rule, month(2025, 2)).dates.empty()) << rule;
    // An excluded start leaves nothing.
    EXPECT_TRUE(expand(start, rule, month(2025, 1), {local(2025, 1, 15, 9)}).dates.empty()) << rule;
  }
}

TEST(RecurrenceExpansion, ByPartsExpandOrLimitTheirPeriod) {
  // Starts on the first instance of their rule; days of January–March 2025 in Paris.
  struct Case {
    const char* rule;
    ICalendarDate start;
    std::vector<int> days;  // day of month, months in order
  };
  const TimeWindow quarter{local(2025, 1, 1), local(2025, 4, 1)};
  const Case cases[] = {
      // BYMONTHDAY is not redundant on a yearly rule without BYMONTH: every month on the 7th.
      {"FREQ=YEARLY;BYMONTHDAY=7", zoned(2025, 1, 7, 9), {7, 7, 7}},
      {"FREQ=YEARLY;BYMONTH=2,3;BYMONTHDAY=1,-1", zoned(2025, 2, 1, 9), {1, 28, 1, 31}},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15", zoned(2025, 1, 1, 9), {1, 15, 1, 15, 1, 15}},
      {"FREQ=MONTHLY;BYDAY=1MO,-1FR", zoned(2025, 1, 6, 9), {6, 31, 3, 28, 3, 28}},
      {"FREQ=MONTHLY;BYDAY=TU;BYMONTHDAY=1,2,3,4,5,6,7", zoned(2025, 1, 7, 9), {7, 4, 4}},
      {"FREQ=YEARLY;BYDAY=10MO", zoned(2025, 3, 10, 9), {10}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", zoned(2025, 3, 30, 9), {30}},
      {"FREQ=MONTHLY;BYMONTH=2;BYDAY=SA", zoned(2025, 2, 1, 9), {1, 8, 15, 22}},
  };
  for (const auto& c : cases) EXPECT_EQ(days(expand(c.start, c.rule, quarter)), c.days) << c.rule;
}

TEST(RecurrenceExpansion, CountSeriesWithoutFixedYieldAreCountedFromTheStart) {
  // Over a thousand instances before the window, each period yielding a varying number.
  struct Case {
    const char* rule;
    ICalendarDate start;
    size_t inMarch2025;
  };
  const Case cases[] = {
      {"FREQ=DAILY;BYMONTH=1,3,4,6,10;COUNT=2000", zoned(2015, 1, 26, 12, 15), 31},
      {"FREQ=DAILY;BYDAY=TU,TH,FR;COUNT=5000", zoned(2015, 6, 25, 1, 15), 12},
      {"FREQ=MONTHLY;BYMONTHDAY=31;COUNT=500", zoned(2010, 1, 31, 9), 1},
      {"FREQ=WEEKLY;BYMONTH=3;BYDAY=MO,WE;COUNT=200", zoned(2010, 3, 1, 9), 9},
      // The last counted instance falls before the window.
      {"FREQ=DAILY;BYDAY=MO;COUNT=100", zoned(2015, 1, 5, 9), 0},
  };
  for (const auto& c : cases) {
    const auto result = expand(c.start, c.rule, month(2025, 3));
    EXPECT_FALSE(result.isUnexpanded) << c.rule;
    EXPECT_EQ(result.dates.size(), c.inMarch2025) << c.rule;
  }
}

TEST(RecurrenceExpansion, EachSeriesIsFlaggedWithinItsOwnBudget) {
  // A weekday count stepped from 1700 does not fit; the flag, not a cut, says so.
  const auto old = RecurrenceExpansion::occurrences(ICalendarDate::utc(local(1700, 1, 4, 9, 0, utc)),
                                                    *RecurrenceRule::parse("FREQ=DAILY;BYDAY=MO;COUNT=100000"), {},
                                                    month(2025, 1), paris, {local(2025, 1, 8, 9)});
  EXPECT_TRUE(old.isUnexpanded);
  // The added instants of a flagged series stay.
  EXPECT_EQ(old.dates, std::vector<Date>{local(2025, 1, 8, 9)});
  // The same budget spent before the window is reached, or more instances than can be kept.
  EXPECT_TRUE(RecurrenceExpansion::occurrences(zoned(2024, 1, 1, 9), *RecurrenceRule::parse("FREQ=DAILY;BYDAY=MO;COUNT=500"),
                                               {}, month(2025, 1), paris, {}, 200)
                  .isUnexpanded);
  EXPECT_FALSE(RecurrenceExpansion::occurrences(zoned(2024, 1, 1, 9), *RecurrenceRule::parse("FREQ=DAILY;BYDAY=MO;COUNT=500"),
                                                {}, month(2025, 1), paris, {}, 2'000)
                   .isUnexpanded);
  EXPECT_TRUE(expand(zoned(2025, 1, 1, 9), "FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU", {local(2025, 1, 1), local(2030, 1, 1)})
                  .isUnexpanded);
  // Without COUNT the window is reached by skipping ahead: every day is there.
  EXPECT_EQ(expand(zoned(2015, 1, 1, 9), "FREQ=DAILY", month(2025, 1)).dates.size(), 31u);
  // A rule no day satisfies ends with the window instead of running on.
  EXPECT_FALSE(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", month(2025, 1)).isUnexpanded);
  // A huge interval neither overflows nor fails.
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=YEARLY;INTERVAL=9223372036854775807", month(2025, 1))), std::vector<int>{1});
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;INTERVAL=9223372036854775807;COUNT=5", month(2025, 1))),
            std::vector<int>{1});
  EXPECT_EQ(days(expand(zoned(2025, 1, 1, 9), "FREQ=DAILY;BYMONTH=1;INTERVAL=9223372036854775807", month(2025, 1))),
            std::vector<int>{1});
}

TEST(RecurrenceExpansion, WindowBoundsAndStartsWithoutInstant) {
  const auto start = zoned(2025, 1, 1, 9);
  EXPECT_EQ(days(expand(start, "FREQ=DAILY", {local(2025, 1, 3, 9), local(2025, 1, 5, 9)})), (std::vector<int>{3, 4}));
  const auto floatingStart = ICalendarDate::floating({2025, 1, 1, 9, 0, 0});
  const auto newYork = *TimeZone::named("America/New_York");
  const auto inNewYork = RecurrenceExpansion::occurrences(floatingStart, *RecurrenceRule::parse("FREQ=DAILY;COUNT=2"), {},
                                                          {local(2024, 12, 1), local(2025, 2, 1)}, newYork);
  ASSERT_EQ(inNewYork.dates.size(), 2u);
  EXPECT_EQ(newYork.civil(inNewYork.dates[1]), (CivilDateTime{2025, 1, 2, 9, 0, 0}));
  // A start whose TZID is unknown is stepped in the display zone.
  EXPECT_EQ(RecurrenceExpansion::seriesZone(ICalendarDate::zoned(local(2025, 1, 1), "Mars/Base"), paris), paris);
}

}  // namespace
}  // namespace quorvane
