// Generated series beside python-dateutil, month by month over two years in Paris and New York:
// every series either gives exactly dateutil's instants or is flagged as not expanded. The rules
// cover the subset we step (four frequencies, INTERVAL, COUNT up to 5,000 from ten years back,
// UNTIL, BYDAY with and without ordinals, BYMONTHDAY with negatives, BYMONTH) with EXDATE and
// RDATE, read from iCalendar text as the agenda reads them. dateutil does not know that the
// start is always the first instance and counts toward COUNT, so the script adds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "core/calendar/calendar_object.h"
#include "core/calendar/icalendar.h"
#include "core/calendar/recurrence_expansion.h"
#include "support/process.h"

namespace quorvane {
namespace {

// Reads one series per line as seven fields split by "|" and prints one line of month cells, each
// holding its sorted epoch seconds. COUNT is taken out of the rule and applied to the series with
// the start added, before EXDATE, so an excluded instance still uses up a count. UNTIL becomes a
// naive local time because the start is naive too; a bare date gets noon, where all-day instances
// sit. The cutoff two days past the last bound stops endless rules, and sets merge an RDATE that
// repeats an instance.
const char* const oracleScript = R"PY(
import bisect, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
from dateutil.rrule import rrulestr

def naive(text, kind):
    if kind == "day":
        return datetime.strptime(text[:8], "%Y%m%d").replace(hour=12)
    return datetime.strptime(text, "%Y%m%dT%H%M%S")

def stamp(moment, zone):
    return int(moment.replace(tzinfo=zone, fold=0).timestamp())

for line in sys.stdin.read().splitlines():
    kind, zone_name, start, rule, exdates, rdates, bounds = line.split("|")
    zone = ZoneInfo(zone_name)
    bounds = [int(b) for b in bounds.split(",")]
    first = naive(start, kind)
    last = datetime.fromtimestamp(bounds[-1], zone).replace(tzinfo=None) + timedelta(days=2)
    count = None
    parts = []
    for part in rule.split(";"):
        name, value = part.split("=", 1)
        if name == "COUNT":
            count = int(value)
            continue
        if name == "UNTIL":
            if value.endswith("Z"):
                moment = datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc)
                value = moment.astimezone(zone).replace(tzinfo=None).strftime("%Y%m%dT%H%M%S")
            else:
                value = value + "T120000"
        parts.append(name + "=" + value)
    series = [first]
    for moment in rrulestr("RRULE:" + ";".join(parts), dtstart=first):
        if (count is not None and len(series) >= count) or moment > last:
            break
        if moment > first:
            series.append(moment)
    instants = {stamp(m, zone) for m in series}
    instants |= {stamp(naive(t, kind), zone) for t in rdates.split(",") if t}
    instants -= {stamp(naive(t, kind), zone) for t in exdates.split(",") if t}
    months = [[] for _ in bounds[1:]]
    for instant in sorted(instants):
        index = bisect.bisect_right(bounds, instant) - 1
        if 0 <= index < len(months):
            months[index].append(str(instant))
    print("|".join(" ".join(m) for m in months))
)PY";

const char* const zones[] = {"Europe/Paris", "America/New_York"};
const char* const codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
// Counted from January 2025. The year and the day spans used in generated are written out
// separately, so a change here has to be carried over to them.
constexpr int monthsCompared = 24;

// One generated case, kept as text so that the script and the iCalendar parser get the same
// strings. No field may contain "|", which separates the fields sent to the script.
struct Series {
  bool allDay = false;
  const char* zone = "";
  std::string start;  // local wall-clock text, or a date
  std::string rule;
  std::vector<std::string> exdates, rdates;  // same form as the start
  // Such a series may be flagged without failing the test. If it is expanded after all, its dates
  // are still compared.
  bool isBeyondSubset = false;               // BYDAY ordinals where no period holds an n-th weekday
};

// Gives 20250107 for a day and 20250107T093000 for a time, the two forms that the script's naive
// function parses.
std::string text(const CivilDateTime& t, bool allDay) {
  char buffer[32];
  if (allDay) {
    std::snprintf(buffer, sizeof buffer, "%04lld%02d%02d", static_cast<long long>(t.year), t.month, t.day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(t.year), t.month, t.day,
                  t.hour, t.minute, t.second);
  }
  return buffer;
}

