// CalendarOccurrence: one dated instance of an event or to-do as the agenda shows it, with the
// identity that keeps it apart from every other instance.
#pragma once

#include <optional>
#include <string>

#include "core/calendar/calendar_object.h"
#include "core/common/date.h"
#include "core/common/uuid.h"

namespace quorvane {

struct CalendarOccurrence {
  CalendarObject object;  // for an expanded instance, the master
  std::string path;       // of the cached resource the object came from
  std::optional<Date> start;  // absent only for a to-do with no readable DUE or DTSTART
  std::optional<Date> end;    // absent exactly when start is
  bool isAllDay = false;
  bool isExpanded = false;          // computed from a rule, at an instant other than the start
  bool isUnexpandedSeries = false;  // a series shown by its start alone
  std::optional<Uuid> accountID;
  std::optional<std::string> collectionPath;

  // "ACCOUNT:path:" when an account is set, then the UID (else the path), then "@" and the
  // start in whole Unix seconds when there is a start.
  std::string id() const;
  std::optional<CalendarObject::Kind> kind() const { return object.kind(); }
  // Not part of a series, no attendees, not an expanded instance.
  bool isEditable() const { return object.isEditableByQuorvane() && !isExpanded; }

  friend bool operator==(const CalendarOccurrence&, const CalendarOccurrence&) = default;
};

}  // namespace quorvane
