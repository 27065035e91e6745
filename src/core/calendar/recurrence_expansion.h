// RecurrenceExpansion: the instants at which a recurring series occurs inside a window. Rules
// are stepped period by period (day, week, month, year) on wall-clock dates in the series zone,
// each period expanded and limited by its BY-parts as RFC 5545 defines them, and only the
// instances kept become instants. Each call has a work budget of its own, so no series can
// spend another's: a series that does not fit is flagged, never shown cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/calendar/icalendar_date.h"
#include "core/calendar/instant_set.h"
#include "core/calendar/recurrence_rule.h"
#include "core/calendar/time_zone.h"

namespace quorvane::RecurrenceExpansion {

// The work one call may do, in periods stepped plus candidate days looked at: a counted daily
// series can be stepped from a start a century before the window, yet a calendar of hostile
// rules costs about a millisecond per series.
inline constexpr int64_t workPerSeries = 50'000;
// Instances near the window kept at once; a series that would need more is flagged.
inline constexpr size_t maximumOccurrences = 1'000;

// The zone a rule is stepped in: the start's TZID zone, UTC for a UTC start, else (days,
// floating times, unknown TZIDs) the display zone.
TimeZone seriesZone(const ICalendarDate& start, const TimeZone& displayZone);

// Whether the rule can be stepped faithfully: it uses nothing beyond the subset, its BYMONTHDAY
// and BYMONTH values exist in some month, BYMONTHDAY is not on a WEEKLY rule and BYDAY ordinals
// are only on MONTHLY and YEARLY rules (where a period holds an n-th weekday).
bool isExpandable(const RecurrenceRule& rule, const ICalendarDate& start, const TimeZone& displayZone);

struct Occurrences {
  std::vector<Date> dates;  // ascending, never the same instant twice
  // The series is shown as its start alone: the rule cannot be expanded, or covering the window
  // would take more than the series' budget.
  bool isUnexpanded = false;
};

// The instants of the series in the window: its start, those of its rule and the `added` ones
// (RDATE), without the exceptions. The start is always the first instance and counts toward
// COUNT; UNTIL is inclusive; wall-clock time is kept in the series zone. A series shown
// unexpanded gives its start and added instants that lie in the window and are not exceptions.
Occurrences occurrences(const ICalendarDate& start, const RecurrenceRule& rule, const InstantSet& exceptions,
                        TimeWindow window, const TimeZone& displayZone, const std::vector<Date>& added = {},
                        int64_t work = workPerSeries);

}  // namespace quorvane::RecurrenceExpansion
