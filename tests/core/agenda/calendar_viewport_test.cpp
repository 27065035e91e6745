#include "core/agenda/calendar_viewport.h"

#include <gtest/gtest.h>

#include "core/agenda/calendar_day_layout.h"
#include "core/agenda/calendar_task_section.h"
#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

const TimeZone paris = *TimeZone::named("Europe/Paris");
const ZonedCalendar mondayFirst(paris, 2);
const ZonedCalendar sundayFirst(paris, 1);

Date local(int64_t y, int m, int d, int h = 0, int min = 0) { return *paris.instant({y, m, d, h, min, 0}); }

CalendarOccurrence occurrence(const std::string& uid, std::optional<Date> start, std::optional<Date> end,
                              bool allDay = false, const std::string& extra = "") {
  CalendarOccurrence result;
  result.object = CalendarObject{ICalendar::parseText("BEGIN:VTODO\r\nUID:" + uid + "\r\n" + extra + "END:VTODO\r\n")};
  result.path = "/cal/" + uid + ".ics";
  result.start = start;
  result.end = end;
  result.isAllDay = allDay;
  return result;
}

TEST(CalendarViewport, TextsAndIntervals) {
  for (const auto viewport : CalendarViewport::allCases) {
    EXPECT_EQ(CalendarViewport::fromText(CalendarViewport(viewport).text()), CalendarViewport(viewport));
  }
  EXPECT_FALSE(CalendarViewport::fromText("Week"));
  EXPECT_EQ(CalendarViewport(CalendarViewport::Case::week).text(), "week");

  const Date thursday = local(2025, 3, 13, 15);
  const CalendarViewport week(CalendarViewport::Case::week);
  EXPECT_EQ(week.interval(thursday, mondayFirst), (ZonedCalendar::Interval{local(2025, 3, 10), local(2025, 3, 17)}));
  EXPECT_EQ(week.interval(thursday, sundayFirst), (ZonedCalendar::Interval{local(2025, 3, 9), local(2025, 3, 16)}));
  EXPECT_EQ(CalendarViewport(CalendarViewport::Case::year).interval(thursday, mondayFirst),
            (ZonedCalendar::Interval{local(2025, 1, 1), local(2026, 1, 1)}));
  // The day of the change to summer time is 23 hours long.
  EXPECT_EQ(CalendarViewport(CalendarViewport::Case::day).interval(local(2025, 3, 30, 12), mondayFirst),
            (ZonedCalendar::Interval{local(2025, 3, 30), local(2025, 3, 31)}));

  const CalendarViewport month(CalendarViewport::Case::month), day(CalendarViewport::Case::day);
  EXPECT_EQ(month.advancing(local(2025, 1, 31, 9), 1, mondayFirst), local(2025, 2, 28, 9));
  EXPECT_EQ(day.advancing(local(2025, 3, 31, 9), -1, mondayFirst), local(2025, 3, 30, 9));
  EXPECT_EQ(week.advancing(local(2025, 3, 13, 9), 2, mondayFirst), local(2025, 3, 27, 9));
  EXPECT_EQ(month.advancing(local(2025, 1, 31, 9), INT64_MAX, mondayFirst), local(2025, 1, 31, 9));
}

TEST(CalendarViewport, MonthDaysInWholeWeeks) {
  struct Case {
    Date in;
    const ZonedCalendar* calendar;
    size_t count;
    Date first, last;
  };
  const Case cases[] = {
      {local(2027, 2, 14), &mondayFirst, 28, local(2027, 2, 1), local(2027, 2, 28)},
      {local(2026, 3, 1), &mondayFirst, 42, local(2026, 2, 23), local(2026, 4, 5)},
      {local(2025, 3, 10), &mondayFirst, 42, local(2025, 2, 24), local(2025, 4, 6)},
      {local(2025, 3, 10), &sundayFirst, 42, local(2025, 2, 23), local(2025, 4, 5)},
      {local(2025, 6, 10), &sundayFirst, 35, local(2025, 6, 1), local(2025, 7, 5)},
      {local(2026, 2, 10), &sundayFirst, 28, local(2026, 2, 1), local(2026, 2, 28)},
  };
  for (const auto& c : cases) {
    const auto days = CalendarViewport::monthDays(c.in, *c.calendar);
    ASSERT_EQ(days.size(), c.count);
    EXPECT_EQ(days.front(), c.first);
    EXPECT_EQ(days.back(), c.last);
    for (const Date d : days) EXPECT_EQ(paris.civil(d).hour, 0);  // every one a midnight, DST days too
  }
}

