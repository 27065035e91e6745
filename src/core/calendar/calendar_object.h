// CalendarObject: one event (VEVENT) or to-do (VTODO), a thin record around its component with
// typed readers that look into the component when asked, so whatever the system does not
// understand (alarms, organiser, custom properties) stays in place when it is written back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/icalendar_component.h"
#include "core/calendar/icalendar_date.h"
#include "core/calendar/instant_set.h"
#include "core/calendar/recurrence_rule.h"
#include "core/journal/journal_knowledge_status.h"

namespace quorvane {

struct CalendarObject {
  enum class Kind { event, task };
  // The fields a user may edit (calendar_object_draft.h).
  struct Draft;

  ICalendarComponent component;

  // The root's direct children named VEVENT or VTODO, in document order.
  static std::vector<CalendarObject> objects(const ICalendarComponent& document);

  std::optional<Kind> kind() const;
  std::optional<std::string> uid() const { return component.text("UID"); }
  std::optional<std::string> summary() const { return component.text("SUMMARY"); }
  std::optional<std::string> location() const { return component.text("LOCATION"); }
  std::optional<std::string> description() const { return component.text("DESCRIPTION"); }
  // DTSTART, DTEND and DUE; missing and unreadable dates are both absent.
  std::optional<ICalendarDate> start() const { return date("DTSTART"); }
  std::optional<ICalendarDate> end() const { return date("DTEND"); }
  std::optional<ICalendarDate> due() const { return date("DUE"); }
  // STATUS: NEEDS-ACTION inbox, IN-PROCESS active, COMPLETED done, CANCELLED archived, any case.
  std::optional<JournalKnowledgeStatus> taskStatus() const;
  // The first CATEGORIES split on unescaped commas, each item unescaped and trimmed, empty dropped.
  std::vector<std::string> categories() const;
  bool hasAttendees() const;
  bool isRecurring() const;
  bool isEditableByQuorvane() const { return !isRecurring() && !hasAttendees(); }

  // Writes STATUS and COMPLETED (the given instant, or now, for done; removed otherwise).
  void setTaskStatus(std::optional<JournalKnowledgeStatus> status, std::optional<Date> completedAt = std::nullopt);

  // A new VCALENDAR (VERSION 2.0, PRODID) whose only child is this object's component.
  ICalendarComponent document(const std::string& productIdentifier) const;

  // The readers the series expansion needs.
  // Throws the date reader's ICalendarError for the first unreadable piece of DTSTART, DTEND,
  // DUE, RECURRENCE-ID or EXDATE (every property of each name, every comma-separated piece).
  void validate() const;
  // The instants of every EXDATE piece that reads; unreadable pieces are skipped.
  InstantSet exceptionDates(const TimeZone& zone) const;
  // DTEND − DTSTART, else DURATION, else a day for a date-only start, else 0; never negative.
  double duration(const TimeZone& zone) const;
  // The instances RDATE adds to a series: every piece of every RDATE, a PERIOD with the length
  // it gives. `isComplete` is false when a piece does not read, so the series can be flagged
  // rather than shown without it.
  struct AddedDates {
    struct Instance {
      Date start;
      std::optional<double> length;  // a PERIOD's own, never negative
    };
    std::vector<Instance> instances;
    bool isComplete = true;
  };
  AddedDates addedDates(const TimeZone& zone) const;
  std::optional<ICalendarDate> recurrenceID() const { return date("RECURRENCE-ID"); }
  std::optional<RecurrenceRule> recurrenceRule() const;

  // Drafts: reading, creating, and applying with the least change to the text.
  Draft draft() const;
  // UID, DTSTAMP and CREATED, then the draft's properties, then LAST-MODIFIED.
  static CalendarObject make(Kind kind, const std::string& uid, const Draft& draft, Date now);
  // Writes only the drafted fields that differ (a changed line loses its parameters), removes
  // DURATION when the draft has an end, and stamps LAST-MODIFIED and DTSTAMP when something
  // changed or when asked. True when a drafted field changed.
  bool apply(const Draft& draft, Date now, bool stampingEvenIfUnchanged);
  // `keeping` a document: that document with its PRODID set and the child with this object's UID
  // and RECURRENCE-ID replaced in place (appended when none matches); else a new VCALENDAR.
  ICalendarComponent document(const std::string& productIdentifier, const ICalendarComponent* keeping) const;

  friend bool operator==(const CalendarObject&, const CalendarObject&) = default;

 private:
  std::optional<ICalendarDate> date(std::string_view name) const;
};

}  // namespace quorvane
