#include "core/agenda/calendar_series.h"

#include <gtest/gtest.h>

#include <map>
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
  const auto beyond = event("UID:b\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nRRULE:FREQ=MONTHLY;BYSETPOS=1\r\n");
  auto result = run({beyond});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].isUnexpandedSeries);
  EXPECT_FALSE(result[0].isExpanded);
  EXPECT_TRUE(run({beyond}, february()).empty());

  for (const char* lines : {"RRULE:FREQ=HOURLY\r\n", "RRULE:FREQ=HOURLY\r\nRDATE:20250110T090000Z\r\n"}) {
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

TEST(CalendarSeries, AddedDatesJoinTheSeries) {
  const std::string master = "UID:r\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nDTEND;TZID=Europe/Paris:20250106T100000\r\n";
  struct Case {
    std::string lines;
    std::vector<Date> starts;
    bool flagged = false;
  };
  const Case cases[] = {
      // Beside a rule: added, an RDATE on an instance the rule gives counted once, EXDATE winning.
      {"RRULE:FREQ=WEEKLY;COUNT=2\r\nRDATE;TZID=Europe/Paris:20250108T140000,20250113T090000\r\n"
       "RDATE:20250120T080000Z\r\nEXDATE:20250120T080000Z\r\n",
       {local(2025, 1, 6, 9), local(2025, 1, 8, 14), local(2025, 1, 13, 9)}},
      // Without a rule the series is its start and its RDATE instances.
      {"RDATE:20250110T090000Z\r\n", {local(2025, 1, 6, 9), local(2025, 1, 10, 10)}},
      // Outside the window, nothing; an unreadable piece flags the series rather than hiding it.
      {"RRULE:FREQ=DAILY;COUNT=1\r\nRDATE:20250301T090000Z\r\n", {local(2025, 1, 6, 9)}},
      {"RRULE:FREQ=DAILY;COUNT=1\r\nRDATE;TZID=Nowhere/City:20250110T090000\r\n", {local(2025, 1, 6, 9)}, true},
  };
  for (const auto& c : cases) {
    const auto result = run({event(master + c.lines)});
    std::vector<Date> starts;
    for (const auto& o : result) {
      starts.push_back(*o.start);
      EXPECT_EQ(o.isUnexpandedSeries, c.flagged) << c.lines;
      EXPECT_EQ(o.isExpanded, *o.start != local(2025, 1, 6, 9)) << c.lines;
      EXPECT_EQ(o.end->secondsSince1970 - o.start->secondsSince1970, 3600) << c.lines;
    }
    EXPECT_EQ(starts, c.starts) << c.lines;
  }
  // A PERIOD keeps its own length.
  const auto period = run({event(master + "RDATE;VALUE=PERIOD:20250115T090000Z/PT2H,20250116T090000Z/20250116T093000Z\r\n")});
  ASSERT_EQ(period.size(), 3u);
  EXPECT_EQ(period[1].end->secondsSince1970 - period[1].start->secondsSince1970, 7200);
  EXPECT_EQ(period[2].end->secondsSince1970 - period[2].start->secondsSince1970, 1800);
}

TEST(CalendarSeries, AllDaySeriesKeepTheirLengthInDays) {
  // Three days from Friday to Monday, weekly from before the change to summer time: every
  // instance ends at noon of its third day, whatever the offset did in between.
  const auto result = run({event("UID:a\r\nDTSTART;VALUE=DATE:20250314\r\nDTEND;VALUE=DATE:20250317\r\n"
                                 "RRULE:FREQ=WEEKLY;COUNT=4\r\n")},
                          {local(2025, 3, 1), local(2025, 4, 15)});
  ASSERT_EQ(result.size(), 4u);
  for (const auto& o : result) {
    EXPECT_EQ(paris.civil(*o.end).hour, 12);
    EXPECT_EQ(civil::localSeconds(paris.civil(*o.end)) - civil::localSeconds(paris.civil(*o.start)), 3 * 86'400);
  }
}

TEST(CalendarSeries, EachSeriesHasABudgetOfItsOwn) {
  // Hundreds of costly series, counted from 1990, and one that no budget covers (a weekday
  // count stepped from 1700): none of them takes anything from an ordinary weekly series.
  std::vector<CalendarSeries::Entry> entries;
  for (int i = 0; i < 450; ++i) {
    entries.push_back(event("UID:h" + std::to_string(i) + "\r\nDTSTART;TZID=Europe/Paris:19900101T090000\r\n"
                            "RRULE:FREQ=DAILY;BYMONTH=1;BYMONTHDAY=7,21;COUNT=100\r\n"));
  }
  entries.push_back(event("UID:old\r\nDTSTART:17000104T090000Z\r\nRRULE:FREQ=DAILY;BYDAY=MO;COUNT=100000\r\n"));
  entries.push_back(event("UID:w\r\nDTSTART;TZID=Europe/Paris:20241204T090000\r\nRRULE:FREQ=WEEKLY\r\n"));
  std::map<std::string, int> shown;
  std::set<std::string> flagged;
  for (const auto& o : run(entries)) {
    ++shown[*o.object.uid()];
    if (o.isUnexpandedSeries) flagged.insert(*o.object.uid());
  }
  EXPECT_EQ(shown["w"], 5);
  EXPECT_EQ(shown["h0"], 2);
  EXPECT_EQ(shown["h449"], 2);
  EXPECT_TRUE(flagged.empty());
  EXPECT_FALSE(shown.contains("old"));  // flagged, its start far outside the month
}

}  // namespace
}  // namespace quorvane