TEST(CalendarViewport, DaysOfAnInterval) {
  EXPECT_EQ(CalendarViewport::days({local(2025, 3, 10, 10), local(2025, 3, 12)}, mondayFirst),
            (std::vector<Date>{local(2025, 3, 10), local(2025, 3, 11)}));
  EXPECT_EQ(CalendarViewport::days({local(2025, 3, 10, 10), local(2025, 3, 12, 0, 1)}, mondayFirst),
            (std::vector<Date>{local(2025, 3, 10), local(2025, 3, 11), local(2025, 3, 12)}));
  EXPECT_TRUE(CalendarViewport::days({local(2025, 3, 10), local(2025, 3, 10)}, mondayFirst).empty());
}

TEST(CalendarViewport, ContainsEdges) {
  const Date day1 = local(2025, 3, 10, 12), day2 = local(2025, 3, 11, 12);
  struct Case {
    const char* name;
    CalendarOccurrence occurrence;
    bool onFirst, onSecond;
  };
  const Case cases[] = {
      {"across midnight", occurrence("a", local(2025, 3, 10, 23), local(2025, 3, 11, 1)), true, true},
      {"ends at midnight", occurrence("b", local(2025, 3, 10, 22), local(2025, 3, 11)), true, false},
      {"no length at midnight", occurrence("c", local(2025, 3, 11), local(2025, 3, 11)), false, true},
      {"all-day ending the next day at noon", occurrence("d", local(2025, 3, 10, 12), local(2025, 3, 11, 12), true),
       true, false},
      {"all-day over two days", occurrence("e", local(2025, 3, 10), local(2025, 3, 12), true), true, true},
      {"no end", occurrence("f", local(2025, 3, 10, 9), std::nullopt), true, false},
      {"all-day without end", occurrence("g", local(2025, 3, 11, 12), std::nullopt, true), false, true},
      {"no start", occurrence("h", std::nullopt, std::nullopt), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalendarViewport::contains(c.occurrence, day1, mondayFirst), c.onFirst) << c.name;
    EXPECT_EQ(CalendarViewport::contains(c.occurrence, day2, mondayFirst), c.onSecond) << c.name;
  }
}

TEST(CalendarDayLayout, MinuteBoxes) {
  const Date day = local(2025, 3, 11, 12);
  const auto placements = CalendarDayLayout::placements(
      {
          occurrence("short", local(2025, 3, 11, 9), local(2025, 3, 11, 9, 5)),
          occurrence("overnight", local(2025, 3, 10, 22), local(2025, 3, 11, 2)),
          occurrence("late", local(2025, 3, 11, 23, 50), local(2025, 3, 12, 0, 10)),
          occurrence("long", local(2025, 3, 11, 20), local(2025, 3, 13)),
          occurrence("allday", local(2025, 3, 11), local(2025, 3, 12), true),
          occurrence("undated", std::nullopt, std::nullopt),
          occurrence("yesterday", local(2025, 3, 10, 9), local(2025, 3, 11)),
      },
      day, mondayFirst);
  std::vector<std::tuple<std::string, double, double>> boxes;
  for (const auto& p : placements) boxes.emplace_back(*p.occurrence.object.uid(), p.startMinute, p.endMinute);
  EXPECT_EQ(boxes, (std::vector<std::tuple<std::string, double, double>>{
                       {"overnight", 0, 120}, {"short", 540, 560}, {"long", 1200, 1440}, {"late", 1430, 1440}}));
}

