/*
 * Converts between iCalendar date properties and a value of one of four kinds: whole day, zoned,
 * UTC or floating. Day and floating values hold wall-clock fields, while zoned and UTC values hold
 * an instant, the zoned one with its zone identifier. Each factory fills only what its kind uses,
 * so property() and instant() switch on the kind before reading anything. parse() chooses the kind
 * from the text and its parameters, and property() writes it back in the matching form.
 */
#include "core/calendar/icalendar_date.h"

#include <cstdio>

#include "core/calendar/icalendar_error.h"
#include "core/calendar/zoned_calendar.h"

namespace quorvane {
namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A base-10 integer with an optional sign, as the platform's integer reader takes it.
std::optional<int> integer(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const bool negative = text.front() == '-';
    const auto rest = integer(text.substr(1));
    // The recursive call would accept a second sign, so "+-5" is refused here by looking at the
    // next character.
    if (!rest || text.size() < 2 || text[1] == '+' || text[1] == '-') return std::nullopt;
    return negative ? -*rest : *rest;
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Callers pass slices of at most four characters, which keeps the sum well within int.
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isDateParameter(const ICalendarProperty& property) {
  const auto value = property.parameter("VALUE");
  return value && iCalendarNamesEqual(*value, "DATE");
}

std::string dateText(int64_t year, int month, int day) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld%02d%02d", static_cast<long long>(year), month, day);
  return buffer;
}

std::optional<CivilDateTime> parseComponents(std::string_view value) {
  // The Z is only dropped here; parse() looks at it again to choose UTC. "20240305T143000Z" leaves
  // a date of eight characters and a time of six.
  if (!value.empty() && value.back() == 'Z') value.remove_suffix(1);
  const auto t = value.find('T');
  if (t == std::string_view::npos || value.find('T', t + 1) != std::string_view::npos) return std::nullopt;
  const auto date = value.substr(0, t), time = value.substr(t + 1);
  if (date.size() != 8 || time.size() != 6) return std::nullopt;
  const auto year = integer(date.substr(0, 4)), month = integer(date.substr(4, 2)), day = integer(date.substr(6, 2));
  const auto hour = integer(time.substr(0, 2)), minute = integer(time.substr(2, 2)), second = integer(time.substr(4, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Each field is checked on its own, so the day is held to 31 whatever the month. Second 60 is
  // let through, as a leap second is written.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 ||
      *second < 0 || *second > 60) {
    return std::nullopt;
  }
  return CivilDateTime{*year, *month, *day, *hour, *minute, *second};
}

}  // namespace

// Fields are zero-padded: 5 March 2024, 9:05:00 gives "20240305T090500". No zone mark is added;
// callers append the Z for UTC.
std::string iCalendarDateTimeText(const CivilDateTime& time) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(time.year), time.month,
                time.day, time.hour, time.minute, time.second);
  return buffer;
}

ICalendarDate ICalendarDate::day(int64_t year, int month, int day) {
  ICalendarDate date;
  date.kind_ = Kind::day;
  date.components_ = CivilDateTime{year, month, day, 0, 0, 0};
  return date;
}

// The wall clock is not stored: property() works it out again from the instant and the identifier.
ICalendarDate ICalendarDate::zoned(Date instant, std::string timeZone) {
  ICalendarDate date;
  date.kind_ = Kind::zoned;
  date.instant_ = instant;
  date.timeZone_ = std::move(timeZone);
  return date;
}

ICalendarDate ICalendarDate::utc(Date instant) {
  ICalendarDate date;
  date.kind_ = Kind::utc;
  date.instant_ = instant;
  return date;
}

// No zone is kept, so the moment this stands for depends on the zone given to instant().
ICalendarDate ICalendarDate::floating(const CivilDateTime& components) {
  ICalendarDate date;
  date.kind_ = Kind::floating;
  date.components_ = components;
  return date;
}