// A few hundred rules from a fixed seed; impossible combinations (the 30th of February) are left
// out, since dateutil searches for them until the year 9999.
std::vector<Series> generated(size_t size) {
  // The standard fixes the numbers mt19937 yields for a seed, and below uses a plain remainder
  // instead of a library distribution, whose results may differ between implementations. Adding,
  // removing or reordering a draw changes the series generated after it.
  std::mt19937 random(32);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto chance = [&](int percent) { return below(100) < percent; };
  const int64_t windowFirstDay = civil::daysFromCivil(2025, 1, 1);
  std::vector<Series> result;
  while (result.size() < size) {
    Series s;
    // Alternates on accepted series, so a start rejected further down is drawn again for the same
    // zone.
    s.zone = zones[result.size() % 2];
    const TimeZone zone = *TimeZone::named(s.zone);
    s.allDay = chance(15);
    const int frequency = below(4);  // daily, weekly, monthly, yearly
    const bool counted = chance(45);
    // Counted series from up to ten years back, the others from up to six.
    const int64_t startDay = windowFirstDay - (counted ? 3650 : 2190) + below(counted ? 3650 + 540 : 2190 + 540);
    CivilDateTime start = civil::civilFromDays(startDay);
    if (!s.allDay) {
      start.hour = below(24);
      start.minute = below(4) * 15;
      // A start inside a skipped hour has no wall-clock time to keep.
      if (zone.civil(*zone.instant(start)) != start) continue;
    }
    s.start = text(start, s.allDay);
    static const char* const frequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    std::string rule = std::string("FREQ=") + frequencies[frequency];
    if (chance(40)) rule += ";INTERVAL=" + std::to_string(2 + below(3));

    std::vector<int> months;
    if (chance(frequency == 3 ? 40 : 25)) {
      for (int i = 0, n = 1 + below(3); i < n; ++i) months.push_back(1 + below(12));
      // Sorting comes first because std::unique removes only neighbouring duplicates. Drawing 3,
      // 1, 3 leaves BYMONTH=1,3.
      std::sort(months.begin(), months.end());
      months.erase(std::unique(months.begin(), months.end()), months.end());
    }
    std::vector<int> monthDays;
    // Weekly rules get no BYMONTHDAY, a combination the expansion flags instead of stepping.
    if (frequency != 1 && chance(frequency == 0 ? 20 : 40)) {
      for (int i = 0, n = 1 + below(3); i < n; ++i) {
        // Days 26 to 31 are drawn more often than chance would give, since month ends are where
        // lengths differ. A quarter of the days are then counted from the end of the month.
        const int day = chance(30) ? 26 + below(6) : 1 + below(28);
        monthDays.push_back(chance(25) ? -day : day);
      }
      // Some listed month must hold one of the days.
      if (!months.empty() && std::none_of(monthDays.begin(), monthDays.end(), [](int d) { return d >= -28 && d <= 28; })) {
        // Every month has at least 28 days, so this addition gives a rule such as
        // BYMONTH=2;BYMONTHDAY=30 a day it can meet.
        monthDays.push_back(1 + below(28));
      }
    }
    std::vector<std::string> byDay;
    if (chance(frequency == 1 ? 55 : 35)) {
      // Ordinals mostly go to monthly and yearly rules without BYMONTHDAY. The extra 3% puts a few
      // on any frequency, and those on daily or weekly rules are marked as beyond the subset.
      const bool ordinals = (frequency >= 2 && monthDays.empty() && chance(60)) || chance(3);
      s.isBeyondSubset = ordinals && frequency < 2;
      for (int i = 0, n = 1 + below(3); i < n; ++i) {
        std::string item = codes[below(7)];
        if (ordinals) {
          // An ordinal counts within the year for a yearly rule without BYMONTH, where a weekday
          // can occur 53 times, and otherwise within a month, where a fourth one always exists.
          const int limit = frequency == 3 && months.empty() ? 53 : 4;
          // One draw in five takes the limit itself, so that the rare 53rd weekday is tried. This
          // n hides the loop's bound of the same name, which stays unchanged.
          const int n = 1 + (chance(20) ? limit - 1 : below(limit));
          item = std::to_string(chance(30) ? -n : n) + item;
        }
        byDay.push_back(item);
      }
    }
    // Streaming the values lets one lambda join both the integer lists and the BYDAY strings.
    auto join = [](const auto& values) {
      std::string out;
      for (const auto& v : values) {
        std::ostringstream piece;
        piece << v;
        out += (out.empty() ? "" : ",") + piece.str();
      }
      return out;
    };
    if (!byDay.empty()) rule += ";BYDAY=" + join(byDay);
    if (!monthDays.empty()) rule += ";BYMONTHDAY=" + join(monthDays);
    if (!months.empty()) rule += ";BYMONTH=" + join(months);
    if (counted) {
      // Counts are either 1000 to 5000 or 1 to 400, so some series end long before the window
      // while others run into it or past it. UNTIL sits in the else branch, so a rule never
      // carries both limits.
      rule += ";COUNT=" + std::to_string(chance(40) ? 1000 + below(4001) : 1 + below(400));
    } else if (chance(40)) {
      // The end falls between 200 days before the window and 799 days after it opens. It may
      // precede the start, in which case the start alone remains.
      CivilDateTime until = civil::civilFromDays(windowFirstDay - 200 + below(1000));
      if (s.allDay) {
        rule += ";UNTIL=" + text(until, true);
      } else {
        until.hour = below(24);
        rule += ";UNTIL=" + text(until, false) + "Z";
      }
    }
    s.rule = rule;

    // Exceptions on the start's wall-clock time, where they often meet an instance; added
    // instances anywhere in the two years.
    for (int i = 0, n = chance(30) ? 1 + below(4) : 0; i < n; ++i) {
      // For an old series the exceptions begin ten days before the window, since earlier ones
      // could not affect a compared month.
      CivilDateTime day = civil::civilFromDays(std::max(startDay, windowFirstDay - 10) + below(740));
      day.hour = start.hour;
      day.minute = start.minute;
      s.exdates.push_back(text(day, s.allDay));
    }
    for (int i = 0, n = chance(25) ? 1 + below(3) : 0; i < n; ++i) {
      CivilDateTime day = civil::civilFromDays(windowFirstDay + below(730));
      day.hour = below(24);
      day.minute = 30;
      // A time in a skipped hour reads back differently, as 02:30 on 30 March 2025 in Paris does,
      // and is dropped. The series may then have fewer added instances than were drawn.
      if (!s.allDay && zone.civil(*zone.instant(day)) != day) continue;
      s.rdates.push_back(text(day, s.allDay));
    }
    result.push_back(std::move(s));
  }
  return result;
}

