/*
 * Converts between seconds since 1970 and UTC calendar fields, leaving day counts to the civil
 * functions and working out the time of day here. Writing checks the range before splitting the
 * date and formatting it. Reading checks the shape, then the offset, then the field ranges,
 * because dateFromUTC carries out-of-range fields over instead of refusing them.
 */
#include "core/common/date.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace quorvane {
namespace {

// Rounds toward the past where plain division rounds toward zero: floorDiv(-1, 86400) is -1, so
// the second before 1970 falls on the day before.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The caller must have checked that the text reaches from + count; `out` is left untouched on
// failure.
bool digits(std::string_view text, size_t from, size_t count, int& out) {
  int value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

Date Date::now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  return Date{duration_cast<duration<double>>(since).count()};
}

UTCComponents utcComponents(Date date) {
  // Far beyond any calendar use; keeps the integer arithmetic below from overflowing.
  constexpr double kLimit = 1e15;
  if (!std::isfinite(date.secondsSince1970) || std::fabs(date.secondsSince1970) > kLimit) return UTCComponents{};
  // Floor, not truncation: -0.5 becomes -1, which is day -1 with 86399 seconds left, so
  // 1969-12-31T23:59:59.
  const double whole = std::floor(date.secondsSince1970);
  const auto seconds = static_cast<int64_t>(whole);
  const int64_t days = floorDiv(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  UTCComponents c = civil::civilFromDays(days);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

Date dateFromUTC(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  const int64_t month0 = month - 1;
  // Month 13 gives month0 12, hence the next year and month 1; month 0 gives -1, hence the
  // previous year and month 12.
  const int64_t normalizedYear = year + floorDiv(month0, 12);
  const int64_t normalizedMonth = month0 - floorDiv(month0, 12) * 12 + 1;
  // The day is added to the first of the month as a plain count, so it may be zero, negative or
  // past the month's end.
  const int64_t days = civil::daysFromCivil(normalizedYear, static_cast<int>(normalizedMonth), 1) + (day - 1);
  return Date{static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second)};
}

std::optional<std::string> iso8601(Date date) {
  // Years 0001 to 9999 lie between these two instants.
  constexpr double first = -62135596800.0;   // 0001-01-01T00:00:00Z
  constexpr double pastLast = 253402300800.0;  // 10000-01-01T00:00:00Z
  if (!std::isfinite(date.secondsSince1970) || date.secondsSince1970 < first ||
      date.secondsSince1970 >= pastLast) {
    return std::nullopt;
  }
  // The range check above keeps the year to four digits, so the text is 20 characters and fits the
  // buffer.
  const UTCComponents c = utcComponents(date);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return std::string(buffer);
}

std::optional<Date> parseISO8601(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss followed by Z or ±hh:mm.
  if (text.size() != 20 && text.size() != 25) return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  int offsetSeconds = 0;
  if (text.size() == 20) {
    if (text[19] != 'Z') return std::nullopt;
  } else {
    int offsetHours, offsetMinutes;
    if ((text[19] != '+' && text[19] != '-') || !digits(text, 20, 2, offsetHours) || text[22] != ':' ||
        !digits(text, 23, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[19] == '-' ? -1 : 1);
  }
  // The month is checked before daysInMonth, which uses it as an array index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > civil::daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Local time is ahead of UTC by a positive offset, so the offset is subtracted: 12:00:00+02:00
  // is 10:00:00Z.
  return dateFromUTC(year, month, day, hour, minute, second).adding(-offsetSeconds);
}

}  // namespace quorvane
