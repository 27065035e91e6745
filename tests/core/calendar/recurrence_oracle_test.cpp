// Our recurrence expansion beside an independent one: python-dateutil's rrule, stepping the same
// rules on wall-clock times of the same zones. Starts match their rules, since the libraries
// treat a start outside the rule differently.
#include <gtest/gtest.h>

#include <sstream>

#include "core/calendar/recurrence_expansion.h"
#include "support/process.h"

namespace quorvane {
namespace {

// Reads one case per line and prints one line of epoch seconds for it, blank when nothing falls in
// the window, so answers pair with cases by order. The rule runs on naive local times, so an UNTIL
// in UTC first becomes wall-clock time: 20250601T000000Z in New York turns into 20250531T200000.
// Day series are stepped at noon, and the expansion has to give those same instants. The naive
// search reaches two days beyond each edge, then low <= stamp < high trims it exactly. When an
// hour repeats, fold=0 takes its first instant.
const char* const oracleScript = R"PY(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
from dateutil.rrule import rrulestr

for line in sys.stdin.read().splitlines():
    kind, zone_name, start, rule, lower, upper = line.split("|")
    zone = ZoneInfo(zone_name)
    if kind == "day":
        local = datetime.strptime(start, "%Y%m%d").replace(hour=12)
    else:
        local = datetime.strptime(start.rstrip("Z"), "%Y%m%dT%H%M%S")
    parts = []
    for part in rule.split(";"):
        name, value = part.split("=", 1)
        if name == "UNTIL" and value.endswith("Z"):
            instant = datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc)
            value = instant.astimezone(zone).replace(tzinfo=None).strftime("%Y%m%dT%H%M%S")
        parts.append(name + "=" + value)
    recurrence = rrulestr("RRULE:" + ";".join(parts), dtstart=local)
    low, high = int(lower), int(upper)
    near_low = datetime.fromtimestamp(low, zone).replace(tzinfo=None) - timedelta(days=2)
    near_high = datetime.fromtimestamp(high, zone).replace(tzinfo=None) + timedelta(days=2)
    found = []
    for naive in recurrence.between(near_low, near_high, inc=True):
        stamp = int(naive.replace(tzinfo=zone, fold=0).timestamp())
        if low <= stamp < high:
            found.append(str(stamp))
    print(" ".join(found))
)PY";

// One series and one window, given to both sides. For the script the fields are joined by bars and
// ended by a newline, so no field may contain either, and each part of the rule needs an equals
// sign or the script's unpacking fails.
struct OracleCase {
  const char* kind;  // day, zoned, utc or floating
  const char* zone;  // the series zone (the display zone for days and floating times)
  // Written to suit the kind: YYYYMMDD for day, date and time for the others, with a final Z for
  // utc.
  const char* start;
  const char* rule;
  const char* lower;  // window, UTC, YYYYMMDD
  // Exclusive: with 20250201 the last instant that counts is the final second of 31 January, UTC.
  const char* upper;
};

