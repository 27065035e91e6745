// CalendarSeries: the dated occurrences of a collection's objects inside a window. Objects that
// share a UID form one series (a master whose rule is expanded, and overrides that replace single
// instances); every other object stands for itself. Results are sorted by start, then by id.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/agenda/calendar_occurrence.h"
#include "core/calendar/instant_set.h"
#include "core/calendar/time_zone.h"

namespace quorvane::CalendarSeries {

struct Entry {
  std::string path;
  CalendarObject object;
};

// Object dates are placed in the display zone. Each series is expanded within a budget of its
// own; one that does not fit is shown as its start alone, flagged isUnexpandedSeries.
std::vector<CalendarOccurrence> occurrences(const std::vector<Entry>& entries, TimeWindow window,
                                            const TimeZone& displayZone);

}  // namespace quorvane::CalendarSeries
