// RecurrenceExpansion: the instants at which a recurring series occurs inside a window. Rules
// are stepped on wall-clock dates in the series zone and only the instances kept become
// instants; all work is bounded per series and, through a RecurrenceBudget, per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/calendar/icalendar_date.h"
#include "core/calendar/instant_set.h"
#include "core/calendar/recurrence_budget.h"
#include "core/calendar/recurrence_rule.h"
#include "core/calendar/time_zone.h"

namespace quorvane::RecurrenceExpansion {

// Steps k0 through k0 + maximumSteps are taken at most.
inline constexpr int64_t maximumSteps = 10'000;
// Before each step, stepping stops once this many instants are kept.
inline constexpr size_t maximumOccurrences = 1'000;

// The zone a rule is stepped in: the start's TZID zone, UTC for a UTC start, else (days,
// floating times, unknown TZIDs) the display zone.
TimeZone seriesZone(const ICalendarDate& start, const TimeZone& displayZone);

// True when BYMONTHDAY and BYMONTH only restate the instant's own day and month in the zone.
bool partsAreRedundant(const RecurrenceRule& rule, Date instant, const TimeZone& zone);

// Whether the rule can be stepped faithfully. BYDAY, BYMONTH and BYMONTHDAY on DAILY, and BYMONTH
// on WEEKLY and MONTHLY, are limits that stepping applies; BYMONTHDAY and BYMONTH on MONTHLY and
// YEARLY must restate the start; anything else (BYDAY on MONTHLY or YEARLY, BYMONTHDAY on WEEKLY,
// values no month has, parts beyond the subset) cannot be expanded.
bool isExpandable(const RecurrenceRule& rule, const ICalendarDate& start, const TimeZone& displayZone);

struct Occurrences {
  std::vector<Date> dates;  // ascending, never the same instant twice
  // The series is shown as its start alone: the rule cannot be expanded, or a COUNT series or
  // the request's budget ran past its limit before the window was covered.
  bool isUnexpanded = false;
};

// The instants of the series in the window, without the exceptions. The start is always the
// first instance and counts toward COUNT; UNTIL is inclusive; wall-clock time is kept in the
// series zone. A series shown unexpanded gives its start when it lies in the window and is not
// an exception.
Occurrences occurrences(const ICalendarDate& start, const RecurrenceRule& rule, const InstantSet& exceptions,
                        TimeWindow window, const TimeZone& displayZone, RecurrenceBudget* budget = nullptr);

}  // namespace quorvane::RecurrenceExpansion
