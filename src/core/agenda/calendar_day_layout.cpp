/*
 * Turns the occurrences of one day into boxes for drawing, in three passes. The first drops what
 * has no place on the day and clips the rest to minutes 0 to 1440; the second sorts the boxes by
 * start minute and id; the third walks them in that order and hands out columns. The third pass
 * depends on the sort, since it compares a box only with the latest end in each column.
 */
#include "core/agenda/calendar_day_layout.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/agenda/calendar_viewport.h"
#include "core/common/unicode_text.h"

namespace quorvane::CalendarDayLayout {
namespace {

// Uses the wall-clock fields rather than elapsed time, so a 09:00 event sits at 540 even on a day
// with a clock change. Seconds are dropped.
double minuteOfDay(Date instant, const ZonedCalendar& calendar) {
  const CivilDateTime time = calendar.timeZone().civil(instant);
  return time.hour * 60 + time.minute;
}

void finishGroup(std::vector<CalendarEventPlacement>& placements, size_t from, size_t to, size_t columns) {
  for (size_t i = from; i < to; ++i) placements[i].columnCount = static_cast<int>(std::max<size_t>(columns, 1));
}

}  // namespace

std::vector<CalendarEventPlacement> placements(const std::vector<CalendarOccurrence>& occurrences, Date on,
                                               const ZonedCalendar& calendar) {
  const auto day = calendar.interval(CalendarUnit::day, on);
  std::vector<CalendarEventPlacement> placed;
  for (const auto& occurrence : occurrences) {
    if (occurrence.isAllDay || !occurrence.start) continue;
    const Date start = *occurrence.start, end = occurrence.end.value_or(start);
    if (!CalendarViewport::overlaps(start, end, day)) continue;
    CalendarEventPlacement placement{occurrence};
    placement.startMinute = start <= day.start ? 0 : minuteOfDay(start, calendar);
    // An end at the next midnight has the wall-clock time 00:00, which would give 0, so ends at or
    // past the day's end are set to 1440 directly.
    placement.endMinute = end >= day.end ? dayMinutes : minuteOfDay(end, calendar);
    // The minimum height is applied before the cap: 23:50 to 23:55 is 1430 to 1435, is raised to
    // 1450 and then cut to 1440. The minimum also covers an end whose wall-clock minute falls
    // before the start's because clocks went back in between.
    placement.endMinute = std::min(std::max(placement.endMinute, placement.startMinute + shortestBoxMinutes), dayMinutes);
    placed.push_back(std::move(placement));
  }

  // Ids are composed once: comparing NFC forms byte by byte orders them by scalar values.
  std::vector<std::string> keys(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) keys[i] = nfc(placed[i].occurrence.id());
  // Indices are sorted instead of the boxes so that each key stays matched to its box.
  std::vector<size_t> order(placed.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (placed[a].startMinute != placed[b].startMinute) return placed[a].startMinute < placed[b].startMinute;
    return keys[a] < keys[b];
  });
  std::vector<CalendarEventPlacement> sorted;
  sorted.reserve(placed.size());
  for (size_t index : order) sorted.push_back(std::move(placed[index]));

  size_t groupStart = 0;
  std::vector<double> ends;
  for (size_t i = 0; i < sorted.size(); ++i) {
    auto& placement = sorted[i];
    // `ends` holds the last end in each column of the open group. Boxes at 540-600, 570-630 and
    // 600-660 form one group: the third reuses column 0, but 600 is before 630, so the group stays
    // open and all three get a count of 2.
    if (!ends.empty() && std::all_of(ends.begin(), ends.end(), [&](double end) { return placement.startMinute >= end; })) {
      finishGroup(sorted, groupStart, i, ends.size());
      groupStart = i;
      ends.clear();
    }
    const auto free = std::find_if(ends.begin(), ends.end(), [&](double end) { return placement.startMinute >= end; });
    placement.column = static_cast<int>(free - ends.begin());
    if (free == ends.end()) {
      ends.push_back(placement.endMinute);
    } else {
      *free = placement.endMinute;
    }
  }
  // The loop closes a group only when a later box starts a new one, so the last group is closed
  // here. With no boxes the range is empty.
  finishGroup(sorted, groupStart, sorted.size(), ends.size());
  return sorted;
}

}  // namespace quorvane::CalendarDayLayout
