// CalendarDayLayout: where a day view draws the day's timed occurrences: each as a box of
// minutes since the day's start, overlapping boxes side by side in columns.
#pragma once

#include <vector>

#include "core/agenda/calendar_occurrence.h"
#include "core/calendar/zoned_calendar.h"

namespace quorvane {

struct CalendarEventPlacement {
  CalendarOccurrence occurrence;
  double startMinute = 0;  // 0 to 1440
  double endMinute = 0;    // at most 1440, at least 20 after the start unless the day ends first
  int column = 0;          // within its group of overlapping boxes
  int columnCount = 1;     // of that group

  friend bool operator==(const CalendarEventPlacement&, const CalendarEventPlacement&) = default;
};

namespace CalendarDayLayout {

inline constexpr double dayMinutes = 1440;
inline constexpr double shortestBoxMinutes = 20;

// The timed occurrences on the day holding `on` (all-day ones and those without a start are
// never placed), ordered by start minute and then by id in canonical text order. A box takes the
// first column whose last box ended at or before its start; a group of columns closes when a box
// starts at or after the end of every column, and all its boxes share its column count.
std::vector<CalendarEventPlacement> placements(const std::vector<CalendarOccurrence>& occurrences, Date on,
                                               const ZonedCalendar& calendar);

}  // namespace CalendarDayLayout
}  // namespace quorvane
