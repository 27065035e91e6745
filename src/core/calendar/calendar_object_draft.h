// CalendarObject::Draft: the editable fields of an event or to-do, as plain (unescaped) texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_object.h"

namespace quorvane {

struct CalendarObject::Draft {
  std::string summary;  // empty means no SUMMARY
  std::optional<ICalendarDate> start;
  std::optional<ICalendarDate> end;
  std::optional<ICalendarDate> due;
  std::optional<std::string> location;  // absent or empty means no LOCATION
  std::optional<std::string> details;   // DESCRIPTION
  std::optional<JournalKnowledgeStatus> status;
  std::vector<std::string> categories;

  friend bool operator==(const Draft&, const Draft&) = default;
};

}  // namespace quorvane
