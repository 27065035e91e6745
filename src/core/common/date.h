// A moment in time, as seconds since 1970-01-01T00:00:00Z, and its ISO 8601 text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/civil_date.h"

namespace quorvane {

// Seconds since 1970 as a double, so sub-second parts survive until a writer drops them.
struct Date {
  double secondsSince1970 = 0;

  static Date now();
  static Date fromSeconds(double seconds) { return Date{seconds}; }
  Date adding(double seconds) const { return Date{secondsSince1970 + seconds}; }

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date& a, const Date& b) { return a.secondsSince1970 <=> b.secondsSince1970; }
};

// A date's fields in the proleptic Gregorian calendar at UTC, the fraction of a second dropped
// (rounded toward the past, so a date just before a whole second keeps that earlier second).
// A non-finite date, or one beyond some thirty million years, gives 1970-01-01T00:00:00.
using UTCComponents = CivilDateTime;

UTCComponents utcComponents(Date date);

// The date of a UTC wall-clock time; out-of-range fields carry over (month 13 is January of
// the next year), as calendar arithmetic does.
Date dateFromUTC(int64_t year, int64_t month, int64_t day, int64_t hour = 0, int64_t minute = 0,
                 int64_t second = 0);

// "YYYY-MM-DDThh:mm:ssZ". Nothing is returned for a date outside the years 0001 to 9999 or a
// non-finite one, which no reader of that form could take back.
std::optional<std::string> iso8601(Date date);

// Reads "YYYY-MM-DDThh:mm:ssZ", also with a numeric offset "+hh:mm" in place of "Z".
// Fields out of range, a fraction or any other form give nothing.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace quorvane
