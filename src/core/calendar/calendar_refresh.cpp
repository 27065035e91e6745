// Refreshing calendar collections: deltas by sync-collection, full listings by calendar-query or
// PROPFIND, bodies by calendar-multiget in batches or single GETs, and the acceptance of each
// object into the cache as its answer arrives, within the bounds of one refresh.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/calendar/caldav_responses.h"
#include "core/calendar/calendar_error_text.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/icalendar.h"
#include "core/common/cancellation.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/xml_parse_error.h"

namespace quorvane {
namespace {

// Messages show the path when the server gave no display name.
std::string anomalyName(const CalDAVCollection& collection) { return collection.displayName.value_or(collection.path); }

std::string anomalyPrefix(const CalDAVCollection& collection) { return anomalyName(collection) + " : "; }

std::string anomalyLine(const CalDAVCollection& collection, const std::string& text) {
  // Passing the text through a SyncError gives these lines the same wording as malformed answers
  // reported elsewhere.
  return anomalyPrefix(collection) + calendarPlainDescription(SyncError::malformedResponse(text));
}

BridgeError tooManyObjects(const CalDAVCollection& collection) {
  return BridgeError("Le calendrier « " + anomalyName(collection) + " » compte trop d’objets pour être actualisé.");
}

void reportRefusedHrefs(const CalDAVCollection& collection, const std::vector<std::string>& hrefs,
                        CalendarFeed::Outcome& outcome) {
  std::vector<std::string> lines;
  for (const auto& href : hrefs) lines.push_back(anomalyLine(collection, "chemin d’objet refusé : " + href));
  CalendarFeed::appendLinesOfAKind(outcome.anomalies, std::move(lines), anomalyPrefix(collection));
}

// The record of one collection as bodies arrive: the previous record's objects (in a delta),
// less those removed or replaced, then the objects filed now, in their order. Only the text
// filed counts against maximumCollectionBytes; the previous objects stay where they are until
// finish() moves them, so a failure midway leaves the previous record whole.
class Filing {
 public:
  // The previous record is borrowed and may be null. It has to outlive this object, and its list
  // must not change before finish(), because kept_ stores positions in it. bytes_ starts at the
  // size of the kept texts, so the bound covers kept and new objects together.
  explicit Filing(CalendarCollectionCache* previous) : previous_(previous) {
    if (!previous_) return;
    for (size_t i = 0; i < previous_->objects.size(); ++i) {
      kept_[previous_->objects[i].path].push_back(i);
      bytes_ += static_cast<int64_t>(previous_->objects[i].icalendar.size());
    }
  }

  // Removes a path from all that this refresh holds: the kept copies, an object filed earlier and
  // a recorded reason. The byte count is lowered before each entry goes, since the entry is needed
  // to find the size.
  void forget(const std::string& path) {
    forgotten_.insert(path);
    if (const auto found = kept_.find(path); found != kept_.end()) {
      bytes_ -= keptBytes(found->second);
      kept_.erase(found);
    }
    if (const auto found = freshAt_.find(path); found != freshAt_.end()) {
      bytes_ -= static_cast<int64_t>(fresh_[found->second].icalendar.size());
      // The slot is marked and not erased, because erasing it would shift the positions stored in
      // freshAt_.
      dropped_.insert(found->second);
      freshAt_.erase(found);
    }
    reasons_.erase(path);
  }

