/*
 * Places an occurrence in a to-do section through a chain of early returns, and maps sections to
 * and from their text names. The lookup by name searches the output of text(), so the names are
 * spelled in one place.
 */
#include "core/agenda/calendar_task_section.h"

namespace quorvane {

std::optional<CalendarTaskSection> CalendarTaskSection::fromText(std::string_view text) {
  for (const Case candidate : allCases) {
    if (CalendarTaskSection(candidate).text() == text) return CalendarTaskSection(candidate);
  }
  return std::nullopt;
}

std::string_view CalendarTaskSection::text() const {
  switch (case_) {
    case Case::overdue: return "overdue";
    case Case::today: return "today";
    case Case::upcoming: return "upcoming";
    case Case::undated: return "undated";
    case Case::completed: return "completed";
    case Case::cancelled: return "cancelled";
  }
  return "undated";
}

CalendarTaskSection CalendarTaskSection::section(const CalendarOccurrence& occurrence, Date now,
                                                 const ZonedCalendar& calendar) {
  const auto status = occurrence.object.taskStatus();
  // Status is tested before any date, so a finished task with a past start is completed, not
  // overdue.
  if (status == JournalKnowledgeStatus::done) return Case::completed;
  if (status == JournalKnowledgeStatus::archived) return Case::cancelled;
  if (!occurrence.start) return Case::undated;
  const Date today = calendar.startOfDay(now);
  const Date startDay = calendar.startOfDay(*occurrence.start);
  // With now at 15:00, a timed start at 14:00 today is overdue, while an all-day one dated today
  // goes on to the next test.
  if (occurrence.isAllDay ? startDay < today : *occurrence.start < now) return Case::overdue;
  if (startDay == today) return Case::today;
  return Case::upcoming;
}

}  // namespace quorvane
