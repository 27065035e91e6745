// Wall-clock dates and times of the proleptic Gregorian calendar, and the day-count arithmetic
// between them and days since 1970-01-01: no time zone, no library, no allocation. UTC dates and
// the floating wall clock of calendars both count their days here.
#pragma once

#include <compare>
#include <cstdint>

namespace quorvane {

struct CivilDateTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
  friend auto operator<=>(const CivilDateTime&, const CivilDateTime&) = default;
};

namespace civil {

inline constexpr int64_t secondsPerDay = 86'400;

constexpr bool isLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr int daysInMonth(int64_t year, int month) {
  constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a date whose month is 1–12; the day may run past the month's end.
int64_t daysFromCivil(int64_t year, int month, int day);

// The date of a day count since 1970-01-01; the time fields of the result are zero.
CivilDateTime civilFromDays(int64_t days);

}  // namespace civil
}  // namespace quorvane
