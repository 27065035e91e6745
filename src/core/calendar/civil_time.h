// Wall-clock dates and times of the proleptic Gregorian calendar, and the integer arithmetic on
// them that recurrence stepping needs: no time zone, no library, no allocation.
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

// 1 for Sunday through 7 for Saturday, the numbering of recurrence weekday codes.
constexpr int weekday(int64_t days) {
  const int64_t fromThursday = days % 7;  // 1970-01-01 was a Thursday (5)
  return static_cast<int>((fromThursday + 7 + 4) % 7) + 1;
}

// Seconds since 1970-01-01T00:00 as if the wall clock were UTC.
inline int64_t localSeconds(const CivilDateTime& time) {
  return daysFromCivil(time.year, time.month, time.day) * secondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

// The inverse of localSeconds, the second rounded toward the past.
CivilDateTime civilFromLocalSeconds(int64_t seconds);

}  // namespace civil
}  // namespace quorvane
