// CalendarTaskSection: the section of a to-do list an occurrence belongs to, from its status,
// its date and the current date the caller passes (never read from a clock).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/agenda/calendar_occurrence.h"
#include "core/calendar/zoned_calendar.h"

namespace quorvane {

class CalendarTaskSection {
 public:
  enum class Case { overdue, today, upcoming, undated, completed, cancelled };
  static constexpr std::array<Case, 6> allCases{Case::overdue,  Case::today,     Case::upcoming,
                                                Case::undated, Case::completed, Case::cancelled};

  constexpr CalendarTaskSection(Case sectionCase) : case_(sectionCase) {}
  // The case's name ("overdue", …); nothing for any other text.
  static std::optional<CalendarTaskSection> fromText(std::string_view text);
  std::string_view text() const;
  Case sectionCase() const { return case_; }

  // First that applies: done → completed, archived → cancelled, no start → undated; a start
  // before now (for an all-day one, a day before today) → overdue; a start today → today;
  // otherwise upcoming. Days are those of the calendar's zone.
  static CalendarTaskSection section(const CalendarOccurrence& occurrence, Date now, const ZonedCalendar& calendar);

  friend bool operator==(CalendarTaskSection, CalendarTaskSection) = default;

 private:
  Case case_;
};

}  // namespace quorvane
