/*
 * Answers which components a calendar collection takes and converts it to and from JSON. The keys
 * written by encode() are those decode() reads, so both must change together.
 */
#include "core/calendar/caldav_records.h"

#include "core/common/text_pieces.h"

namespace quorvane {

bool CalDAVCollection::accepts(std::string_view component) const {
  if (components.empty()) return true;
  std::string upper(component);
  for (auto& c : upper) {
    // Folds ASCII letters only, whatever the locale: "vtodo" is looked up as "VTODO".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return components.contains(upper);
}

json::Object CalDAVCollection::encode() const {
  json::Object object = json::Object::object();
  object["path"] = path;
  if (displayName) object["displayName"] = *displayName;
  if (color) object["color"] = *color;
  // Created before the loop so that an empty set is still written as an array, because decode()
  // requires the member.
  object["components"] = json::Object::array();
  for (const auto& component : components) object["components"].push_back(component);
  object["isWritable"] = isWritable;
  if (syncToken) object["syncToken"] = *syncToken;
  if (tag) object["tag"] = *tag;
  return object;
}

CalDAVCollection CalDAVCollection::decode(const json::Reader& reader) {
  reader.requireObject();
  CalDAVCollection collection;
  collection.path = reader.member("path").string();
  collection.displayName = reader.optional("displayName", json::asString);
  collection.color = reader.optional("color", json::asString);
  // Names are taken as read, without upper-casing, and repeated ones merge in the set.
  for (const auto& element : reader.member("components").elements()) collection.components.insert(element.string());
  collection.isWritable = reader.member("isWritable").boolean();
  collection.syncToken = reader.optional("syncToken", json::asString);
  collection.tag = reader.optional("tag", json::asString);
  return collection;
}

}  // namespace quorvane