  // Files one fetched object in place of any copy under its path; false, leaving the copy, when
  // its text would take the collection past its bound.
  bool take(CalDAVObjectRecord&& fetched) {
    // Copied first, since accept() takes the record over and its path with it.
    const std::string path = fetched.path;
    auto verdict = CalendarFeed::accept(std::move(fetched));
    if (auto* object = std::get_if<CalendarCachedObject>(&verdict)) {
      // The bound is tested as if the old copy were already gone: with 100 bytes held, 30 of them
      // replaced by 50, the test is on 120. Nothing is forgotten until the test passes, so a
      // refusal leaves the old copy usable.
      int64_t replaced = 0;
      if (const auto found = kept_.find(path); found != kept_.end()) replaced += keptBytes(found->second);
      if (const auto found = freshAt_.find(path); found != freshAt_.end()) {
        replaced += static_cast<int64_t>(fresh_[found->second].icalendar.size());
      }
      if (bytes_ - replaced + static_cast<int64_t>(object->icalendar.size()) > CalendarFeed::maximumCollectionBytes) {
        full_ = true;
        return false;
      }
      forget(path);
      bytes_ += static_cast<int64_t>(object->icalendar.size());
      // The size before the push is the position the new object will have. forget() has to run
      // earlier, or it would drop the new entry.
      freshAt_[path] = fresh_.size();
      fresh_.push_back(std::move(*object));
    } else {
      // An object that no longer reads loses its cached copy too; the reason takes its place in
      // the record.
      forget(path);
      reasons_[path] = std::get<std::string>(verdict);
    }
    // Unreadable objects count as filed as well, because an answer did arrive; otherwise they
    // would also be reported as not received.
    filed_.insert(path);
    return true;
  }

  bool filed(const std::string& path) const { return filed_.contains(path); }
  bool isFull() const { return full_; }

  // To be called once, at the end, as it moves the objects out of both the previous record and
  // this one. Kept objects come first, in their old order, then new ones in order of arrival. The
  // result carries the sync token of the given collection, which changes() may then replace.
  CalendarCollectionCache finish(const CalDAVCollection& collection) {
    CalendarCollectionCache record{collection, {}, {}};
    if (previous_) {
      for (auto& object : previous_->objects) {
        if (!forgotten_.contains(object.path)) record.objects.push_back(std::move(object));
      }
      for (const auto& [path, reason] : previous_->unreadable) {
        if (!forgotten_.contains(path)) record.unreadable[path] = reason;
      }
    }
    for (size_t i = 0; i < fresh_.size(); ++i) {
      if (!dropped_.contains(i)) record.objects.push_back(std::move(fresh_[i]));
    }
    // Written after the old reasons, so a new reason for the same path wins.
    for (auto& [path, reason] : reasons_) record.unreadable[path] = std::move(reason);
    return record;
  }

 private:
  int64_t keptBytes(const std::vector<size_t>& positions) const {
    int64_t bytes = 0;
    for (size_t i : positions) bytes += static_cast<int64_t>(previous_->objects[i].icalendar.size());
    return bytes;
  }

