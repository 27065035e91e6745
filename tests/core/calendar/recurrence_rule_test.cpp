/*
 * Checks how the text of a recurrence rule becomes a RecurrenceRule, and how names become
 * frequencies. Expected rules are built by hand with a small helper and compared whole with what
 * parse returns. The outcomes differ by kind of input: no usable frequency gives no rule, some
 * malformed values are dropped and leave the default, and parts that cannot be represented set
 * isBeyondUs on a rule that is still returned.
 */
#include "core/calendar/recurrence_rule.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using F = RecurrenceRule::Frequency;

// Sets three fields and leaves the rest at their defaults, which is what a dropped value must
// equal. Weekdays count from Sunday as 1, so MO is 2 and FR is 6.
RecurrenceRule rule(F frequency, std::vector<int> weekdays = {}, bool beyond = false) {
  RecurrenceRule r;
  r.frequency = frequency;
  r.weekdays = std::move(weekdays);
  r.isBeyondUs = beyond;
  return r;
}

TEST(RecurrenceRule, ReadingTable) {
  const Date until = *TimeZone::utc().instant({2025, 6, 30, 22, 0, 0});
  RecurrenceRule weekly = rule(F::weekly, {2, 4});
  weekly.until = ICalendarDate::utc(until);
  RecurrenceRule zeroCount = rule(F::daily);
  zeroCount.count = 0;
  RecurrenceRule dayUntil = rule(F::daily);
  dayUntil.until = ICalendarDate::day(2025, 1, 31);
  RecurrenceRule monthDays = rule(F::monthly);
  monthDays.monthDays = {15};
  RecurrenceRule months = rule(F::yearly);
  months.months = {3};
  RecurrenceRule negative = rule(F::monthly);
  negative.monthDays = {-1};
  RecurrenceRule beyondMonthDays = rule(F::monthly, {}, true);
  // An entry with a number goes to nthWeekdays as ordinal and weekday, a bare one to weekdays:
  // "+53SU" gives {53, 1} and "fr" gives 6. The table shows 0 and 54 falling outside the range.
  RecurrenceRule ordinals = rule(F::monthly, {6});
  ordinals.nthWeekdays = {{1, 2}, {-1, 6}, {53, 1}};

  // Spaces are judged by place: around a weekday they are ignored, before a part's name they make
  // it unknown, and before an interval's number they void the value. A repeated FREQ takes the
  // last one.
  const std::pair<const char*, std::optional<RecurrenceRule>> cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20250630T220000Z", weekly},
      {"freq=daily;interval=0", rule(F::daily)},
      {"FREQ=DAILY;INTERVAL=-3", rule(F::daily)},
      {"FREQ=DAILY;INTERVAL=x", rule(F::daily)},
      {"FREQ=DAILY;INTERVAL= 2", rule(F::daily)},
      {"FREQ=HOURLY", std::nullopt},
      {"INTERVAL=2", std::nullopt},
      {"FREQ=", std::nullopt},
      {"", std::nullopt},
      {"FREQ=DAILY;FREQ=WEEKLY", rule(F::weekly)},
      {"FREQ=DAILY;X-NAME", rule(F::daily)},
      {"FREQ=DAILY;BYSETPOS=1", rule(F::daily, {}, true)},
      {"FREQ=DAILY; COUNT=3", rule(F::daily, {}, true)},
      {"FREQ=MONTHLY;BYDAY=1MO,-1FR,fr,+53SU", ordinals},
      {"FREQ=MONTHLY;BYDAY=0MO", rule(F::monthly, {}, true)},
      {"FREQ=MONTHLY;BYDAY=54MO", rule(F::monthly, {}, true)},
      {"FREQ=MONTHLY;BYDAY=1M", rule(F::monthly, {}, true)},
      {"FREQ=WEEKLY;BYDAY=MO,XX", rule(F::weekly, {2}, true)},
      {"FREQ=WEEKLY;BYDAY= mo , fr", rule(F::weekly, {2, 6})},
      {"FREQ=WEEKLY;BYDAY=", rule(F::weekly)},
      {"FREQ=WEEKLY;BYDAY=,", rule(F::weekly)},
      {"FREQ=WEEKLY;WKST=SU", rule(F::weekly, {}, true)},
      {"FREQ=WEEKLY;WKST=mo", rule(F::weekly)},
      {"FREQ=MONTHLY;BYMONTHDAY=15,x", monthDays},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", negative},
      {"FREQ=MONTHLY;BYMONTHDAY=x", beyondMonthDays},
      {"FREQ=YEARLY;BYMONTH=+3", months},
      {"FREQ=DAILY;COUNT=abc", rule(F::daily)},
      {"FREQ=DAILY;COUNT=0", zeroCount},
      {"FREQ=DAILY;UNTIL=20250131", dayUntil},
      {"FREQ=DAILY;UNTIL=2025-01-31", rule(F::daily, {}, true)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(RecurrenceRule::parse(text), expected) << text;

  // The largest 64-bit interval is kept as it is, so arithmetic on it can overflow. A negative
  // COUNT is kept too, unlike a negative INTERVAL.
  auto interval = RecurrenceRule::parse("FREQ=YEARLY;INTERVAL=9223372036854775807;COUNT=-4");
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->interval, INT64_MAX);
  EXPECT_EQ(interval->count, -4);
  // Too large for 64 bits, so the count stays unset rather than being clamped.
  EXPECT_EQ(RecurrenceRule::parse("FREQ=DAILY;COUNT=99999999999999999999")->count, std::nullopt);
  EXPECT_EQ(RecurrenceRule::parse("FREQ=DAILY;COUNT=+-3")->count, std::nullopt);
  EXPECT_EQ(RecurrenceRule::parse("FREQ=DAILY;UNTIL=20250101T090000")->until,
            ICalendarDate::floating({2025, 1, 1, 9, 0, 0}));
}

// Takes the raw text because parse gives no rule for HOURLY, just as for a missing FREQ, and so
// cannot tell the two apart.
TEST(RecurrenceRule, SubDailyFrequencies) {
  EXPECT_TRUE(RecurrenceRule::hasSubDailyFrequency("FREQ=HOURLY;INTERVAL=2"));
  EXPECT_TRUE(RecurrenceRule::hasSubDailyFrequency("freq=minutely"));
  EXPECT_TRUE(RecurrenceRule::hasSubDailyFrequency("FREQ=SECONDLY"));
  EXPECT_FALSE(RecurrenceRule::hasSubDailyFrequency("FREQ=DAILY"));
  EXPECT_FALSE(RecurrenceRule::hasSubDailyFrequency("FREQ=FORTNIGHTLY"));
  EXPECT_EQ(rawValue(F::monthly), std::string("MONTHLY"));
  // The lookup is case-sensitive, though parse accepts "freq=daily".
  EXPECT_EQ(recurrenceFrequency("yearly"), std::nullopt);
  EXPECT_EQ(recurrenceFrequency("YEARLY"), F::yearly);
}

}  // namespace
}  // namespace quorvane
