#include "bridge/records.h"

namespace quorvane {
namespace {

json::Object stringArray(const std::vector<std::string>& values) {
  json::Object array = json::Object::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

template <class T>
json::Object encodeAll(const std::vector<T>& values) {
  json::Object array = json::Object::array();
  for (const auto& value : values) array.push_back(value.encode());
  return array;
}

std::vector<std::string> stringList(const json::Reader& reader) { return reader.array(json::asString); }

}  // namespace

Request Request::decode(std::string_view bytes) {
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  Request request;
  request.action = reader.member("action").string();
  request.id = reader.optional("id", json::asString);
  request.text = reader.optional("text", json::asString);
  request.title = reader.optional("title", json::asString);
  request.tags = reader.optional("tags", stringList);
  request.collections = reader.optional("collections", stringList);
  request.path = reader.optional("path", json::asString);
  request.photo = reader.optional("photo", json::asString);
  request.attachmentID = reader.optional("attachmentID", [](const json::Reader& r) { return r.uuid(); });
  request.durationMs = reader.optional("durationMs", [](const json::Reader& r) { return r.int64(); });
  request.kind = reader.optional("kind", json::asString);
  request.trashed = reader.optional("trashed", [](const json::Reader& r) { return r.boolean(); });
  request.parents = reader.optional("parents", stringList);
  request.segments = reader.optional("segments", [](const json::Reader& r) { return r.array(JournalTranscriptSegment::decode); });
  request.audioHash = reader.optional("audioHash", json::asString);
  request.network = reader.optional("network", NetworkRequest::decode);
  return request;
}

json::Object Item::encode() const {
  json::Object out = json::Object::object();
  out["id"] = id;
  if (entryID) out["entryID"] = json::uuidValue(*entryID);
  out["group"] = group;
  out["title"] = title;
  out["tags"] = stringArray(tags);
  out["collections"] = stringArray(collections);
  out["date"] = json::dateValue(date);
  out["deleted"] = deleted;
  if (audio) out["audio"] = *audio;
  out["conflict"] = conflict;
  out["search"] = search;
  out["photo"] = photo;
  out["preview"] = preview;
  return out;
}

json::Object Attachment::encode() const {
  json::Object out = json::Object::object();
  out["id"] = json::uuidValue(id);
  out["filename"] = filename;
  return out;
}

json::Object Reply::encodeObject() const {
  json::Object out = json::Object::object();
  if (items) out["items"] = encodeAll(*items);
  if (item) out["item"] = item->encode();
  if (text) out["text"] = *text;
  if (preview) out["preview"] = *preview;
  if (photos) {
    json::Object array = json::Object::array();
    for (const auto& photo : *photos) array.push_back(json::dataValue(photo));
    out["photos"] = std::move(array);
  }
  if (media) out["media"] = encodeAll(*media);
  if (audio) out["audio"] = *audio;
  if (audioHash) out["audioHash"] = *audioHash;
  if (transcript) {
    out["transcript"] = encodeAll(*transcript);
  }
  if (path) out["path"] = *path;
  if (message) out["message"] = *message;
  if (network) out["network"] = network->encode();
  return out;
}

std::string Reply::encode() const { return json::write(encodeObject(), json::Style::compactEscaped); }

}  // namespace quorvane
