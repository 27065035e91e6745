// Refreshing calendar collections: deltas by sync-collection, full listings by calendar-query or
// PROPFIND, bodies by calendar-multiget in batches or single GETs, and the acceptance of each
// object into the cache.
#include <set>

#include "core/calendar/caldav_responses.h"
#include "core/calendar/calendar_error_text.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/icalendar.h"
#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/xml_parse_error.h"

namespace quorvane {
namespace {

std::string anomalyName(const CalDAVCollection& collection) { return collection.displayName.value_or(collection.path); }

void forgetPath(CalendarCollectionCache& record, const std::string& path) {
  std::erase_if(record.objects, [&](const CalendarCachedObject& object) { return object.path == path; });
  record.unreadable.erase(path);
}

void file(CalendarCollectionCache& record, const CalDAVObjectRecord& fetched) {
  auto verdict = CalendarFeed::accept(fetched);
  if (auto* object = std::get_if<CalendarCachedObject>(&verdict)) {
    record.objects.push_back(std::move(*object));
  } else {
    record.unreadable[fetched.path] = std::get<std::string>(verdict);
  }
}

}  // namespace

std::variant<CalendarCachedObject, std::string> CalendarFeed::accept(const CalDAVObjectRecord& record) {
  if (!record.data) return std::string("objet sans contenu");
  if (static_cast<int64_t>(record.data->size()) > ICalendar::maximumBytes) {
    return "objet de " + std::to_string(record.data->size()) + " octets, au-delà de la limite";
  }
  try {
    const auto objects = CalendarObject::objects(ICalendar::parse(*record.data));
    if (objects.empty()) return std::string("ni événement ni tâche");
    for (const auto& object : objects) object.validate();
  } catch (const ICalendarError& error) {
    if (error.errorCase() == ICalendarError::Case::unresolvedTimeZone) return "fuseau inconnu : " + error.text();
    return "objet illisible : " + calendarPlainDescription(error);
  }
  return CalendarCachedObject{record.path, record.etag, *record.data};
}

std::vector<CalDAVObjectRecord> CalendarFeed::bodies(const std::vector<CalDAVObjectRecord>& records,
                                                     const CalDAVCollection& collection, Outcome& outcome) const {
  std::vector<CalDAVObjectRecord> complete, missing;
  for (const auto& record : records) (record.data ? complete : missing).push_back(record);
  auto oneByOne = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      checkCancellation();
      const auto request = requests_.get(missing[i].path);
      if (!request) continue;
      const HTTPResponse response = send(*request, outcome);
      if (!response.isSuccess()) continue;
      const auto etag = response.header("ETag");
      complete.push_back({missing[i].path, etag ? std::optional(WebDAVMultistatusParser::normalizeETag(*etag)) : missing[i].etag,
                          response.body});
    }
  };
  for (size_t begin = 0; begin < missing.size(); begin += multigetBatch) {
    checkCancellation();
    const size_t end = std::min(missing.size(), begin + multigetBatch);
    std::vector<std::string> paths;
    for (size_t i = begin; i < end; ++i) paths.push_back(missing[i].path);
    const auto request = requests_.multiget(collection.path, paths);
    if (!request) {
      oneByOne(begin, end);
      continue;
    }
    const HTTPResponse response = send(*request, outcome);
    if (CalDAVRequests::indicatesUnsupportedReport(response.status)) {
      oneByOne(begin, end);
      continue;
    }
    if (!response.isSuccess()) throw SyncError::from(response.status, "lecture d'objets du calendrier");
    std::vector<CalDAVObjectRecord> answered;
    try {
      answered = CalDAVResponses::objects(response.body);
    } catch (const XMLParseError&) {
      oneByOne(begin, end);
      continue;
    }
    for (auto& record : answered) {
      if (record.data) complete.push_back(std::move(record));
    }
  }
  return complete;
}

