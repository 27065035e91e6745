// Reading, creating and applying drafts, and putting an edited object back into its document.
#include "core/calendar/calendar_object_draft.h"

#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

ICalendarProperty plain(const char* name, std::string value) { return ICalendarProperty{name, {}, std::move(value)}; }

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An unreadable RECURRENCE-ID gives the same result as a missing one, so document() treats the two
// as equal when it looks for the child to replace.
std::optional<ICalendarDate> recurrenceIDOf(const ICalendarComponent& component) {
  const auto* property = component.property("RECURRENCE-ID");
  if (!property) return std::nullopt;
  try {
    return ICalendarDate::parse(*property);
  } catch (const ICalendarError&) {
    return std::nullopt;
  }
}

}  // namespace

CalendarObject::Draft CalendarObject::draft() const {
  // The values are positional and have to follow the order of the fields in Draft.
  return Draft{component.text("SUMMARY").value_or(""), start(), end(), due(), component.text("LOCATION"),
               component.text("DESCRIPTION"), taskStatus(), categories()};
}

CalendarObject CalendarObject::make(Kind kind, const std::string& uid, const Draft& draft, Date now) {
  const std::string stamp = ICalendarDate::utcStamp(now);
  CalendarObject object{ICalendarComponent(kind == Kind::event ? "VEVENT" : "VTODO",
                                           {plain("UID", uid), plain("DTSTAMP", stamp), plain("CREATED", stamp)})};
  // The component holds three properties at this point, so apply() finds a difference for each
  // field the draft fills in. Passing true adds LAST-MODIFIED even for an empty draft.
  object.apply(draft, now, true);
  return object;
}

bool CalendarObject::apply(const Draft& draft, Date now, bool stampingEvenIfUnchanged) {
  bool changed = false;
  auto text = [&](const char* name, const std::optional<std::string>& wanted) {
    // Empty and absent are made equal first, so an empty location on an object without LOCATION is
    // not a change.
    const std::optional<std::string> value = wanted && !wanted->empty() ? wanted : std::nullopt;
    const auto current = component.text(name);
    if (value == current) return;
    if (!value && !current) return;
    component.set(name, value ? std::optional(plain(name, ICalendar::escape(*value))) : std::nullopt);
    changed = true;
  };
  text("SUMMARY", draft.summary);
  text("LOCATION", draft.location);
  text("DESCRIPTION", draft.details);
  auto date = [&](const char* name, const std::optional<ICalendarDate>& wanted, const std::optional<ICalendarDate>& current) {
    // An unreadable date reads as absent, so a draft without that date compares equal and the
    // original line survives.
    if (wanted == current) return;
    component.set(name, wanted ? std::optional(wanted->property(name)) : std::nullopt);
    changed = true;
  };
  date("DTSTART", draft.start, start());
  date("DTEND", draft.end, end());
  date("DUE", draft.due, due());
  // An event may carry DTEND or DURATION but not both. The check runs even when the end itself did
  // not change.
  if (draft.end && component.property("DURATION")) {
    component.set("DURATION", std::nullopt);
    changed = true;
  }
  // The comparison is by order as well as content, so the same categories in another sequence
  // count as a change.
  if (draft.categories != categories()) {
    std::string value;
    for (const auto& item : draft.categories) {
      const auto trimmed = trimmedSpacesAndTabs(item);
      if (trimmed.empty()) continue;
      if (!value.empty()) value += ',';
      // Each item is escaped before joining, so "a,b" and "c" become "a\,b,c" and categories() can
      // split them again.
      value += ICalendar::escape(trimmed);
    }
    component.set("CATEGORIES", value.empty() ? std::nullopt : std::optional(plain("CATEGORIES", value)));
    changed = true;
  }
  // Calling this only on a difference lets a task that was already done keep its first completion
  // time.
  if (draft.status != taskStatus()) {
    setTaskStatus(draft.status, now);
    changed = true;
  }
  if (changed || stampingEvenIfUnchanged) {
    const std::string stamp = ICalendarDate::utcStamp(now);
    component.set("LAST-MODIFIED", plain("LAST-MODIFIED", stamp));
    component.set("DTSTAMP", plain("DTSTAMP", stamp));
  }
  // Stamping alone does not make the result true.
  return changed;
}

ICalendarComponent CalendarObject::document(const std::string& productIdentifier, const ICalendarComponent* keeping) const {
  if (!keeping) return document(productIdentifier);
  ICalendarComponent result = *keeping;
  result.set("PRODID", plain("PRODID", productIdentifier));
  const auto uid = component.text("UID");
  const auto recurrence = recurrenceIDOf(component);
  for (auto& child : result.children) {
    // The instances changed within a series share its UID, so RECURRENCE-ID is needed to tell them
    // from the main object and from each other. When this object has a UID, children without one,
    // such as time zones, do not match.
    if (child.text("UID") == uid && recurrenceIDOf(child) == recurrence) {
      child = component;
      return result;
    }
  }
  result.children.push_back(component);
  return result;
}

}  // namespace quorvane
