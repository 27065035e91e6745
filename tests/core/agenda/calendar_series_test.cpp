#include "core/agenda/calendar_series.h"

#include <gtest/gtest.h>

#include <set>

#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

const TimeZone paris = *TimeZone::named("Europe/Paris");

Date local(int64_t y, int m, int d, int h = 0, int min = 0) { return *paris.instant({y, m, d, h, min, 0}); }
TimeWindow january() { return {local(2025, 1, 1), local(2025, 2, 1)}; }
TimeWindow february() { return {local(2025, 2, 1), local(2025, 3, 1)}; }

CalendarSeries::Entry entry(const std::string& path, const std::string& kind, const std::string& lines) {
  return {path, CalendarObject{ICalendar::parseText("BEGIN:" + kind + "\r\n" + lines + "END:" + kind + "\r\n")}};
}
CalendarSeries::Entry event(const std::string& lines, const std::string& path = "/cal/e.ics") {
  return entry(path, "VEVENT", lines);
}

std::vector<CalendarOccurrence> run(const std::vector<CalendarSeries::Entry>& entries, TimeWindow window = january()) {
  return CalendarSeries::occurrences(entries, window, paris);
}

TEST(CalendarSeries, OverridesReplaceTheirInstance) {
  const auto result = run({
      event("UID:w\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nDTEND;TZID=Europe/Paris:20250106T100000\r\n"
            "RRULE:FREQ=WEEKLY;COUNT=4\r\n"),
      event("UID:w\r\nRECURRENCE-ID;TZID=Europe/Paris:20250113T090000\r\nDTSTART;TZID=Europe/Paris:20250113T110000\r\n"
            "DTEND;TZID=Europe/Paris:20250113T120000\r\n"),
  });
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0].start, local(2025, 1, 6, 9));
  EXPECT_FALSE(result[0].isExpanded);
  EXPECT_TRUE(result[0].isEditable() == false);  // part of a series
  EXPECT_EQ(result[1].start, local(2025, 1, 13, 11));
  EXPECT_FALSE(result[1].isExpanded);
  EXPECT_EQ(result[1].end, local(2025, 1, 13, 12));
  EXPECT_EQ(result[2].start, local(2025, 1, 20, 9));
  EXPECT_TRUE(result[2].isExpanded);
  EXPECT_EQ(result[2].end, local(2025, 1, 20, 10));
  EXPECT_EQ(result[3].start, local(2025, 1, 27, 9));

  // An override moved into the window is listed; the instance it replaces is gone everywhere.
  const auto moved = run({
      event("UID:m\r\nDTSTART;TZID=Europe/Paris:20241230T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"),
      event("UID:m\r\nRECURRENCE-ID;TZID=Europe/Paris:20241230T090000\r\nDTSTART;TZID=Europe/Paris:20250102T090000\r\n"),
  });
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].start, local(2025, 1, 2, 9));
  EXPECT_EQ(moved[1].start, local(2025, 1, 6, 9));
  EXPECT_EQ(moved[2].start, local(2025, 1, 13, 9));
}

TEST(CalendarSeries, AllDaySeriesExceptionsAndDayOverlap) {
  const auto series = run({event("UID:d\r\nDTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;COUNT=4\r\n"
                                 "EXDATE;VALUE=DATE:20250102\r\n")});
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[1].start, local(2025, 1, 3, 12));
  EXPECT_TRUE(series[1].isAllDay);
  EXPECT_EQ(series[1].end, local(2025, 1, 4, 12));

  // An all-day event on 31 January runs noon to noon into February but is January's only.
  const auto lastDay = event("UID:l\r\nDTSTART;VALUE=DATE:20250131\r\n");
  EXPECT_EQ(run({lastDay}).size(), 1u);
  EXPECT_TRUE(run({lastDay}, february()).empty());
  const auto twoDays = event("UID:t\r\nDTSTART;VALUE=DATE:20250131\r\nDTEND;VALUE=DATE:20250202\r\n");
  EXPECT_EQ(run({twoDays}, february()).size(), 1u);
  EXPECT_TRUE(run({event("UID:z\r\nDTSTART;VALUE=DATE:20250301\r\n")}, february()).empty());
  // Zero length still covers its day.
  EXPECT_EQ(run({event("UID:0\r\nDTSTART;VALUE=DATE:20250201\r\nDTEND;VALUE=DATE:20250201\r\n")}, february()).size(), 1u);
}

TEST(CalendarSeries, SeriesThatCannotBeStepped) {
  const auto beyond = event("UID:b\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO\r\n");
  auto result = run({beyond});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].isUnexpandedSeries);
  EXPECT_FALSE(result[0].isExpanded);
  EXPECT_TRUE(run({beyond}, february()).empty());

  for (const char* lines : {"RDATE:20250110T090000Z\r\n", "RRULE:FREQ=HOURLY\r\n"}) {
    result = run({event(std::string("UID:r\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\n") + lines)});
    ASSERT_EQ(result.size(), 1u) << lines;
    EXPECT_TRUE(result[0].isUnexpandedSeries) << lines;
    EXPECT_EQ(result[0].start, local(2025, 1, 6, 9));
    // Excluding the start leaves nothing of such a series.
    EXPECT_TRUE(run({event(std::string("UID:r\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\n"
                                       "EXDATE;TZID=Europe/Paris:20250106T090000\r\n") + lines)}).empty()) << lines;
  }
  // A rule the parser does not know at all leaves a plain single event.
  result = run({event("UID:x\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nRRULE:FREQ=SOMETIMES\r\n")});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_FALSE(result[0].isUnexpandedSeries);
}

