/*
 * Does calendar arithmetic by converting an instant to wall-clock fields in the zone, changing
 * those fields, and converting back. Moving by units goes through one helper that works on fields
 * alone, and the whole-unit count is checked against the same addition, so the two agree on
 * clamped month ends and daylight-saving changes. Period boundaries are formed from midnight
 * fields and take the first existing instant when midnight is skipped.
 */
#include "core/calendar/zoned_calendar.h"

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// The wall-clock time moved by whole units; months and years clamp the day to the month.
std::optional<CivilDateTime> shifted(CivilDateTime time, CalendarUnit unit, int64_t count) {
  int64_t days = 0;
  switch (unit) {
    case CalendarUnit::day:
    case CalendarUnit::week: {
      const int64_t factor = unit == CalendarUnit::week ? 7 : 1;
      if (__builtin_mul_overflow(count, factor, &days)) return std::nullopt;
      // The bound, a little over a million years either way, keeps the day sum far from overflow.
      if (days > 400'000'000 || days < -400'000'000) return std::nullopt;
      const CivilDateTime date = civil::civilFromDays(civil::daysFromCivil(time.year, time.month, time.day) + days);
      time.year = date.year;
      time.month = date.month;
      time.day = date.day;
      return time;
    }
    case CalendarUnit::month:
    case CalendarUnit::year: {
      int64_t months = 0;
      if (__builtin_mul_overflow(count, unit == CalendarUnit::year ? 12 : 1, &months)) return std::nullopt;
      if (months > 12'000'000 || months < -12'000'000) return std::nullopt;
      // Months are counted from year 0 so that a carry into the year is one division: January 2023
      // plus one month is 2023 * 12 + 0 + 1 = 24277, which is year 2023, month 2.
      const int64_t index = time.year * 12 + (time.month - 1) + months;
      // Division truncates toward zero, so negative indexes are rounded down by hand: -1 gives
      // year -1 and month 12.
      time.year = index >= 0 ? index / 12 : -((-index + 11) / 12);
      time.month = static_cast<int>(index - time.year * 12) + 1;
      time.day = std::min(time.day, civil::daysInMonth(time.year, time.month));
      return time;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Date> ZonedCalendar::adding(CalendarUnit unit, int64_t count, Date instant) const {
  const auto time = shifted(zone_.civil(instant), unit, count);
  if (!time) return std::nullopt;
  auto result = zone_.instant(*time);
  // The wall-clock fields hold whole seconds, so the fraction dropped by civil() is put back here.
  if (result) result->secondsSince1970 += instant.secondsSince1970 - std::floor(instant.secondsSince1970);
  return result;
}

int64_t ZonedCalendar::wholeUnits(CalendarUnit unit, Date from, Date to) const {
  const CivilDateTime a = zone_.civil(from), b = zone_.civil(to);
  int64_t estimate = 0;
  switch (unit) {
    case CalendarUnit::day:
    case CalendarUnit::week: {
      // Only dates are compared, so the time of day can make the estimate one too far: 10 January
      // 12:00 to 10 March 09:00 estimates 2 months, and the correction brings it to 1.
      const int64_t days = civil::daysFromCivil(b.year, b.month, b.day) - civil::daysFromCivil(a.year, a.month, a.day);
      estimate = unit == CalendarUnit::week ? days / 7 : days;
      break;
    }
    case CalendarUnit::month: estimate = (b.year - a.year) * 12 + (b.month - a.month); break;
    case CalendarUnit::year: estimate = b.year - a.year; break;
  }
  // The estimate is off by at most one in either direction: correct it against the real sums.
  auto passes = [&](int64_t n) {
    const auto sum = adding(unit, n, from);
    // A sum that cannot be formed counts as passing, which stops the loops below at the edge of
    // the calendar's range.
    return !sum || (to >= from ? *sum > to : *sum < to);
  };
  if (to >= from) {
    while (estimate > 0 && passes(estimate)) --estimate;
    while (!passes(estimate + 1)) ++estimate;
  } else {
    while (estimate < 0 && passes(estimate)) ++estimate;
    while (!passes(estimate - 1)) --estimate;
  }
  return estimate;
}

Date ZonedCalendar::startOfDay(Date instant) const {
  CivilDateTime time = zone_.civil(instant);
  time.hour = time.minute = time.second = 0;
  return zone_.instant(time, SkippedTimePolicy::nextExisting).value_or(instant);
}

ZonedCalendar::Interval ZonedCalendar::interval(CalendarUnit unit, Date instant) const {
  CivilDateTime first = zone_.civil(instant);
  first.hour = first.minute = first.second = 0;
  switch (unit) {
    case CalendarUnit::day: break;
    case CalendarUnit::week: {
      const int64_t days = civil::daysFromCivil(first.year, first.month, first.day);
      // Days since the week began, with 7 added to keep the remainder from going negative: for
      // weeks starting on Monday (2), a Sunday (1) gives (1 - 2 + 7) % 7 = 6.
      const int back = (civil::weekday(days) - firstWeekday_ + 7) % 7;
      const CivilDateTime date = civil::civilFromDays(days - back);
      first.year = date.year;
      first.month = date.month;
      first.day = date.day;
      break;
    }
    case CalendarUnit::month: first.day = 1; break;
    case CalendarUnit::year: first.day = first.month = 1; break;
  }
  // The end is stepped from the midnight fields, not from `start`, so a skipped midnight at the
  // start does not shift the end.
  const auto next = shifted(first, unit, 1);
  const Date start = zone_.instant(first, SkippedTimePolicy::nextExisting).value_or(instant);
  const Date end = next ? zone_.instant(*next, SkippedTimePolicy::nextExisting).value_or(instant) : instant;
  return {start, end};
}

}  // namespace quorvane