  CalendarCollectionCache* previous_;
  // Positions in previous_->objects by path; a list, because a path may occur there more than
  // once.
  std::unordered_map<std::string, std::vector<size_t>> kept_;
  // Paths removed or replaced. finish() leaves out their old objects and their old reasons alike.
  std::unordered_set<std::string> forgotten_;
  std::vector<CalendarCachedObject> fresh_;
  // Position in fresh_ of the current object for a path; positions that have been superseded are
  // in dropped_.
  std::unordered_map<std::string, size_t> freshAt_;
  std::unordered_set<size_t> dropped_;
  std::map<std::string, std::string> reasons_;
  // Paths that were answered, readable or not. A path refused for lack of room is missing here,
  // which is how the callers find it.
  std::unordered_set<std::string> filed_;
  int64_t bytes_ = 0;
  bool full_ = false;
};

std::string leftOutText(size_t count) {
  // The plural endings follow the count: "1 objet laissé de côté", but "3 objets laissés de côté".
  return "calendrier au-delà de " + std::to_string(CalendarFeed::maximumCollectionBytes) + " octets, " +
         std::to_string(count) + " objet" + (count > 1 ? "s" : "") + " laissé" + (count > 1 ? "s" : "") + " de côté";
}

}  // namespace

void CalendarFeed::appendLinesOfAKind(std::vector<std::string>& anomalies, std::vector<std::string> lines,
                                      const std::string& prefix) {
  // With a limit of 3, five lines would give three of them and then "… et 2 autres", so one faulty
  // collection cannot flood the report.
  const size_t listed = std::min(lines.size(), listedLinesOfAKind);
  for (size_t i = 0; i < listed; ++i) anomalies.push_back(std::move(lines[i]));
  if (lines.size() > listed) anomalies.push_back(prefix + "… et " + std::to_string(lines.size() - listed) + " autres");
}

std::variant<CalendarCachedObject, std::string> CalendarFeed::accept(CalDAVObjectRecord record) {
  if (!record.data) return std::string("objet sans contenu");
  // Checked before parsing, so an oversized text costs no parsing work.
  if (static_cast<int64_t>(record.data->size()) > ICalendar::maximumBytes) {
    return "objet de " + std::to_string(record.data->size()) + " octets, au-delà de la limite";
  }
  try {
    const auto objects = CalendarObject::objects(ICalendar::parse(*record.data));
    if (objects.empty()) return std::string("ni événement ni tâche");
    // One unreadable date refuses the whole text, since its objects are cached and written back
    // together as one document.
    for (const auto& object : objects) object.validate();
  } catch (const ICalendarError& error) {
    if (error.errorCase() == ICalendarError::Case::unresolvedTimeZone) return "fuseau inconnu : " + error.text();
    return "objet illisible : " + calendarPlainDescription(error);
  }
  return CalendarCachedObject{std::move(record.path), std::move(record.etag), std::move(*record.data)};
}

// Hands over the records that already have their text, then fetches the others in batches. A false
// answer from take ends the work, including further requests. Objects that cannot be obtained are
// passed over without a message here; the callers find them by asking which paths were filed.
void CalendarFeed::bodies(std::vector<CalDAVObjectRecord> records, const CalDAVCollection& collection,
                          Outcome& outcome, const std::function<bool(CalDAVObjectRecord&&)>& take) const {
  bool goesOn = true;
  // Stores the answer as well as returning it, so the loops below stop at the first refusal.
  const auto hand = [&](CalDAVObjectRecord&& record) { return goesOn = take(std::move(record)); };
  std::vector<CalDAVObjectRecord> missing;
  for (auto& record : records) {
    if (!record.data) {
      missing.push_back(std::move(record));
    } else if (!hand(std::move(record))) {
      return;
    }
  }
  records = {};
  auto oneByOne = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end && goesOn; ++i) {
      checkCancellation();
      const auto request = requests_.get(missing[i].path);
      if (!request) continue;
      HTTPResponse response = send(*request, outcome);
      // One failed object does not end the refresh; its path stays unfiled and the caller reports
      // it.
      if (!response.isSuccess()) continue;
      const auto etag = response.header("ETag");
      // The ETag sent with the body describes that body, so it is preferred to the one from the
      // listing, which may be older.
      hand({missing[i].path, etag ? std::optional(WebDAVMultistatusParser::normalizeETag(*etag)) : missing[i].etag,
            std::move(response.body)});
    }
  };
  // With a batch of 50, 120 missing objects would be asked for as 0 to 49, 50 to 99 and 100 to
  // 119.
  for (size_t begin = 0; begin < missing.size() && goesOn; begin += multigetBatch) {
    checkCancellation();
    const size_t end = std::min(missing.size(), begin + multigetBatch);
    std::vector<std::string> paths;
    for (size_t i = begin; i < end; ++i) paths.push_back(missing[i].path);
    const auto request = requests_.multiget(collection.path, paths);
    if (!request) {
      oneByOne(begin, end);
      continue;
    }
    // Stays empty when the server does not support the report or its XML does not parse; both lead
    // to single GETs for this batch, and the next batch tries multiget again.
    std::optional<std::vector<CalDAVObjectRecord>> answered;
    {
      // The answer is let go before its objects are judged, so one batch is held at a time.
      const HTTPResponse response = send(*request, outcome);
      if (!CalDAVRequests::indicatesUnsupportedReport(response.status)) {
        // Other failures end the collection. Nothing has been moved out of the previous record
        // yet, so refresh() can still return it.
        if (!response.isSuccess()) throw SyncError::from(response.status, "lecture d'objets du calendrier");
        try {
          answered = CalDAVResponses::objects(response.body);
        } catch (const XMLParseError&) {
        }
      }
    }
    if (!answered) {
      oneByOne(begin, end);
      continue;
    }
    for (auto& record : *answered) {
      // An entry without a text is skipped and stays unfiled. The break leaves this batch, and
      // goesOn then ends the outer loop.
      if (record.data && !hand(std::move(record))) break;
    }
  }
}