TEST(CalendarSeries, GroupingByUID) {
  const auto result = run({
      event("UID:same\r\nSUMMARY:first\r\nDTSTART:20250105T090000Z\r\n", "/a.ics"),
      event("UID:same\r\nSUMMARY:second\r\nDTSTART:20250106T090000Z\r\n", "/b.ics"),
      event("DTSTART:20250107T090000Z\r\n", "/c.ics"),
      event("UID:\r\nDTSTART:20250107T090000Z\r\n", "/d.ics"),
  });
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].object.summary(), "first");
  EXPECT_EQ(result[1].path, "/c.ics");  // no UID: the path stands in the id
  EXPECT_EQ(result[2].path, "/d.ics");
  EXPECT_EQ(result[1].id(), "/c.ics@" + std::to_string(static_cast<int64_t>(result[1].start->secondsSince1970)));
}

TEST(CalendarSeries, TasksAndSingleEvents) {
  const auto result = run({
      entry("/t1", "VTODO", "UID:t1\r\n"),
      entry("/t2", "VTODO", "UID:t2\r\nDUE:20250110T090000Z\r\nDTSTART:20250101T090000Z\r\n"),
      entry("/t3", "VTODO", "UID:t3\r\nDTSTART:20250111T090000Z\r\n"),
      event("UID:nostart\r\nSUMMARY:x\r\n"),
      entry("/j", "VJOURNAL", "UID:j\r\nDTSTART:20250112T090000Z\r\n"),
      event("UID:before\r\nDTSTART:20241231T220000Z\r\nDTEND:20241231T235959Z\r\n"),  // ends 00:59:59 Paris
      event("UID:edge\r\nDTSTART:20241231T220000Z\r\nDTEND:20241231T230000Z\r\n"),    // ends at the bound
      event("UID:zero\r\nDTSTART:20241231T230000Z\r\n"),                              // at the lower bound
      event("UID:upper\r\nDTSTART:20250131T230000Z\r\n"),                             // at the upper bound
  });
  std::vector<std::string> ids;
  for (const auto& o : result) ids.push_back(o.object.uid().value_or("?"));
  EXPECT_EQ(ids, (std::vector<std::string>{"before", "zero", "t2", "t3", "j", "t1"}));
  EXPECT_EQ(result[2].start, result[2].end);
  EXPECT_EQ(result[5].start, std::nullopt);
  EXPECT_EQ(result[5].end, std::nullopt);
  EXPECT_EQ(result[4].kind(), std::nullopt);
}

TEST(CalendarSeries, OrderAndIdentity) {
  const auto result = run({event("UID:b\r\nDTSTART:20250105T090000Z\r\n"), event("UID:a\r\nDTSTART:20250105T090000Z\r\n"),
                           event("UID:\xC3\xA9\r\nDTSTART:20250105T090000Z\r\n"), event("UID:e\xCC\x81z\r\nDTSTART:20250105T090000Z\r\n"),
                           event("UID:B\r\nDTSTART:20250105T090000Z\r\n")});
  std::vector<std::string> ids;
  for (const auto& o : result) ids.push_back(*o.object.uid());
  // Canonical composition first: the decomposed "éz" sorts after "é" like its composed form.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9", "e\xCC\x81z"}));
  CalendarOccurrence withAccount = result[0];
  withAccount.accountID = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(withAccount.id(), "0F8FAD5B-D9CB-469F-A165-70867728950E:/cal/e.ics:B@1736067600");
  EXPECT_EQ(result[0].id(), "B@1736067600");
}

TEST(CalendarSeries, OneBudgetForTheWholeRequest) {
  std::vector<CalendarSeries::Entry> entries;
  for (int i = 0; i < 50; ++i) {
    entries.push_back(event("UID:s" + std::to_string(i) + "\r\nDTSTART:20250101T090000Z\r\n"
                            "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR\r\n"));
  }
  RecurrenceBudget budget(800);
  const auto result = CalendarSeries::occurrences(entries, january(), paris, budget);
  EXPECT_TRUE(budget.isSpent());
  // Series past the budget are shown by their start, flagged; none is dropped.
  std::set<std::string> shown, flagged;
  for (const auto& o : result) {
    shown.insert(*o.object.uid());
    if (o.isUnexpandedSeries) flagged.insert(*o.object.uid());
  }
  EXPECT_EQ(shown.size(), 50u);
  EXPECT_GT(flagged.size(), 10u);
  EXPECT_LT(flagged.size(), 40u);
  EXPECT_EQ(result.size(), (50 - flagged.size()) * 23 + flagged.size());
  RecurrenceBudget ample;
  EXPECT_EQ(CalendarSeries::occurrences(entries, january(), paris, ample).size(), 50u * 23);
}

}  // namespace
}  // namespace quorvane
