// ICalendarDate: the value of a DATE or DATE-TIME property in the four forms iCalendar allows (a
// whole day, a time in a named zone, a time in UTC, a floating local time), read from a
// property, placed as an instant in a zone and written back in the same form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/calendar/civil_time.h"
#include "core/calendar/icalendar_component.h"
#include "core/calendar/time_zone.h"
#include "core/common/date.h"

namespace quorvane {

class ICalendarDate {
 public:
  enum class Kind { day, zoned, utc, floating };

  static ICalendarDate day(int64_t year, int month, int day);
  // `timeZone` is the TZID exactly as written.
  static ICalendarDate zoned(Date instant, std::string timeZone);
  static ICalendarDate utc(Date instant);
  static ICalendarDate floating(const CivilDateTime& components);

  // Reads the property's value: VALUE=DATE (any case) or 8 characters without "T" give a day; a
  // final "Z" gives utc; a TZID gives zoned; else floating. Throws ICalendarError: malformed
  // "date invalide : " or "instant invalide : " with the trimmed value, or unresolvedTimeZone
  // with the TZID text.
  static ICalendarDate parse(const ICalendarProperty& property);

  // A property of that name holding this date (VALUE=DATE for a day, TZID for a zoned time).
  ICalendarProperty property(std::string_view name) const;

  // A day: noon of that day in the zone. Zoned and utc: their instant. Floating: that wall-clock
  // time in the zone.
  std::optional<Date> instant(const TimeZone& zone) const;
  bool isDayOnly() const { return kind_ == Kind::day; }

  Kind kind() const { return kind_; }
  // The fields of a day (time zero) or a floating time.
  const CivilDateTime& components() const { return components_; }
  // The instant of a zoned or utc value.
  Date storedInstant() const { return instant_; }
  // The TZID of a zoned value.
  const std::string& timeZone() const { return timeZone_; }

  // "YYYYMMDDTHHMMSSZ" of an instant in UTC, seconds truncated.
  static std::string utcStamp(Date instant);
  // The day holding the instant in the zone.
  static ICalendarDate dayOf(Date instant, const TimeZone& zone);
  // The day after the one holding the instant: the exclusive end that DTEND holds.
  static ICalendarDate exclusiveEnd(Date lastDay, const TimeZone& zone);
  // The instant one wall-clock day earlier: from an exclusive DTEND back to the last day shown.
  static Date lastDay(Date exclusiveEnd, const TimeZone& zone);

  friend bool operator==(const ICalendarDate&, const ICalendarDate&) = default;

 private:
  Kind kind_ = Kind::day;
  CivilDateTime components_;
  Date instant_;
  std::string timeZone_;
};

// "%04d%02d%02dT%02d%02d%02d" of wall-clock fields.
std::string iCalendarDateTimeText(const CivilDateTime& time);

}  // namespace quorvane
