/*
 * Turns calendar objects into the dated occurrences that meet a time window. Entries sharing a UID
 * are grouped, since a series consists of a master and the overrides of single instances; each
 * group is expanded by itself, and the results are merged into one sorted list. Within a group,
 * exceptions must be complete before the rule is expanded, because they keep excluded and
 * overridden instances from appearing. The occurrences carry copies of the objects but no account
 * or collection path.
 */
#include "core/agenda/calendar_series.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "core/calendar/recurrence_expansion.h"
#include "core/calendar/zoned_calendar.h"
#include "core/common/unicode_text.h"

namespace quorvane::CalendarSeries {
namespace {

// An all-day event covers whole wall-clock days: it meets the window when one of its days does,
// so an event on 31 January, whose noon-to-noon span reaches into 1 February, stays in January.
bool allDayMeets(Date start, double length, TimeWindow window, const TimeZone& zone) {
  const ZonedCalendar calendar(zone);
  const Date firstDay = calendar.startOfDay(start);
  Date endDay = calendar.startOfDay(start.adding(length));
  // A length of zero, or one that ends on the day it starts, would leave no day to compare, so the
  // event is given the whole of its first day.
  if (endDay <= firstDay) endDay = calendar.interval(CalendarUnit::day, start).end;
  return firstDay < window.upper && endDay > window.lower;
}

std::optional<CalendarOccurrence> single(const Entry& entry, TimeWindow window, const TimeZone& zone,
                                         bool isExpanded) {
  const auto kind = entry.object.kind();
  const bool isTask = kind == CalendarObject::Kind::task;
  // A to-do is placed by its due date and by its start only when it has none; an event is placed
  // by its start.
  std::optional<ICalendarDate> placing = isTask ? entry.object.due() : std::nullopt;
  if (!placing) placing = entry.object.start();
  if (!placing) {
    if (!isTask) return std::nullopt;
    // A to-do without dates is returned whatever the window is, as there is nothing to compare; an
    // event without a start yields nothing.
    return CalendarOccurrence{entry.object, entry.path, std::nullopt, std::nullopt, false, false, false, {}, {}};
  }
  const auto s = placing->instant(zone);
  if (!s) return std::nullopt;
  Date end = *s;
  bool meets = false;
  if (isTask) {
    // A to-do counts as a point in time, so its end equals its start and only that instant has to
    // lie in the window.
    meets = window.contains(*s);
  } else {
    const double length = entry.object.duration(zone);
    end = s->adding(length);
    if (placing->isDayOnly()) {
      meets = allDayMeets(*s, length, window, zone);
    } else {
      // The second test admits events already running when the window opens: 23:00 to 01:00 meets
      // a window from midnight, while 23:00 to 00:00 does not. An event of zero length can meet it
      // only through the first test.
      meets = window.contains(*s) || (*s < window.lower && window.lower < end);
    }
  }
  if (!meets) return std::nullopt;
  return CalendarOccurrence{entry.object, entry.path, *s, end, placing->isDayOnly(), isExpanded, false, {}, {}};
}

// Where an instance of a series that starts at `x` ends. An all-day series keeps its length in
// wall-clock days, so an instance across a change of offset still ends at a day's boundary.
Date instanceEnd(Date x, double length, bool isAllDay, const TimeZone& zone) {
  if (isAllDay) {
    const double days = std::round(length / civil::secondsPerDay);
    // The hour of tolerance absorbs a clock change in the master's own span: a day of 82,800
    // seconds rounds to 1 day and differs by exactly 3,600, so it still counts as one day. Lengths
    // further off, or a day step that fails, use plain seconds.
    if (std::abs(length - days * civil::secondsPerDay) <= 3600) {
      if (const auto end = ZonedCalendar(zone).adding(CalendarUnit::day, static_cast<int64_t>(days), x)) return *end;
    }
  }
  return x.adding(length);
}

std::vector<CalendarOccurrence> expand(const std::vector<const Entry*>& group, TimeWindow window,
                                       const TimeZone& zone) {
  std::vector<const Entry*> overrides;
  const Entry* master = nullptr;
  InstantSet exceptions;
  for (const Entry* entry : group) {
    if (const auto id = entry->object.recurrenceID()) {
      overrides.push_back(entry);
      // The instant an override replaces becomes an exception, so the rule does not produce it as
      // well. If the 10:00 instance is moved to 14:00, 10:00 is left out and the override appears
      // at 14:00 by its own start. This holds even when the override itself falls outside the
      // window.
      if (const auto instant = id->instant(zone)) exceptions.insert(*instant);
    } else if (!master) {
      // The first entry without a recurrence ID is the master; later ones of that kind are not
      // used.
      master = entry;
    }
  }
  std::vector<CalendarOccurrence> result;
  auto appendOverrides = [&] {
    for (const Entry* entry : overrides) {
      if (auto occurrence = single(*entry, window, zone, false)) result.push_back(std::move(*occurrence));
    }
  };
  // Overrides can arrive without their master, and are then shown by their own dates.
  if (!master) {
    appendOverrides();
    return result;
  }
  const auto& component = master->object.component;
  const auto* ruleProperty = component.property("RRULE");
  const auto rule = master->object.recurrenceRule();
  const auto start = master->object.start();
  const bool hasAddedDates = component.property("RDATE") != nullptr;
  // This branch takes ordinary single objects, those without a start, and those whose RRULE gave
  // no usable rule, even if RDATE is present. RDATE without any RRULE goes on to the expansion
  // below.
  if (!start || (!rule && (!hasAddedDates || ruleProperty))) {
    // A series the expansion cannot step (hours and finer, or no start) is still a series:
    // flagged, and gone when its start is excluded.
    const bool isSeries = hasAddedDates || (ruleProperty && RecurrenceRule::hasSubDailyFrequency(ruleProperty->value));
    if (auto occurrence = single(*master, window, zone, false)) {
      bool excluded = false;
      if (isSeries) {
        occurrence->isUnexpandedSeries = true;
        for (const Date instant : master->object.exceptionDates(zone)) exceptions.insert(instant);
        // The exclusion is tested against the object's start, not the occurrence's, which for a
        // to-do may be the due date.
        const auto s = start ? start->instant(zone) : std::nullopt;
        excluded = s && exceptions.contains(*s);
      }
      if (!excluded) result.push_back(std::move(*occurrence));
    }
    appendOverrides();
    return result;
  }
  // Added to the instants already taken from the overrides; both must be in the set before the
  // expansion reads it.
  for (const Date instant : master->object.exceptionDates(zone)) exceptions.insert(instant);
  const double length = master->object.duration(zone);
  const bool isAllDay = start->isDayOnly();
  const auto s0 = start->instant(zone);
  // Without RRULE the series is its start and its RDATE instances.
  const RecurrenceRule onlyStart = [] {
    RecurrenceRule r;
    r.count = 1;
    return r;
  }();
  const auto added = master->object.addedDates(zone);
  std::vector<Date> addedStarts;
  // A PERIOD keeps the length it gives.
  std::unordered_map<Date, double, DateHash> periodLengths;
  for (const auto& instance : added.instances) {
    addedStarts.push_back(instance.start);
    if (instance.length) periodLengths[instance.start] = *instance.length;
  }
  const auto dates =
      RecurrenceExpansion::occurrences(*start, rule ? *rule : onlyStart, exceptions, window, zone, addedStarts);
  for (const Date x : dates.dates) {
    const auto period = periodLengths.find(x);
    // An instance from a PERIOD ends after exactly its own seconds; the others take the master's
    // length, in calendar days where the series is all-day.
    const Date end = period != periodLengths.end() ? x.adding(period->second) : instanceEnd(x, length, isAllDay, zone);
    // The instance at the master's own start is not marked as expanded, which leaves it editable
    // if the object allows that. The unexpanded flag goes on every instance from the master when
    // either the rule or the added dates could not be worked out in full.
    result.push_back(CalendarOccurrence{master->object, master->path, x, end, isAllDay, !s0 || x != *s0,
                                        dates.isUnexpanded || !added.isComplete, {}, {}});
  }
  appendOverrides();
  return result;
}

}  // namespace

// The groups hold pointers into `entries`, which is neither copied nor changed during the call.
std::vector<CalendarOccurrence> occurrences(const std::vector<Entry>& entries, TimeWindow window,
                                            const TimeZone& displayZone) {
  std::vector<std::vector<const Entry*>> groups;
  std::unordered_map<std::string, size_t> groupOfUID;
  std::vector<const Entry*> loose;
  for (const auto& entry : entries) {
    const auto uid = entry.object.uid();
    // Objects without a UID cannot be matched to one another, so each gets a group of its own;
    // sharing one would make all but the first without a recurrence ID disappear.
    if (!uid || uid->empty()) {
      loose.push_back(&entry);
      continue;
    }
    // emplace keeps an existing index and stores groups.size() only for a new UID, which is the
    // position the following emplace_back fills. Indices stay valid when the vector grows;
    // references to its elements would not.
    const auto [found, inserted] = groupOfUID.emplace(*uid, groups.size());
    if (inserted) groups.emplace_back();
    groups[found->second].push_back(&entry);
  }
  for (const Entry* entry : loose) groups.push_back({entry});

  std::vector<CalendarOccurrence> all;
  for (const auto& group : groups) {
    auto occurrences = expand(group, window, displayZone);
    std::move(occurrences.begin(), occurrences.end(), std::back_inserter(all));
  }

  // Ids are composed once: comparing NFC forms byte by byte orders them by scalar values.
  std::vector<std::string> keys(all.size());
  for (size_t i = 0; i < all.size(); ++i) keys[i] = nfc(all[i].id());
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& x = all[a].start;
    const auto& y = all[b].start;
    // Occurrences without a start go last, and comparing presence first keeps the ordering
    // consistent for the sort. Equal starts, and pairs with none, are settled by id.
    if (x.has_value() != y.has_value()) return x.has_value();
    if (x && *x != *y) return *x < *y;
    return keys[a] < keys[b];
  });
  std::vector<CalendarOccurrence> sorted;
  sorted.reserve(all.size());
  for (size_t index : order) sorted.push_back(std::move(all[index]));
  return sorted;
}

}  // namespace quorvane::CalendarSeries