std::string property(const std::string& name, const Series& s, const std::string& values) {
  return name + (s.allDay ? ";VALUE=DATE" : std::string(";TZID=") + s.zone) + ":" + values + "\r\n";
}

// EXDATE is written as one line per date and RDATE as a single comma-separated line, so both ways
// of listing dates are parsed.
CalendarObject object(const Series& s) {
  std::string lines = "BEGIN:VEVENT\r\nUID:g\r\n" + property("DTSTART", s, s.start) + "RRULE:" + s.rule + "\r\n";
  for (const auto& d : s.exdates) lines += property("EXDATE", s, d);
  if (!s.rdates.empty()) {
    std::string all;
    for (const auto& d : s.rdates) all += (all.empty() ? "" : ",") + d;
    lines += property("RDATE", s, all);
  }
  return CalendarObject{ICalendar::parseText(lines + "END:VEVENT\r\n")};
}

std::vector<Date> monthBounds(const TimeZone& zone) {
  std::vector<Date> bounds;
  // Local midnights, one more than there are months: i = 12 gives January 2026 and i = 24 gives
  // January 2027, which closes the last month.
  for (int i = 0; i <= monthsCompared; ++i) bounds.push_back(*zone.instant({2025 + i / 12, 1 + i % 12, 1, 0, 0, 0}));
  return bounds;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(line);
  while (std::getline(in, piece, separator)) pieces.push_back(piece);
  // getline yields nothing after a final separator, so an empty last month would be lost. With
  // this line, 23 separators and no dates still give 24 pieces.
  if (!line.empty() && line.back() == separator) pieces.emplace_back();
  return pieces;
}

