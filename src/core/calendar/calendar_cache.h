// The calendar cache of one account: the last known contents of its CalDAV collections (each
// resource's exact bytes and ETag, the resources the refresh rejected and why, the sync token),
// which a refresh builds from the previous one, and its JSON form. CalendarCacheStore
// (core/agenda/calendar_cache_store.h) keeps it in the vault, one file per account.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar/caldav_records.h"
#include "core/calendar/calendar_object.h"
#include "core/calendar/calendar_object_draft.h"
#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct CalendarCachedObject {
  std::string path;
  std::optional<std::string> etag;
  std::string icalendar;  // the body exactly as received

  // Its events and to-dos; none when the body does not read.
  std::vector<CalendarObject> objects() const;

  // The body with the draft applied to the object of that UID and RECURRENCE-ID, everything
  // else kept in place; nothing when the draft changes nothing. Throws ICalendarError: the
  // reader's errors, malformed("objet <uid> absent de <path>"), tooLarge.
  std::optional<std::string> rewritten(const std::string& uid, const std::optional<ICalendarDate>& recurrenceID,
                                       const CalendarObject::Draft& draft, const std::string& productIdentifier,
                                       Date now) const;

  friend bool operator==(const CalendarCachedObject&, const CalendarCachedObject&) = default;
};

struct CalendarCollectionCache {
  CalDAVCollection collection;
  std::vector<CalendarCachedObject> objects;
  std::map<std::string, std::string> unreadable;  // path → French reason

  friend bool operator==(const CalendarCollectionCache&, const CalendarCollectionCache&) = default;
};

struct CalendarEventWindow {
  Date start;
  double duration = 0;
  friend bool operator==(const CalendarEventWindow&, const CalendarEventWindow&) = default;
};

struct CalendarCache {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  Uuid accountID;
  std::vector<CalendarCollectionCache> collections;
  std::optional<Date> refreshedAt;
  std::optional<CalendarEventWindow> eventWindow;
  // The time zone (its identifier) in which the month's events were listed. A month starts and
  // ends at other instants in another zone, so a refresh under another one lists it again.
  std::optional<std::string> windowZone;

  // Every event and to-do with the path of the resource holding it, in cache order.
  std::vector<std::pair<std::string, CalendarObject>> records() const;

  json::Object encode() const;
  // The bytes of encode() in the file's style, written piece by piece: the bodies are the bulk
  // of a cache, and a tree of their Base64 beside the text would hold them twice more.
  // json::EncodingError as encode() would give.
  std::string encodedFile() const;
  static CalendarCache decode(const json::Reader& reader);

  friend bool operator==(const CalendarCache&, const CalendarCache&) = default;
};

}  // namespace quorvane
