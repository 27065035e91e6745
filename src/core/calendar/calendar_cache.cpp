/*
 * Reads cached iCalendar bodies into objects, edits one object inside a body, and converts a whole
 * cache to and from JSON. Bodies stay as text and are parsed again at each call, so no parsed form
 * has to be kept in step with them. The JSON is written by two routes, a tree and a stream, which
 * share smallMembers for everything but the collections. A change to the collection entries must
 * be made in both routes and in decode, or a cache no longer reads back as it was written.
 */
#include "core/calendar/calendar_cache.h"

#include "core/calendar/icalendar.h"
#include "core/common/base64.h"

namespace quorvane {

std::vector<CalendarObject> CalendarCachedObject::objects() const {
  try {
    // Only ICalendarError is turned into an empty list, so one unreadable body does not stop
    // records() from listing the others; any other exception passes through.
    return CalendarObject::objects(ICalendar::parse(icalendar));
  } catch (const ICalendarError&) {
    return {};
  }
}

std::optional<std::string> CalendarCachedObject::rewritten(const std::string& uid,
                                                          const std::optional<ICalendarDate>& recurrenceID,
                                                          const CalendarObject::Draft& draft,
                                                          const std::string& productIdentifier, Date now) const {
  // Parsed outside any try, unlike in objects(): an edit to a body that does not read has to fail
  // rather than look like an edit without effect.
  const ICalendarComponent document = ICalendar::parse(icalendar);
  for (auto object : CalendarObject::objects(document)) {
    const auto objectUID = object.uid();
    // Both keys are needed because a recurring event and its modified occurrences share one UID.
    // An empty recurrenceID matches only an object that has none, which is the series itself or a
    // single event.
    if (!objectUID || *objectUID != uid || object.recurrenceID() != recurrenceID) continue;
    if (!object.apply(draft, now, false)) return std::nullopt;
    // The parsed document is passed along so that the edited object is written back among the
    // other contents of the body.
    return ICalendar::data(object.document(productIdentifier, &document));
  }
  // A missing object throws, while a draft without effect returns nothing, so the caller can tell
  // the two apart.
  throw ICalendarError::malformed("objet " + uid + " absent de " + path);
}

std::vector<std::pair<std::string, CalendarObject>> CalendarCache::records() const {
  std::vector<std::pair<std::string, CalendarObject>> result;
  for (const auto& collection : collections) {
    for (const auto& cached : collection.objects) {
      // The path is repeated for each object: a body that yields three objects gives three pairs
      // with the same path.
      for (auto& object : cached.objects()) result.emplace_back(cached.path, std::move(object));
    }
  }
  return result;
}

namespace {

// Every member but `collections`, in key order: all of them sort after it but `accountID`.
json::Object smallMembers(const CalendarCache& cache) {
  json::Object object = json::Object::object();
  object["accountID"] = json::uuidValue(cache.accountID);
  // Unset optional members are left out rather than written as null, and decode reads them as
  // optional.
  if (cache.eventWindow) {
    json::Object window = json::Object::object();
    window["duration"] = cache.eventWindow->duration;
    window["start"] = json::dateValue(cache.eventWindow->start);
    object["eventWindow"] = std::move(window);
  }
  if (cache.refreshedAt) object["refreshedAt"] = json::dateValue(*cache.refreshedAt);
  object["schemaVersion"] = cache.schemaVersion;
  if (cache.windowZone) object["windowZone"] = *cache.windowZone;
  return object;
}

}  // namespace

json::Object CalendarCache::encode() const {
  json::Object object = smallMembers(*this);
  json::Object list = json::Object::array();
  for (const auto& collection : collections) {
    json::Object entry = json::Object::object();
    entry["collection"] = collection.collection.encode();
    json::Object objects = json::Object::array();
    for (const auto& cached : collection.objects) {
      json::Object item = json::Object::object();
      item["path"] = cached.path;
      if (cached.etag) item["etag"] = *cached.etag;
      // The body goes through Base64, so its exact bytes, line endings included, survive the trip
      // through JSON.
      item["icalendar"] = json::dataValue(cached.icalendar);
      objects.push_back(std::move(item));
    }
    entry["objects"] = std::move(objects);
    json::Object unreadable = json::Object::object();
    for (const auto& [path, reason] : collection.unreadable) unreadable[path] = reason;
    entry["unreadable"] = std::move(unreadable);
    list.push_back(std::move(entry));
  }
  object["collections"] = std::move(list);
  return object;
}

std::string CalendarCache::encodedFile() const {
  std::string out;
  json::StreamWriter writer(json::Style::compactSorted, out);
  const json::Object small = smallMembers(*this);
  // The stream takes keys in the order they are given, so this code has to issue them sorted at
  // each level: "etag", "icalendar", "path" within an object, and "collection", "objects",
  // "unreadable" within a collection. A new member must be placed by its name.
  writer.beginObject();
  writer.key("accountID");
  writer.value(small["accountID"]);
  writer.key("collections");
  writer.beginArray();
  for (const auto& collection : collections) {
    writer.beginObject();
    writer.key("collection");
    writer.value(collection.collection.encode());
    writer.key("objects");
    writer.beginArray();
    for (const auto& cached : collection.objects) {
      writer.beginObject();
      if (cached.etag) {
        writer.key("etag");
        writer.string(*cached.etag);
      }
      writer.key("icalendar");
      writer.string(base64Encode(cached.icalendar));
      writer.key("path");
      writer.string(cached.path);
      writer.endObject();
    }
    writer.endArray();
    writer.key("unreadable");
    writer.beginObject();
    // The map iterates in key order, which keeps the paths sorted without further work.
    for (const auto& [path, reason] : collection.unreadable) {
      writer.key(path);
      writer.string(reason);
    }
    writer.endObject();
    writer.endObject();
  }
  writer.endArray();
  for (const auto& [key, value] : small.items()) {
    // Already written ahead of the collections; writing it again would repeat the key in the file.
    if (key == "accountID") continue;
    writer.key(key);
    writer.value(value);
  }
  writer.endObject();
  return out;
}

CalendarCache CalendarCache::decode(const json::Reader& reader) {
  reader.requireObject();
  CalendarCache cache;
  // The version is kept as read and is not compared with currentSchemaVersion here.
  cache.schemaVersion = reader.member("schemaVersion").int64();
  cache.accountID = reader.member("accountID").uuid();
  for (const auto& entry : reader.member("collections").elements()) {
    entry.requireObject();
    CalendarCollectionCache collection;
    collection.collection = CalDAVCollection::decode(entry.member("collection"));
    for (const auto& item : entry.member("objects").elements()) {
      item.requireObject();
      // Values are given in the order CalendarCachedObject declares its fields; path and icalendar
      // are both strings, so swapping them would still compile.
      collection.objects.push_back(CalendarCachedObject{item.member("path").string(), item.optional("etag", json::asString),
                                                        item.member("icalendar").data()});
    }
    const auto unreadable = entry.member("unreadable");
    unreadable.requireObject();
    for (const auto& [path, reason] : unreadable.value().items()) {
      // The path is added to the coding path so that an error about a reason that is not a string
      // names its entry.
      collection.unreadable[path] = json::Reader(reason, unreadable.codingPath() + "." + path).string();
    }
    cache.collections.push_back(std::move(collection));
  }
  cache.refreshedAt = reader.optional("refreshedAt", [](const json::Reader& r) { return r.date(); });
  if (const auto window = reader.optionalMember("eventWindow")) {
    window->requireObject();
    // A window that is present is read with both its start and its duration; an absent one leaves
    // eventWindow empty.
    cache.eventWindow = CalendarEventWindow{window->member("start").date(), window->member("duration").number()};
  }
  cache.windowZone = reader.optional("windowZone", json::asString);
  return cache;
}

}  // namespace quorvane
