#include "bridge/agenda_formatter.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace quorvane {
namespace {

const TimeZone paris = *TimeZone::named("Europe/Paris");

Date local(int64_t y, int m, int d, int h = 0, int min = 0, int s = 0) { return *paris.instant({y, m, d, h, min, s}); }

TEST(AgendaFormatter, WritesLocalWallClockTime) {
  const AgendaFormatter day(AgendaFormatter::dayPattern, paris), minute(AgendaFormatter::minutePattern, paris);
  EXPECT_EQ(day.string(local(2024, 2, 5, 23, 30)), "2024-02-05");
  EXPECT_EQ(day.string(local(2024, 2, 6, 0, 30)), "2024-02-06");  // still the 5th in UTC
  EXPECT_EQ(minute.string(local(2024, 2, 5, 14, 30, 45)), "2024-02-05 14:30");
  const AgendaFormatter kiritimati(AgendaFormatter::dayPattern, *TimeZone::named("Pacific/Kiritimati"));
  EXPECT_EQ(kiritimati.string(Date{1707170400}), "2024-02-06");  // 2024-02-05T22:00Z is the 6th at UTC+14
}

TEST(AgendaFormatter, ReadsStrictlyAndRoundTrips) {
  const AgendaFormatter day(AgendaFormatter::dayPattern, paris), minute(AgendaFormatter::minutePattern, paris);
  EXPECT_EQ(day.date("2024-02-05"), local(2024, 2, 5));
  EXPECT_EQ(day.roundTrip("2024-02-05"), local(2024, 2, 5));
  EXPECT_EQ(minute.roundTrip("2024-02-05 14:30"), local(2024, 2, 5, 14, 30));
  // Whatever the reader makes of a short field, the round trip refuses it.
  if (const auto loose = day.date("2024-2-5")) {
    EXPECT_EQ(day.string(*loose), "2024-02-05");
  }
  for (const char* text : {"2024-2-5", "2024-02-05 ", " 2024-02-05", "2024-02-30", "2024-13-01", "24-02-05",
                           "2024-02-05T10:00", "", "2024-02-05 10:00"}) {
    EXPECT_FALSE(day.roundTrip(text)) << text;
  }
  for (const char* text : {"2024-02-05 24:00", "2024-02-05 9:00", "2024-02-05", "2024-02-05 10:00:00"}) {
    EXPECT_FALSE(minute.roundTrip(text)) << text;
  }
  // The wall-clock hour that the change to summer time skips is no date.
  EXPECT_FALSE(minute.roundTrip("2024-03-31 02:30"));
}

TEST(AgendaFormatter, IgnoresTheUserLocaleAndHasNoJulianSwitch) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale previous = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("ar_EG@numbers=arab"), status);
  const AgendaFormatter minute(AgendaFormatter::minutePattern, paris);
  EXPECT_EQ(minute.string(local(2024, 2, 5, 14, 30)), "2024-02-05 14:30");
  icu::Locale::setDefault(previous, status);

  // The iCalendar dates count days on the proleptic Gregorian calendar; so must the formatter.
  const AgendaFormatter day(AgendaFormatter::dayPattern, TimeZone::utc());
  EXPECT_EQ(day.roundTrip("1500-03-01"), *TimeZone::utc().instant({1500, 3, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace quorvane