TEST(RecurrenceDifferential, GeneratedSeriesMatchDateutilOrAreFlagged) {
  // Without the Python modules there is nothing to compare with, so the test is skipped instead of
  // failing.
  if (testing::runProcess("/usr/bin/python3", {"-c", "import dateutil, zoneinfo"}, "").status != 0) {
    GTEST_SKIP() << "python3 with dateutil is not installed";
  }
  const auto series = generated(300);
  std::string input;
  for (const auto& s : series) {
    std::string bounds;
    for (const Date d : monthBounds(*TimeZone::named(s.zone))) {
      bounds += (bounds.empty() ? "" : ",") + std::to_string(static_cast<int64_t>(d.secondsSince1970));
    }
    std::string exdates, rdates;
    for (const auto& d : s.exdates) exdates += (exdates.empty() ? "" : ",") + d;
    for (const auto& d : s.rdates) rdates += (rdates.empty() ? "" : ",") + d;
    // The order of the fields must match the unpacking at the top of the script's loop.
    input += std::string(s.allDay ? "day" : "zoned") + "|" + s.zone + "|" + s.start + "|" + s.rule + "|" + exdates + "|" +
             rdates + "|" + bounds + "\n";
  }
  // One process handles the whole batch. Its output lines come back in input order, which is how
  // the loop below pairs them with the series.
  const auto oracle = testing::runProcess("/usr/bin/python3", {"-c", oracleScript}, input);
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::istringstream lines(oracle.out);

  int flaggedSeries = 0;
  size_t instancesCompared = 0;
  for (const auto& s : series) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << s.rule;
    const auto expected = split(line, '|');
    ASSERT_EQ(expected.size(), static_cast<size_t>(monthsCompared)) << line;
    const TimeZone zone = *TimeZone::named(s.zone);
    const CalendarObject event = object(s);
    const auto rule = event.recurrenceRule();
    ASSERT_TRUE(rule) << s.rule;
    std::vector<Date> added;
    for (const auto& instance : event.addedDates(zone).instances) added.push_back(instance.start);
    const auto exceptions = event.exceptionDates(zone);
    const auto bounds = monthBounds(zone);
    bool flagged = false;
    // Each month is expanded by a separate call, so the expansion must find its place in the
    // series, COUNT included, from the start every time. The script assigns an instant lying on a
    // bound to the later month, which matches windows that exclude their end.
    for (int m = 0; m < monthsCompared; ++m) {
      const auto ours =
          RecurrenceExpansion::occurrences(*event.start(), *rule, exceptions, {bounds[m], bounds[m + 1]}, zone, added);
      if (ours.isUnexpanded) {
        flagged = true;
        // A flagged month is left out of the comparison, but the series' other months are still
        // checked.
        continue;
      }
      std::string text;
      // Built in the script's format without sorting, so a wrong order or a repeated date fails as
      // well.
      for (const Date d : ours.dates) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int64_t>(d.secondsSince1970));
      EXPECT_EQ(text, expected[static_cast<size_t>(m)])
          << s.start << " " << s.zone << " " << s.rule << " month " << m + 1 << (s.exdates.empty() ? "" : " EXDATE")
          << (s.rdates.empty() ? "" : " RDATE");
      instancesCompared += ours.dates.size();
    }
    flaggedSeries += flagged;
    // Checked after the months so that a wrongly flagged series is reported once, not once per
    // month.
    if (flagged && !s.isBeyondSubset) ADD_FAILURE() << "flagged within the subset: " << s.start << " " << s.rule;
  }
  // A comparison of empty months would prove little.
  EXPECT_GT(instancesCompared, 10'000u);
  std::cout << series.size() << " series, " << instancesCompared << " instances compared, " << flaggedSeries
            << " flagged\n";
}

}  // namespace
}  // namespace quorvane
