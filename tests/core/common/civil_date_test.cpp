#include <gtest/gtest.h>

#include <cstdint>

#include "core/common/civil_date.h"

namespace quorvane {
namespace {

// UTC dates and the calendars' wall clocks count their days with this one arithmetic, so a slip
// at an era or century boundary would move both.
TEST(CivilDate, CountsDaysAcrossLeapRulesAndEras) {
  struct Case {
    int64_t year;
    int month;
    int day;
    int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},         {1969, 12, 31, -1},        {2000, 2, 29, 11'016}, {2000, 3, 1, 11'017},
      {1900, 3, 1, -25'508},   {1600, 2, 29, -135'081},  {1, 1, 1, -719'162},   {9999, 12, 31, 2'932'896},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(civil::daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    const CivilDateTime back = civil::civilFromDays(c.days);
    EXPECT_EQ(back, (CivilDateTime{c.year, c.month, c.day})) << c.days;
  }
  // A day past the month's end carries into the next month.
  EXPECT_EQ(civil::daysFromCivil(1900, 2, 29), civil::daysFromCivil(1900, 3, 1));
}

TEST(CivilDate, EveryDayOfFourCenturiesComesBack) {
  const int64_t first = civil::daysFromCivil(1599, 12, 1);
  const int64_t last = civil::daysFromCivil(2001, 3, 1);
  CivilDateTime expected{1599, 12, 1};
  for (int64_t days = first; days <= last; ++days) {
    ASSERT_EQ(civil::civilFromDays(days), expected) << days;
    ASSERT_EQ(civil::daysFromCivil(expected.year, expected.month, expected.day), days);
    if (++expected.day > civil::daysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