ICalendarDate ICalendarDate::parse(const ICalendarProperty& property) {
  const std::string_view value = trimmed(property.value);
  // Eight characters without a T count as a day even when VALUE=DATE is absent. With VALUE=DATE, a
  // text such as "20240305T100000" is refused rather than cut to its date.
  if (isDateParameter(property) || (value.size() == 8 && value.find('T') == std::string_view::npos)) {
    const auto fail = [&] { return ICalendarError::malformed("date invalide : " + std::string(value)); };
    // Must come before the slices, because substr throws std::out_of_range when its start lies
    // past the end.
    if (value.size() != 8) throw fail();
    const auto year = integer(value.substr(0, 4)), month = integer(value.substr(4, 2)), dayOfMonth = integer(value.substr(6, 2));
    if (!year || !month || !dayOfMonth || *month < 1 || *month > 12 || *dayOfMonth < 1 || *dayOfMonth > 31) throw fail();
    return day(*year, *month, *dayOfMonth);
  }
  const auto fail = [&] { return ICalendarError::malformed("instant invalide : " + std::string(value)); };
  const auto components = parseComponents(value);
  if (!components) throw fail();
  // parseComponents() has required a T, so the value is not empty here. Testing Z before TZID
  // means a UTC value stays UTC even if it carries a zone parameter.
  if (value.back() == 'Z') {
    const auto instant = TimeZone::utc().instant(*components);
    if (!instant) throw fail();
    return utc(*instant);
  }
  if (const auto identifier = property.parameter("TZID")) {
    const auto zone = TimeZone::named(*identifier);
    // An unknown zone gets its own error, so callers can tell it from a malformed value.
    if (!zone) throw ICalendarError::unresolvedTimeZone(*identifier);
    const auto instant = zone->instant(*components);
    if (!instant) throw fail();
    return zoned(*instant, *identifier);
  }
  return floating(*components);
}

ICalendarProperty ICalendarDate::property(std::string_view name) const {
  ICalendarProperty result{std::string(name), {}, {}};
  switch (kind_) {
    case Kind::day:
      result.parameters.push_back({"VALUE", "DATE", false});
      result.value = dateText(components_.year, components_.month, components_.day);
      break;
    case Kind::zoned: {
      result.parameters.push_back({"TZID", timeZone_, false});
      const auto zone = TimeZone::named(timeZone_);
      result.value = iCalendarDateTimeText((zone ? *zone : TimeZone::utc()).civil(instant_));
      break;
    }
    // The trailing Z is what lets parse() read the value back as UTC.
    case Kind::utc: result.value = iCalendarDateTimeText(TimeZone::utc().civil(instant_)) + "Z"; break;
    case Kind::floating: result.value = iCalendarDateTimeText(components_); break;
  }
  return result;
}

std::optional<Date> ICalendarDate::instant(const TimeZone& zone) const {
  switch (kind_) {
    // A day is placed at noon, clear of the clock changes that make midnight nonexistent on some
    // dates in some zones.
    case Kind::day: return zone.instant({components_.year, components_.month, components_.day, 12, 0, 0});
    case Kind::zoned:
    case Kind::utc: return instant_;
    // Only day and floating values use the zone argument; the other two already hold their
    // instant.
    case Kind::floating: return zone.instant(components_);
  }
  return std::nullopt;
}

std::string ICalendarDate::utcStamp(Date instant) { return iCalendarDateTimeText(TimeZone::utc().civil(instant)) + "Z"; }

// The zone decides the day: 23:30 UTC on 5 March falls on 6 March in a zone one hour ahead.
ICalendarDate ICalendarDate::dayOf(Date instant, const TimeZone& zone) {
  const CivilDateTime time = zone.civil(instant);
  return day(time.year, time.month, time.day);
}

// The end names the day after the last one: an event whose last day is 5 March gets 6 March. If
// the calendar yields no result, the last day itself is used.
ICalendarDate ICalendarDate::exclusiveEnd(Date lastDay, const TimeZone& zone) {
  return dayOf(ZonedCalendar(zone).adding(CalendarUnit::day, 1, lastDay).value_or(lastDay), zone);
}

// The opposite step to exclusiveEnd(), from 6 March back to 5 March, but it returns an instant
// rather than a day value. Without a calendar result the argument comes back unchanged.
Date ICalendarDate::lastDay(Date exclusiveEnd, const TimeZone& zone) {
  return ZonedCalendar(zone).adding(CalendarUnit::day, -1, exclusiveEnd).value_or(exclusiveEnd);
}

}  // namespace quorvane
