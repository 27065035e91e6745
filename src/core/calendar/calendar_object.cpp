/*
 * Picks the events and to-dos out of a parsed calendar and reads single facts from their
 * components on demand; no answer is stored, so a change to the component shows in the next read.
 * A date that is missing or unreadable, or a status that is unknown, comes back as an empty
 * optional. taskStatus() and setTaskStatus() hold the same four-way mapping in opposite directions
 * and have to be changed together.
 */
#include "core/calendar/calendar_object.h"

#include "core/calendar/icalendar.h"
#include "core/calendar/icalendar_error.h"

namespace quorvane {
namespace {

// Changes ASCII letters only, whatever the locale: 'v' is 118 and becomes 86, 'V', while the bytes
// of accented UTF-8 characters pass through.
std::string upper(std::string_view text) {
  std::string result(text);
  for (auto& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<CalendarObject> CalendarObject::objects(const ICalendarComponent& document) {
  std::vector<CalendarObject> result;
  for (const auto& child : document.children) {
    const std::string name = upper(child.name);
    // The object receives its own copy of the child, so later edits do not reach the document it
    // came from.
    if (name == "VEVENT" || name == "VTODO") result.push_back(CalendarObject{child});
  }
  return result;
}

std::optional<CalendarObject::Kind> CalendarObject::kind() const {
  const std::string name = upper(component.name);
  if (name == "VEVENT") return Kind::event;
  if (name == "VTODO") return Kind::task;
  return std::nullopt;
}

std::optional<ICalendarDate> CalendarObject::date(std::string_view name) const {
  const auto* property = component.property(name);
  if (!property) return std::nullopt;
  try {
    return ICalendarDate::parse(*property);
  } catch (const ICalendarError&) {
    return std::nullopt;
  }
}

std::optional<JournalKnowledgeStatus> CalendarObject::taskStatus() const {
  const auto status = component.text("STATUS");
  if (!status) return std::nullopt;
  const std::string value = upper(*status);
  if (value == "NEEDS-ACTION") return JournalKnowledgeStatus::inbox;
  if (value == "IN-PROCESS") return JournalKnowledgeStatus::active;
  if (value == "COMPLETED") return JournalKnowledgeStatus::done;
  if (value == "CANCELLED") return JournalKnowledgeStatus::archived;
  // An unknown word reads like a missing STATUS. apply() compares with this result, so a draft
  // without a status leaves the unknown word in place.
  return std::nullopt;
}

void CalendarObject::setTaskStatus(std::optional<JournalKnowledgeStatus> status, std::optional<Date> completedAt) {
  auto plain = [](const char* name, std::string value) { return ICalendarProperty{name, {}, std::move(value)}; };
  if (!status) {
    component.set("STATUS", std::nullopt);
    component.set("COMPLETED", std::nullopt);
    return;
  }
  const char* value = "";
  switch (*status) {
    case JournalKnowledgeStatus::inbox: value = "NEEDS-ACTION"; break;
    case JournalKnowledgeStatus::active: value = "IN-PROCESS"; break;
    case JournalKnowledgeStatus::done: value = "COMPLETED"; break;
    case JournalKnowledgeStatus::archived: value = "CANCELLED"; break;
  }
  component.set("STATUS", plain("STATUS", value));
  if (*status == JournalKnowledgeStatus::done) {
    component.set("COMPLETED", plain("COMPLETED", ICalendarDate::utcStamp(completedAt.value_or(Date::now()))));
  } else {
    // A task that is reopened or cancelled must not keep an old completion time.
    component.set("COMPLETED", std::nullopt);
  }
}

std::vector<std::string> CalendarObject::categories() const {
  std::vector<std::string> result;
  const auto* property = component.property("CATEGORIES");
  if (!property) return result;
  // Splitting comes before unescaping: "a\,b,c" gives "a,b" and "c", whereas the other order would
  // give three items.
  for (const auto& item : ICalendar::splitTextList(property->value)) {
    const std::string text = ICalendar::unescape(item);
    const auto trimmed = trimmedSpacesAndTabs(text);
    if (!trimmed.empty()) result.emplace_back(trimmed);
  }
  return result;
}

bool CalendarObject::hasAttendees() const { return component.property("ATTENDEE") != nullptr; }

bool CalendarObject::isRecurring() const {
  // RECURRENCE-ID marks a changed instance of a series, so such an object counts as recurring even
  // without a rule of its own.
  return component.property("RRULE") || component.property("RECURRENCE-ID") || component.property("RDATE");
}

ICalendarComponent CalendarObject::document(const std::string& productIdentifier) const {
  return ICalendarComponent("VCALENDAR", {{"VERSION", {}, "2.0"}, {"PRODID", {}, productIdentifier}}, {component});
}

}  // namespace quorvane