// Asks for what changed since a token and applies it to the previous record. An empty result means
// that the delta is not available and a full listing is needed; it is returned before the previous
// record is touched.
std::optional<CalendarCollectionCache> CalendarFeed::changes(const CalDAVCollection& collection, const std::string& since,
                                                             CalendarCollectionCache* previous,
                                                             Outcome& outcome) const {
  const auto request = requests_.syncCollection(collection.path, since);
  if (!request) return std::nullopt;
  CalDAVResponses::Changes delta;
  {
    const HTTPResponse response = send(*request, outcome);
    // 404, 409 and 410 are how servers say a token is no longer valid, as 403 is meant to: all
    // of them call for a full listing, not for an anomaly.
    if (CalDAVRequests::indicatesUnsupportedReport(response.status) || response.status == 404 ||
        response.status == 409 || response.status == 410) {
      return std::nullopt;
    }
    if (!response.isSuccess()) throw SyncError::from(response.status, "changements du calendrier");
    delta = CalDAVResponses::changes(response.body);
  }
  if (delta.changed.size() > maximumObjects) throw tooManyObjects(collection);
  reportRefusedHrefs(collection, delta.refused, outcome);
  Filing filing(previous);
  // Removals go first, so a path listed both as removed and as changed ends up with its new text.
  for (const auto& path : delta.removed) filing.forget(path);
  std::vector<std::string> changed;
  // The paths are noted now because bodies() takes the records over.
  for (const auto& record : delta.changed) changed.push_back(record.path);
  bodies(std::move(delta.changed), collection, outcome,
         [&](CalDAVObjectRecord&& record) { return filing.take(std::move(record)); });
  std::vector<std::string> lost;
  size_t leftOut = 0;
  for (const auto& path : changed) {
    if (filing.filed(path)) continue;
    // Once the bound has been hit, unfiled paths are counted and not named, as most of them were
    // probably never asked for.
    if (filing.isFull()) {
      ++leftOut;
    } else {
      lost.push_back(anomalyLine(collection, "objet modifié non reçu : " + path));
    }
  }
  CalendarCollectionCache record = filing.finish(collection);
  if (!lost.empty() || leftOut > 0) {
    // The change is not lost: the old token makes the next refresh report it again.
    record.collection.syncToken = previous ? previous->collection.syncToken : std::nullopt;
    appendLinesOfAKind(outcome.anomalies, std::move(lost), anomalyPrefix(collection));
    if (leftOut > 0) outcome.anomalies.push_back(anomalyLine(collection, leftOutText(leftOut)));
  } else if (delta.syncToken) {
    // The token that came with the delta matches the state just applied, so it replaces the one
    // finish() took from the collection.
    record.collection.syncToken = delta.syncToken;
  }
  return record;
}