TEST(CalendarDayLayout, Columns) {
  const Date day = local(2025, 3, 11, 12);
  const auto placements = CalendarDayLayout::placements(
      {
          occurrence("D", local(2025, 3, 11, 11), local(2025, 3, 11, 12)),
          occurrence("C", local(2025, 3, 11, 10), local(2025, 3, 11, 10, 30)),
          occurrence("B", local(2025, 3, 11, 9, 30), local(2025, 3, 11, 11)),
          occurrence("A", local(2025, 3, 11, 9), local(2025, 3, 11, 10)),
          occurrence("Z", local(2025, 3, 11, 14), local(2025, 3, 11, 15)),
          occurrence("Y", local(2025, 3, 11, 14), local(2025, 3, 11, 15)),
      },
      day, mondayFirst);
  std::vector<std::tuple<std::string, int, int>> columns;
  for (const auto& p : placements) columns.emplace_back(*p.occurrence.object.uid(), p.column, p.columnCount);
  EXPECT_EQ(columns, (std::vector<std::tuple<std::string, int, int>>{
                         {"A", 0, 2}, {"B", 1, 2}, {"C", 0, 2}, {"D", 0, 1}, {"Y", 0, 2}, {"Z", 1, 2}}));
  EXPECT_TRUE(CalendarDayLayout::placements({}, day, mondayFirst).empty());
}

TEST(CalendarTaskSection, Sections) {
  const Date now = local(2025, 3, 11, 10);
  struct Case {
    const char* name;
    CalendarOccurrence occurrence;
    CalendarTaskSection::Case expected;
  };
  const Case cases[] = {
      {"completed in the past", occurrence("a", local(2025, 3, 1), local(2025, 3, 1), false, "STATUS:COMPLETED\r\n"),
       CalendarTaskSection::Case::completed},
      {"cancelled", occurrence("b", std::nullopt, std::nullopt, false, "STATUS:cancelled\r\n"),
       CalendarTaskSection::Case::cancelled},
      {"undated", occurrence("c", std::nullopt, std::nullopt, false, "STATUS:NEEDS-ACTION\r\n"),
       CalendarTaskSection::Case::undated},
      {"earlier today", occurrence("d", local(2025, 3, 11, 9), local(2025, 3, 11, 9)), CalendarTaskSection::Case::overdue},
      {"later today", occurrence("e", local(2025, 3, 11, 11), local(2025, 3, 11, 11)), CalendarTaskSection::Case::today},
      {"all-day today", occurrence("f", local(2025, 3, 11, 12), local(2025, 3, 12, 12), true),
       CalendarTaskSection::Case::today},
      {"all-day yesterday", occurrence("g", local(2025, 3, 10, 12), local(2025, 3, 11, 12), true),
       CalendarTaskSection::Case::overdue},
      {"all-day tomorrow", occurrence("h", local(2025, 3, 12, 12), local(2025, 3, 13, 12), true),
       CalendarTaskSection::Case::upcoming},
      {"next week", occurrence("i", local(2025, 3, 18, 9), local(2025, 3, 18, 9)), CalendarTaskSection::Case::upcoming},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalendarTaskSection::section(c.occurrence, now, mondayFirst), CalendarTaskSection(c.expected)) << c.name;
  }
  // An all-day to-do for today is still today late in the evening.
  EXPECT_EQ(CalendarTaskSection::section(cases[5].occurrence, local(2025, 3, 11, 23), mondayFirst),
            CalendarTaskSection(CalendarTaskSection::Case::today));
  for (const auto section : CalendarTaskSection::allCases) {
    EXPECT_EQ(CalendarTaskSection::fromText(CalendarTaskSection(section).text()), CalendarTaskSection(section));
  }
  EXPECT_FALSE(CalendarTaskSection::fromText("Today"));
}

}  // namespace
}  // namespace quorvane
