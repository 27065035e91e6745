// The date readers of one calendar object that series expansion needs: exception dates, length,
// recurrence rule, and the strict check of every date the refresh runs before caching.
#include <algorithm>

#include "core/calendar/calendar_object.h"
#include "core/calendar/icalendar_duration.h"
#include "core/calendar/icalendar_error.h"

namespace quorvane {
namespace {

// Every comma-separated piece of a date property, read with that property's parameters.
template <typename Visit>
void forEachDatePiece(const ICalendarProperty& property, Visit visit) {
  // The position may equal the size, after a trailing comma or for an empty value; that last round
  // finds an empty piece and visits nothing. "A,,B" therefore visits A and B only.
  size_t position = 0;
  while (position <= property.value.size()) {
    size_t comma = property.value.find(',', position);
    if (comma == std::string::npos) comma = property.value.size();
    if (comma > position) {
      visit(ICalendarProperty{property.name, property.parameters, property.value.substr(position, comma - position)});
    }
    position = comma + 1;
  }
}

}  // namespace

void CalendarObject::validate() const {
  // The names are the outer loop, so an unreadable DTSTART is reported before an unreadable EXDATE
  // wherever they stand in the component.
  for (const char* name : {"DTSTART", "DTEND", "DUE", "RECURRENCE-ID", "EXDATE"}) {
    for (const auto& property : component.properties) {
      if (!iCalendarNamesEqual(property.name, name)) continue;
      // The parsed date is thrown away; what counts is the exception, which CalendarFeed::accept()
      // turns into the reason for refusing the object.
      forEachDatePiece(property, [](const ICalendarProperty& piece) { ICalendarDate::parse(piece); });
    }
  }
}

InstantSet CalendarObject::exceptionDates(const TimeZone& zone) const {
  InstantSet result;
  for (const auto& property : component.properties) {
    if (!iCalendarNamesEqual(property.name, "EXDATE")) continue;
    forEachDatePiece(property, [&](const ICalendarProperty& piece) {
      // The try block surrounds one piece, so a bad date costs that date and not the rest of the
      // list.
      try {
        if (const auto instant = ICalendarDate::parse(piece).instant(zone)) result.insert(*instant);
      } catch (const ICalendarError&) {
      }
    });
  }
  return result;
}

CalendarObject::AddedDates CalendarObject::addedDates(const TimeZone& zone) const {
  AddedDates result;
  for (const auto& property : component.properties) {
    if (!iCalendarNamesEqual(property.name, "RDATE")) continue;
    const auto value = property.parameter("VALUE");
    const bool isPeriod = value && iCalendarNamesEqual(*value, "PERIOD");
    // Taken by value because a period is cut down to its start below.
    forEachDatePiece(property, [&](ICalendarProperty piece) {
      std::optional<double> length;
      if (isPeriod) {
        // A period is "start/end" or "start/duration", both ends date-times of the same form.
        const auto slash = piece.value.find('/');
        if (slash == std::string::npos) {
          result.isComplete = false;
          return;
        }
        const std::string tail = piece.value.substr(slash + 1);
        piece.value.resize(slash);
        // VALUE still says PERIOD, which no longer describes either half. The other parameters,
        // such as TZID, stay and apply to both ends.
        std::erase_if(piece.parameters, [](const ICalendarParameter& p) { return iCalendarNamesEqual(p.name, "VALUE"); });
        // The tail is tried as a duration first, then as an end date. "20240105T090000Z/PT1H30M"
        // gives a length of 5400 seconds, and "20240105T090000Z/20240105T100000Z" gives 3600.
        if (const auto duration = ICalendarDuration::parse(tail)) {
          length = std::max(0.0, duration->seconds);
        } else {
          try {
            const auto end = ICalendarDate::parse(ICalendarProperty{piece.name, piece.parameters, tail}).instant(zone);
            const auto start = ICalendarDate::parse(piece).instant(zone);
            if (end && start) length = std::max(0.0, end->secondsSince1970 - start->secondsSince1970);
          } catch (const ICalendarError&) {
          }
        }
        // A period whose length cannot be worked out is left out and flagged, rather than added
        // with a guessed length.
        if (!length) {
          result.isComplete = false;
          return;
        }
      }
      try {
        if (const auto instant = ICalendarDate::parse(piece).instant(zone)) {
          result.instances.push_back({*instant, length});
          return;
        }
      } catch (const ICalendarError&) {
      }
      // Reached when the start does not parse or yields no instant in this zone.
      result.isComplete = false;
    });
  }
  return result;
}

double CalendarObject::duration(const TimeZone& zone) const {
  const auto startDate = start();
  if (!startDate) return 0;
  const auto s = startDate->instant(zone);
  if (!s) return 0;
  if (const auto endDate = end()) {
    // An end before the start counts as 0. An end that yields no instant does not stop the search:
    // DURATION is tried next.
    if (const auto e = endDate->instant(zone)) return std::max(0.0, e->secondsSince1970 - s->secondsSince1970);
  }
  if (const auto* property = component.property("DURATION")) {
    if (const auto length = ICalendarDuration::parse(property->value)) return std::max(0.0, length->seconds);
  }
  // 86,400 seconds are 24 hours.
  return startDate->isDayOnly() ? 86'400.0 : 0.0;
}

std::optional<RecurrenceRule> CalendarObject::recurrenceRule() const {
  const auto* property = component.property("RRULE");
  if (!property) return std::nullopt;
  return RecurrenceRule::parse(property->value);
}

}  // namespace quorvane
