// Time zones by IANA identifier, and the two conversions every calendar computation rests on:
// an instant to its wall-clock fields, and wall-clock fields to an instant. A thin wrapper over
// ICU's zone rules; the Gregorian arithmetic itself is ours (civil_time.h, zoned_calendar.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar/civil_time.h"
#include "core/common/date.h"

namespace quorvane {

// Where a wall-clock time that a change to daylight-saving time skips is placed. A time that
// occurs twice is always its first occurrence.
enum class SkippedTimePolicy {
  // Read with the offset in force before the change: 02:30 skipped at 02:00 gives 03:30, what
  // forming a date from its fields and adding calendar units do.
  shiftedForward,
  // The first instant after the gap: 02:30 skipped at 02:00 gives 03:00, what setting a time of
  // day on a day does.
  nextExisting,
};

// Copies share one immutable zone; every member may be used from any thread.
class TimeZone {
 public:
  // The zone of an identifier ICU knows (IANA names, "UTC", "GMT+2"…); nothing for any other.
  static std::optional<TimeZone> named(std::string_view identifier);
  static TimeZone utc();
  // The process's zone: the TZ variable when it names a zone (":" and a zoneinfo folder prefix
  // allowed), else the target of /etc/localtime, else ICU's guess, else UTC.
  static TimeZone current();

  const std::string& identifier() const { return identifier_; }

  // Seconds east of UTC in force at the instant.
  int64_t offsetSeconds(Date instant) const;
  // The wall-clock fields at the instant, the fraction of a second dropped toward the past.
  CivilDateTime civil(Date instant) const;
  // The instant of wall-clock fields (months 1–12; days past the month's end carry over).
  // Nothing for a year outside ±1,000,000, which no calendar here needs.
  std::optional<Date> instant(const CivilDateTime& time,
                              SkippedTimePolicy policy = SkippedTimePolicy::shiftedForward) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.identifier_ == b.identifier_; }

  struct Rules;  // ICU's zone, opaque outside time_zone.cpp

 private:
  TimeZone(std::shared_ptr<const Rules> rules, std::string identifier);

  std::shared_ptr<const Rules> rules_;  // null for UTC, which needs no lookup
  std::string identifier_;
};

}  // namespace quorvane
