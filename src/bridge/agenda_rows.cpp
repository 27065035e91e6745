// The rows of one month: every dated occurrence of the requested collections of the cache.
#include "bridge/agenda_rows.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "bridge/agenda.h"
#include "core/agenda/calendar_series.h"
#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

// The two formatters and the zone that every row of one request shares. The zone is only
// referenced, so it must outlive this value.
struct EditTexts {
  AgendaFormatter day;
  AgendaFormatter minute;
  const TimeZone& zone;

  // A day-only date takes the day pattern, another the minute pattern; an absent date, or one
  // without an instant in the zone, gives "". LinuxAgenda::date() renders the original date the
  // same way and keeps it when the submitted text matches, so changing the patterns on one side
  // only would make untouched fields count as edits.
  std::string of(const std::optional<ICalendarDate>& date) const {
    if (!date) return "";
    const auto instant = date->instant(zone);
    if (!instant) return "";
    return (date->isDayOnly() ? day : minute).string(*instant);
  }
};

// Gives nothing for components other than events and to-dos. `resource` may be null: the row then
// has no etag and cannot be edited.
std::optional<AgendaRow> row(const CalendarOccurrence& occurrence, const CalendarCollectionCache& cache,
                             const CalendarCachedObject* resource, const EditTexts& texts) {
  const CalendarObject& object = occurrence.object;
  const std::string& name = object.component.name;
  if (!iCalendarNamesEqual(name, "VEVENT") && !iCalendarNamesEqual(name, "VTODO")) return std::nullopt;
  AgendaRow result;
  result.title = object.summary().value_or("Sans titre");
  // One of two fixed spellings, not the component's own: kindOf() in the write path compares the
  // kind exactly.
  result.kind = iCalendarNamesEqual(name, "VEVENT") ? "VEVENT" : "VTODO";
  result.collection = cache.collection.path;
  result.calendarName = cache.collection.displayName.value_or(cache.collection.path);
  result.path = occurrence.path;
  result.uid = object.uid();
  if (resource) result.etag = resource->etag;
  result.start = occurrence.start;
  result.end = occurrence.end;
  result.allDay = occurrence.isAllDay;
  result.details = object.description();
  result.location = object.location();
  if (const auto status = object.taskStatus()) result.status = rawValue(*status);
  result.startInput = texts.of(object.start());
  result.endInput = texts.of(object.end());
  result.dueInput = texts.of(object.due());
  const bool isRecurring = object.isRecurring();
  // Mirrors what LinuxAgenda::write() demands of an edit or a removal: a writable collection, a
  // non-empty etag, no recurrence and no attendees. Relaxing a condition here alone would offer
  // edits that the write then refuses.
  result.editable = cache.collection.isWritable && !isRecurring && !object.hasAttendees() && !occurrence.isExpanded &&
                    result.etag && !result.etag->empty();
  result.recurring = occurrence.isExpanded || occurrence.isUnexpandedSeries || isRecurring;
  return result;
}

// By start (undated last), title, then path, texts by scalar values after composition.
std::vector<AgendaRow> sorted(std::vector<AgendaRow> rows) {
  // Computed once per row, so that the comparisons below do not normalize the texts again.
  struct Key {
    double start;
    std::string title, path;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (const auto& r : rows) {
    // Infinity puts undated rows after all dated ones and makes them equal to each other, so title
    // and path decide among them.
    keys.push_back({r.start ? r.start->secondsSince1970 : std::numeric_limits<double>::infinity(), nfc(r.title), nfc(r.path)});
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than rows, which keeps `keys` and `rows` aligned. Starts of 300, none and
  // 100 give the order 2, 0, 1. Rows equal in all three keys stay in cache order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (keys[a].start != keys[b].start) return keys[a].start < keys[b].start;
    if (keys[a].title != keys[b].title) return keys[a].title < keys[b].title;
    return keys[a].path < keys[b].path;
  });
  std::vector<AgendaRow> result;
  result.reserve(rows.size());
  // `order` holds each index once, so no row is moved from twice.
  for (size_t index : order) result.push_back(std::move(rows[index]));
  return result;
}

}  // namespace

json::Object AgendaRow::encode() const {
  json::Object object = json::Object::object();
  object["title"] = title;
  object["kind"] = kind;
  object["collection"] = collection;
  object["calendarName"] = calendarName;
  object["path"] = path;
  if (uid) object["uid"] = *uid;
  if (etag) object["etag"] = *etag;
  if (start) object["start"] = json::dateValue(*start);
  if (end) object["end"] = json::dateValue(*end);
  object["allDay"] = allDay;
  if (details) object["details"] = *details;
  if (location) object["location"] = *location;
  if (status) object["status"] = *status;
  object["startInput"] = startInput;
  object["endInput"] = endInput;
  object["dueInput"] = dueInput;
  object["editable"] = editable;
  object["recurring"] = recurring;
  return object;
}

// Gathers the rows collection by collection, then sorts them together, so the order of `paths` has
// no effect. A path without a cached collection adds nothing, and no match at all gives an empty
// list.
NetworkReply LinuxAgenda::rows(const CalendarCache& cache, const std::vector<std::string>& paths, TimeWindow range) {
  const TimeZone zone = TimeZone::current();
  const EditTexts texts{formatter(AgendaFormatter::dayPattern), formatter(AgendaFormatter::minutePattern), zone};
  std::vector<AgendaRow> rows;
  for (const auto& collection : cache.collections) {
    if (std::find(paths.begin(), paths.end(), collection.collection.path) == paths.end()) continue;
    // Both are rebuilt for each collection, so objects of different collections are never expanded
    // together.
    std::vector<CalendarSeries::Entry> entries;
    std::unordered_map<std::string, const CalendarCachedObject*> resources;
    for (const auto& resource : collection.objects) {
      // The pointers lead into `cache`, which stays unchanged during the call. If two resources
      // had the same path, the first would supply the etag.
      resources.try_emplace(resource.path, &resource);
      for (auto& object : resource.objects()) entries.push_back({resource.path, std::move(object)});
    }
    for (const auto& occurrence : CalendarSeries::occurrences(entries, range, zone)) {
      const auto found = resources.find(occurrence.path);
      if (auto r = row(occurrence, collection, found == resources.end() ? nullptr : found->second, texts)) {
        rows.push_back(*std::move(r));
      }
    }
  }
  json::Object list = json::Object::array();
  for (const auto& r : sorted(std::move(rows))) list.push_back(r.encode());
  NetworkReply reply;
  reply.occurrences = std::move(list);
  reply.refreshedAt = cache.refreshedAt;
  return reply;
}

}  // namespace quorvane
