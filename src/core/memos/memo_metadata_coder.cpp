#include "core/memos/memo_metadata_coder.h"

#include "core/common/file_system.h"

namespace quorvane {
namespace {

json::Object stringArray(const std::vector<std::string>& texts) {
  json::Object array = json::Object::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

json::Object encodeAudio(const AudioDescriptor& audio) {
  json::Object object = json::Object::object();
  if (audio.bitrateBps) object["bitrateBps"] = *audio.bitrateBps;
  object["bytes"] = audio.bytes;
  object["channels"] = audio.channels;
  object["codec"] = audio.codec;
  object["file"] = audio.file;
  object["sampleRate"] = audio.sampleRate;
  object["sha256"] = audio.sha256;
  return object;
}

AudioDescriptor decodeAudio(const json::Reader& reader) {
  AudioDescriptor audio;
  const json::Reader file = reader.member("file");
  audio.file = file.string();
  if (!isPlainPathComponent(audio.file)) {
    file.corrupted("the audio file name is not a single file name: " + audio.file);
  }
  audio.codec = reader.member("codec").string();
  audio.sampleRate = reader.member("sampleRate").int64();
  audio.channels = reader.member("channels").int64();
  audio.bitrateBps = reader.optional("bitrateBps", [](const json::Reader& r) { return r.int64(); });
  audio.bytes = reader.member("bytes").int64();
  audio.sha256 = reader.member("sha256").string();
  return audio;
}

}  // namespace

json::Object MemoMetadataCoder::encodeMarkers(const std::vector<Marker>& markers) {
  json::Object array = json::Object::array();
  for (const Marker& marker : markers) array.push_back(json::Object{{"offsetMs", marker.offsetMs}});
  return array;
}

std::vector<Marker> MemoMetadataCoder::decodeMarkers(const json::Reader& reader) {
  return reader.array([](const json::Reader& element) { return Marker{element.member("offsetMs").int64()}; });
}

json::Object MemoMetadataCoder::encodeLocation(const MemoLocation& location) {
  json::Object object = json::Object::object();
  if (location.accuracyM) object["accuracyM"] = *location.accuracyM;
  object["latitudeE6"] = location.latitudeE6;
  object["longitudeE6"] = location.longitudeE6;
  return object;
}

MemoLocation MemoMetadataCoder::decodeLocation(const json::Reader& reader) {
  MemoLocation location;
  location.latitudeE6 = reader.member("latitudeE6").int64();
  location.longitudeE6 = reader.member("longitudeE6").int64();
  location.accuracyM = reader.optional("accuracyM", [](const json::Reader& r) { return r.int64(); });
  return location;
}

json::Object MemoMetadataCoder::encodeTree(const MemoMetadata& m) {
  json::Object object = json::Object::object();
  object["audio"] = encodeAudio(m.audio);
  if (m.capsule) object["capsule"] = json::Object::object();
  object["createdAt"] = json::dateValue(m.createdAt);
  object["durationMs"] = m.durationMs;
  object["id"] = m.id.encode();
  if (m.location) object["location"] = encodeLocation(*m.location);
  if (m.markers) object["markers"] = encodeMarkers(*m.markers);
  object["note"] = m.note;
  object["origin"] = json::Object{{"appVersion", m.origin.appVersion}, {"deviceId", m.origin.deviceId}};
  object["schemaVersion"] = m.schemaVersion;
  object["tags"] = stringArray(m.tags);
  object["title"] = m.title;
  object["updatedAt"] = json::Object{{"note", json::dateValue(m.updatedAt.note)},
                                     {"tags", json::dateValue(m.updatedAt.tags)},
                                     {"title", json::dateValue(m.updatedAt.title)}};
  return object;
}

MemoMetadata MemoMetadataCoder::decodeTree(const json::Reader& reader) {
  reader.requireObject();
  MemoMetadata m;
  m.schemaVersion = reader.member("schemaVersion").int64();
  m.id = MemoID::decode(reader.member("id"));
  m.createdAt = reader.member("createdAt").date();
  m.durationMs = reader.member("durationMs").int64();
  m.audio = decodeAudio(reader.member("audio"));
  m.title = reader.member("title").string();
  m.tags = reader.member("tags").array(json::asString);
  m.note = reader.member("note").string();
  // Whatever another version put there, only presence counts.
  if (reader.optionalMember("capsule")) m.capsule = CapsuleDescriptor{};
  const json::Reader origin = reader.member("origin");
  m.origin.deviceId = origin.member("deviceId").string();
  m.origin.appVersion = origin.member("appVersion").string();
  const json::Reader updatedAt = reader.member("updatedAt");
  m.updatedAt.title = updatedAt.member("title").date();
  m.updatedAt.tags = updatedAt.member("tags").date();
  m.updatedAt.note = updatedAt.member("note").date();
  m.markers = reader.optional("markers", decodeMarkers);
  m.location = reader.optional("location", decodeLocation);
  return m;
}

std::string MemoMetadataCoder::encode(const MemoMetadata& metadata) {
  return json::write(encodeTree(metadata), makeEncoder());
}

MemoMetadata MemoMetadataCoder::decode(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  return decodeTree(json::Reader(tree));
}

std::string MemoMetadataCoder::encode(const MemoFields& fields) {
  json::Object object = json::Object::object();
  if (fields.location) object["location"] = encodeLocation(*fields.location);
  if (fields.markers) object["markers"] = encodeMarkers(*fields.markers);
  object["note"] = fields.note;
  object["tags"] = stringArray(fields.tags);
  object["title"] = fields.title;
  return json::write(object, makeEncoder());
}

MemoFields MemoMetadataCoder::decodeFields(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  const json::Reader reader(tree);
  reader.requireObject();
  MemoFields fields;
  fields.title = reader.member("title").string();
  fields.tags = reader.member("tags").array(json::asString);
  fields.note = reader.member("note").string();
  fields.markers = reader.optional("markers", decodeMarkers);
  fields.location = reader.optional("location", decodeLocation);
  return fields;
}

}  // namespace quorvane