std::optional<CalendarCollectionCache> CalendarFeed::changes(const CalDAVCollection& collection, const std::string& since,
                                                             const CalendarCollectionCache* previous,
                                                             Outcome& outcome) const {
  const auto request = requests_.syncCollection(collection.path, since);
  if (!request) return std::nullopt;
  const HTTPResponse response = send(*request, outcome);
  // 404, 409 and 410 are how servers say a token is no longer valid, as 403 is meant to: all
  // of them call for a full listing, not for an anomaly.
  if (CalDAVRequests::indicatesUnsupportedReport(response.status) || response.status == 404 ||
      response.status == 409 || response.status == 410) {
    return std::nullopt;
  }
  if (!response.isSuccess()) throw SyncError::from(response.status, "changements du calendrier");
  const auto delta = CalDAVResponses::changes(response.body);
  CalendarCollectionCache record{collection, {}, {}};
  if (previous) {
    record.objects = previous->objects;
    record.unreadable = previous->unreadable;
  }
  for (const auto& path : delta.removed) forgetPath(record, path);
  const auto fetched = bodies(delta.changed, collection, outcome);
  std::set<std::string> arrived;
  for (const auto& object : fetched) {
    arrived.insert(object.path);
    forgetPath(record, object.path);
    file(record, object);
  }
  std::vector<std::string> lost;
  for (const auto& changed : delta.changed) {
    if (!arrived.contains(changed.path)) lost.push_back(changed.path);
  }
  if (!lost.empty()) {
    // The change is not lost: the old token makes the next refresh report it again.
    record.collection.syncToken = previous ? previous->collection.syncToken : std::nullopt;
    for (const auto& path : lost) {
      outcome.anomalies.push_back(anomalyName(collection) + " : " +
                                  calendarPlainDescription(SyncError::malformedResponse("objet modifié non reçu : " + path)));
    }
  } else if (delta.syncToken) {
    record.collection.syncToken = delta.syncToken;
  }
  return record;
}

CalendarCollectionCache CalendarFeed::full(const CalDAVCollection& collection, Date windowStart, Date windowEnd,
                                           const CalendarCollectionCache* previous, Outcome& outcome) const {
  std::vector<CalDAVObjectRecord> records;
  for (const char* component : {"VEVENT", "VTODO"}) {
    if (!collection.accepts(component)) continue;
    const auto request = requests_.objects(collection.path, component, windowStart, windowEnd, true);
    if (!request) continue;
    const HTTPResponse response = send(*request, outcome);
    if (CalDAVRequests::indicatesUnsupportedReport(response.status)) {
      const auto listing = requests_.objectsByPropfind(collection.path);
      if (!listing) throw SyncError::unsupportedServer("ni REPORT ni PROPFIND sur " + collection.path);
      const HTTPResponse listed = send(*listing, outcome);
      if (!listed.isSuccess()) throw SyncError::from(listed.status, "liste des objets du calendrier");
      records = CalDAVResponses::objects(listed.body);
      break;
    }
    if (!response.isSuccess()) throw SyncError::from(response.status, "lecture du calendrier");
    for (auto& record : CalDAVResponses::objects(response.body)) records.push_back(std::move(record));
  }
  CalendarCollectionCache record{collection, {}, {}};
  std::set<std::string> arrived;
  for (const auto& object : bodies(records, collection, outcome)) {
    arrived.insert(object.path);
    file(record, object);
  }
  for (const auto& listed : records) {
    if (arrived.contains(listed.path)) continue;
    // Listed but not fetched: the cached copy stays rather than the object vanishing unseen.
    if (previous) {
      for (const auto& cached : previous->objects) {
        if (cached.path == listed.path) record.objects.push_back(cached);
      }
    }
    outcome.anomalies.push_back(anomalyName(collection) + " : " +
                                calendarPlainDescription(SyncError::malformedResponse("objet non reçu : " + listed.path)));
  }
  return record;
}

std::vector<CalendarCollectionCache> CalendarFeed::refresh(const std::vector<CalDAVCollection>& collections,
                                                           const CalendarCache& cached, Date windowStart, Date windowEnd,
                                                           bool forceFull, Outcome& outcome) const {
  std::vector<CalendarCollectionCache> result;
  for (const auto& collection : collections) {
    checkCancellation();
    const CalendarCollectionCache* previous = nullptr;
    for (const auto& candidate : cached.collections) {
      if (candidate.collection.path == collection.path) {
        previous = &candidate;
        break;
      }
    }
    try {
      std::optional<CalendarCollectionCache> record;
      if (!forceFull && previous && previous->collection.syncToken && collection.syncToken) {
        record = changes(collection, *previous->collection.syncToken, previous, outcome);
      }
      if (!record) record = full(collection, windowStart, windowEnd, previous, outcome);
      result.push_back(std::move(*record));
    } catch (const SyncError& error) {
      outcome.anomalies.push_back(anomalyName(collection) + " : " + calendarPlainDescription(error));
      if (previous) result.push_back(*previous);
    }
  }
  return result;
}

}  // namespace quorvane