// Builds the record anew from a listing. Objects of the previous record that are not listed drop
// out; the previous record serves only to fill in for listed objects that could not be fetched.
CalendarCollectionCache CalendarFeed::full(const CalDAVCollection& collection, Date windowStart, Date windowEnd,
                                           CalendarCollectionCache* previous, Outcome& outcome) const {
  std::vector<CalDAVObjectRecord> records;
  std::vector<std::string> refused;
  // Events and to-dos are queried separately, and a type the collection does not accept is
  // skipped.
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
      // The PROPFIND listing is not limited to one component type, so it replaces what an earlier
      // query gathered, and the loop ends after it.
      refused.clear();
      records = CalDAVResponses::objects(listed.body, &refused);
      if (records.size() > maximumObjects) throw tooManyObjects(collection);
      break;
    }
    if (!response.isSuccess()) throw SyncError::from(response.status, "lecture du calendrier");
    for (auto& record : CalDAVResponses::objects(response.body, &refused)) records.push_back(std::move(record));
    // Tested after each query, so the limit applies to events and to-dos together and is reached
    // before any missing body is fetched.
    if (records.size() > maximumObjects) throw tooManyObjects(collection);
  }
  reportRefusedHrefs(collection, refused, outcome);
  std::vector<std::string> listed;
  for (const auto& record : records) listed.push_back(record.path);
  // Without a previous record the byte count starts at zero and covers only what this listing
  // brings.
  Filing filing(nullptr);
  bodies(std::move(records), collection, outcome,
         [&](CalDAVObjectRecord&& record) { return filing.take(std::move(record)); });
  CalendarCollectionCache record = filing.finish(collection);
  // Points into the previous record, whose list keeps its size here; single objects are moved out,
  // but none is erased.
  std::unordered_map<std::string, std::vector<CalendarCachedObject*>> cached;
  if (previous) {
    for (auto& object : previous->objects) cached[object.path].push_back(&object);
  }
  std::vector<std::string> lost;
  size_t leftOut = 0;
  for (const auto& path : listed) {
    if (filing.filed(path)) continue;
    // Comes before the cached copies are tried: when there is no more room, adding old copies
    // would pass the bound.
    if (filing.isFull()) {
      ++leftOut;
      continue;
    }
    // Listed but not fetched: the cached copy stays rather than the object vanishing unseen.
    if (const auto found = cached.find(path); found != cached.end()) {
      for (auto* object : found->second) record.objects.push_back(std::move(*object));
      // A path can be listed twice, once for each query; without this the second round would add
      // an object already moved out.
      cached.erase(found);
    }
    lost.push_back(anomalyLine(collection, "objet non reçu : " + path));
  }
  appendLinesOfAKind(outcome.anomalies, std::move(lost), anomalyPrefix(collection));
  if (leftOut > 0) outcome.anomalies.push_back(anomalyLine(collection, leftOutText(leftOut)));
  return record;
}

// Takes the cache by value because its records are used up as they move into the result, which
// follows the order of the collections. Cached collections that are no longer listed are not
// carried over.
std::vector<CalendarCollectionCache> CalendarFeed::refresh(const std::vector<CalDAVCollection>& collections,
                                                           CalendarCache cached, Date windowStart, Date windowEnd,
                                                           bool forceFull, Outcome& outcome) const {
  std::vector<CalendarCollectionCache> result;
  for (const auto& collection : collections) {
    checkCancellation();
    CalendarCollectionCache* previous = nullptr;
    for (auto& candidate : cached.collections) {
      if (candidate.collection.path == collection.path) {
        previous = &candidate;
        break;
      }
    }
    // The previous record moves into the result; a collection listed twice works on a copy.
    CalendarCollectionCache copy;
    // The first pass would leave the cached objects moved out, and the second would then find
    // empty ones.
    if (previous && std::count_if(collections.begin(), collections.end(),
                                  [&](const CalDAVCollection& c) { return c.path == collection.path; }) > 1) {
      copy = *previous;
      previous = &copy;
    }
    try {
      std::optional<CalendarCollectionCache> record;
      // A delta needs a stored token to start from and a collection that still announces one;
      // forceFull skips it.
      if (!forceFull && previous && previous->collection.syncToken && collection.syncToken) {
        record = changes(collection, *previous->collection.syncToken, previous, outcome);
      }
      if (!record) record = full(collection, windowStart, windowEnd, previous, outcome);
      result.push_back(std::move(*record));
    } catch (const SyncError& error) {
      outcome.anomalies.push_back(anomalyPrefix(collection) + calendarPlainDescription(error));
      if (previous) result.push_back(std::move(*previous));
    }
  }
  return result;
}

}  // namespace quorvane
