/*
 * Answers which discovered calendars an account reads from and writes to, and converts the account
 * to and from JSON. The choices are stored as paths and matched against the discovered collections
 * at each call, so a chosen path that discovery no longer lists selects nothing. The write choice
 * must also pass the filter for writable collections that accept the wanted component.
 */
#include "core/agenda/calendar_account.h"

#include <algorithm>

#include "core/common/url.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

const char* componentName(CalendarObject::Kind kind) { return kind == CalendarObject::Kind::event ? "VEVENT" : "VTODO"; }

}  // namespace

std::vector<CalDAVCollection> CalendarAccount::readCollections() const {
  std::vector<CalDAVCollection> result;
  for (const auto& collection : discovered) {
    // The result follows the order of the discovered list, and a path repeated in readPaths does
    // not repeat its collection.
    if (std::find(readPaths.begin(), readPaths.end(), collection.path) != readPaths.end()) result.push_back(collection);
  }
  return result;
}

std::vector<CalDAVCollection> CalendarAccount::writableCollections(CalendarObject::Kind kind) const {
  std::vector<CalDAVCollection> result;
  for (const auto& collection : discovered) {
    if (collection.isWritable && collection.accepts(componentName(kind))) result.push_back(collection);
  }
  return result;
}

std::optional<CalDAVCollection> CalendarAccount::writeCollection(CalendarObject::Kind kind) const {
  // Tasks and events have separate targets, so one can be set while the other is absent.
  const auto& path = kind == CalendarObject::Kind::task ? taskWritePath : eventWritePath;
  if (!path) return std::nullopt;
  for (auto& collection : writableCollections(kind)) {
    // The loop runs over a temporary list of copies, so moving an element out leaves the
    // discovered list intact.
    if (collection.path == *path) return std::move(collection);
  }
  return std::nullopt;
}

CalDAVEndpoints CalendarAccount::endpoints() const {
  const auto url = Url::parseEncodingInvalidCharacters(server);
  if (!url || url->userInfo()) throw SyncError::invalidServerURL(server);
  return CalDAVEndpoints(server, loginName);
}

// Absent optional values are left out rather than written as null; decode reads those same keys as
// optional, so both must change together.
json::Object CalendarAccount::encode() const {
  json::Object object = json::Object::object();
  json::Object collections = json::Object::array();
  for (const auto& collection : discovered) collections.push_back(collection.encode());
  object["discovered"] = std::move(collections);
  if (eventWritePath) object["eventWritePath"] = *eventWritePath;
  object["id"] = json::uuidValue(id);
  object["label"] = label;
  if (lastFailure) object["lastFailure"] = *lastFailure;
  if (lastSuccessAt) object["lastSuccessAt"] = json::dateValue(*lastSuccessAt);
  object["loginName"] = loginName;
  object["readPaths"] = readPaths;
  object["server"] = server;
  if (taskWritePath) object["taskWritePath"] = *taskWritePath;
  return object;
}

CalendarAccount CalendarAccount::decode(const json::Reader& reader) {
  reader.requireObject();
  CalendarAccount account;
  account.discovered = reader.member("discovered").array(CalDAVCollection::decode);
  account.eventWritePath = reader.optional("eventWritePath", json::asString);
  account.id = reader.member("id").uuid();
  account.label = reader.member("label").string();
  account.lastFailure = reader.optional("lastFailure", json::asString);
  account.lastSuccessAt = reader.optional("lastSuccessAt", [](const json::Reader& r) { return r.date(); });
  account.loginName = reader.member("loginName").string();
  account.readPaths = reader.member("readPaths").array(json::asString);
  account.server = reader.member("server").string();
  account.taskWritePath = reader.optional("taskWritePath", json::asString);
  return account;
}

}  // namespace quorvane