// Daily, weekly, monthly and yearly rules with their parts, windows at the start and decades
// later (where stepping skips ahead), COUNT series far from their start, and the BY-parts of a
// shorter period that narrow a rule.
const OracleCase cases[] = {
    {"zoned", "Europe/Paris", "20250106T090000", "FREQ=DAILY", "20250101", "20250201"},
    {"zoned", "Europe/Paris", "20250106T090000", "FREQ=DAILY;INTERVAL=3;COUNT=20", "20250101", "20250401"},
    {"zoned", "Europe/Paris", "20150105T090000", "FREQ=DAILY", "20250301", "20251101"},
    {"zoned", "Europe/Paris", "20250106T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "20250101", "20250501"},
    {"zoned", "America/New_York", "20250107T100000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;UNTIL=20250601T000000Z",
     "20250301", "20250701"},
    {"zoned", "Europe/Paris", "20250106T023000", "FREQ=WEEKLY", "20250301", "20251201"},
    {"zoned", "Europe/Paris", "20250131T183000", "FREQ=MONTHLY", "20250101", "20260301"},
    {"zoned", "Europe/Paris", "20240315T080000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10", "20240101", "20270101"},
    {"zoned", "Asia/Tokyo", "20240229T070000", "FREQ=YEARLY", "20240101", "20340101"},
    {"zoned", "Europe/Paris", "20200610T120000", "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=10", "20190101", "20300101"},
    {"zoned", "Europe/Paris", "20250303T083000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "20250301", "20250501"},
    {"zoned", "Europe/Paris", "20250101T090000", "FREQ=DAILY;BYMONTH=1", "20250101", "20260301"},
    {"zoned", "Europe/Paris", "20250101T090000", "FREQ=DAILY;BYMONTHDAY=1,15,-1", "20250101", "20260101"},
    {"zoned", "Europe/Paris", "20250303T090000", "FREQ=WEEKLY;BYMONTH=3,4", "20250101", "20270101"},
    {"zoned", "Europe/Paris", "20250110T090000", "FREQ=MONTHLY;BYMONTH=1,7", "20250101", "20280101"},
    {"zoned", "Europe/Paris", "20250104T100000", "FREQ=DAILY;INTERVAL=2;BYDAY=SA,SU", "20250101", "20250401"},
    {"zoned", "Europe/Paris", "20240229T090000", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29", "20240101", "20340101"},
    {"zoned", "Europe/Paris", "20250106T090000", "FREQ=WEEKLY;BYDAY=SU,MO;COUNT=7", "20250101", "20250301"},
    {"zoned", "Europe/Paris", "20150105T090000", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=1500", "20250101", "20250201"},
    {"zoned", "Europe/Paris", "20150101T090000", "FREQ=DAILY;COUNT=5000", "20250101", "20250201"},
    {"zoned", "Europe/Paris", "20100115T090000", "FREQ=MONTHLY;COUNT=200", "20250101", "20260101"},
    {"zoned", "Europe/Paris", "20000704T090000", "FREQ=YEARLY;INTERVAL=4;COUNT=10", "20000101", "20500101"},
    {"zoned", "Europe/Paris", "19850520T090000", "FREQ=MONTHLY;INTERVAL=5", "20300101", "20320101"},
    {"zoned", "America/New_York", "19900102T090000", "FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,FR", "20310101", "20320101"},
    {"zoned", "America/New_York", "19900102T090000", "FREQ=DAILY;INTERVAL=7", "20310101", "20320101"},
    {"utc", "UTC", "20250101T090000Z", "FREQ=DAILY;UNTIL=20250410T090000Z", "20250301", "20250501"},
    {"day", "Europe/Paris", "20250101", "FREQ=WEEKLY;BYDAY=WE,SA", "20250101", "20250701"},
    {"day", "America/New_York", "20240229", "FREQ=YEARLY", "20240101", "20400101"},
    {"floating", "America/New_York", "20250310T020000", "FREQ=DAILY;COUNT=30", "20250301", "20250501"},
};

// Cuts the text at fixed offsets, so it must have eight digits: "20250201" gives 2025, 2 and 1,
// read as midnight UTC. Both sides take their window from here, so they share the same edges
// whatever zone the series has.
Date windowBound(const char* text) {
  const std::string s(text);
  return *TimeZone::utc().instant({std::stoll(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)), 0, 0, 0});
}

// Only a zoned series carries its zone, as a TZID parameter. The utc and floating kinds are built
// alike, and the final Z in the text is what tells them apart; days and floating times get their
// zone later, from the display zone passed to the expansion.
ICalendarDate startOf(const OracleCase& c) {
  const std::string kind = c.kind;
  if (kind == "day") return ICalendarDate::parse({"DTSTART", {}, c.start});
  if (kind == "zoned") return ICalendarDate::parse({"DTSTART", {{"TZID", c.zone, false}}, c.start});
  return ICalendarDate::parse({"DTSTART", {}, c.start});
}

// Sends the whole table through one Python run, then walks the table a second time in the same
// order, matching each case with its output line.
TEST(RecurrenceOracle, ExpansionMatchesDateutil) {
  std::string input;
  for (const auto& c : cases) {
    // The casts matter: the script calls int() on these fields, which accepts "1735689600" but
    // raises on text with a decimal point.
    input += std::string(c.kind) + "|" + c.zone + "|" + c.start + "|" + c.rule + "|" +
             std::to_string(static_cast<int64_t>(windowBound(c.lower).secondsSince1970)) + "|" +
             std::to_string(static_cast<int64_t>(windowBound(c.upper).secondsSince1970)) + "\n";
  }
  // A missing module or an exception in the script ends Python with a non-zero status, so the test
  // stops here and shows the error output instead of comparing partial answers.
  const auto oracle = testing::runProcess("/usr/bin/python3", {"-c", oracleScript}, input);
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::istringstream lines(oracle.out);
  for (const auto& c : cases) {
    std::string line;
    // A blank line still counts as read, so this fails only when there are fewer lines than cases.
    // An empty answer is caught by the last expectation of the loop, since two empty lists would
    // compare equal.
    ASSERT_TRUE(std::getline(lines, line)) << c.rule;
    const TimeZone display = *TimeZone::named(c.zone);
    const auto rule = RecurrenceRule::parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    const auto ours = RecurrenceExpansion::occurrences(startOf(c), *rule, {}, {windowBound(c.lower), windowBound(c.upper)},
                                                       display);
    EXPECT_FALSE(ours.isUnexpanded) << c.rule;
    std::string text;
    // Builds the same form as the script's join, single spaces and none at the ends, so the
    // comparison covers the order and number of occurrences as well as their values.
    for (const Date d : ours.dates) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int64_t>(d.secondsSince1970));
    EXPECT_EQ(text, line) << c.start << " " << c.zone << " " << c.rule << " [" << c.lower << ", " << c.upper << ")";
    EXPECT_FALSE(line.empty()) << "a case that shows nothing proves little: " << c.rule;
  }
}

}  // namespace
}  // namespace quorvane
