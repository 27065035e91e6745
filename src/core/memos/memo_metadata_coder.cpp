/*
 * Converts memo metadata and the editable fields to JSON text and back. Writing builds a
 * json::Object tree and hands it to json::write with the shared style. Reading metadata has two
 * routes: decodeTree walks a parsed tree, while decode lets the parser fill a MetadataFields table
 * and then checks the collected slots. Both must make the same checks in the same order, so a
 * change to a key or rule in one belongs in the other too. The editable fields are read through a
 * tree and share the marker and location helpers.
 */
#include "core/memos/memo_metadata_coder.h"

#include "core/common/file_system.h"
#include "core/common/json_events.h"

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
  // Checked straight after reading, because a store joins this name to the folder of the metadata
  // file. A name such as "../x" must not get as far as such a path.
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
  // The descriptor has no fields, so an empty object stands for it; the key alone carries the
  // information.
  if (m.capsule) object["capsule"] = json::Object::object();
  object["createdAt"] = json::dateValue(m.createdAt);
  object["durationMs"] = m.durationMs;
  object["id"] = m.id.encode();
  if (m.location) object["location"] = encodeLocation(*m.location);
  // Tests the optional, not the length: an empty list is written as [] and comes back as an empty
  // list, while an absent one leaves no key.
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

// Reads the members in a fixed order and stops at the first that fails. With both "id" and "title"
// missing, for instance, the error concerns "id"; decode keeps to this order so that its errors
// agree.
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

namespace {

// The json::Fields members of MetadataFields point to these lists, and markerKeys goes with the
// marker slot. They hold the names that the functions below look up, so a new nested member needs
// its key here as well as a read in both decoders.
const std::vector<std::string_view> audioKeys{"file", "codec", "sampleRate", "channels", "bitrateBps", "bytes", "sha256"};
const std::vector<std::string_view> originKeys{"deviceId", "appVersion"};
const std::vector<std::string_view> updatedAtKeys{"title", "tags", "note"};
const std::vector<std::string_view> markerKeys{"offsetMs"};
const std::vector<std::string_view> locationKeys{"latitudeE6", "longitudeE6", "accuracyM"};

// The members of one metadata file as the parser streams them by, read afterwards in the order
// and with the checks of decodeTree.
struct MetadataFields final : json::SlotTable {
  // tags and markers stand here as scalars beside their element lists: the scalar records the
  // array value itself, so that a missing key, a wrong type and an empty array can be told apart.
  json::Scalar schemaVersion, id, createdAt, durationMs, title, note, capsule, tags, markers;
  std::vector<json::Scalar> tagList;
  std::vector<json::Fields> markerList;
  json::Fields audio{&audioKeys}, origin{&originKeys}, updatedAt{&updatedAtKeys}, location{&locationKeys};

  // Tells the parser where to put the value of a top-level key. The returned pointers lead into
  // this table, so it has to outlive the parse. A key that matches no name gets an empty slot, and
  // its value is not collected.
  json::Slot slotFor(std::string_view key) override {
    if (key == "schemaVersion") return {.scalar = &schemaVersion};
    if (key == "id") return {.scalar = &id};
    if (key == "createdAt") return {.scalar = &createdAt};
    if (key == "durationMs") return {.scalar = &durationMs};
    if (key == "audio") return {.object = &audio};
    if (key == "title") return {.scalar = &title};
    if (key == "tags") return {.scalar = &tags, .scalars = &tagList};
    if (key == "note") return {.scalar = &note};
    if (key == "capsule") return {.scalar = &capsule};
    if (key == "origin") return {.object = &origin};
    if (key == "updatedAt") return {.object = &updatedAt};
    if (key == "markers") return {.scalar = &markers, .objects = &markerList, .elementKeys = &markerKeys};
    if (key == "location") return {.object = &location};
    return {};
  }
};

// Reader::member on a member read member by member, whose value must then be an object.
std::string objectMember(json::Fields& fields, std::string_view key) {
  // The empty parent path makes the key itself the start of the coding path, as in "audio" and
  // then "audio.file". The presence check comes before the type check, so a missing member is not
  // reported as a wrong type.
  const json::Field self = json::member(fields.self, "", key);
  json::requireObject(fields.self, self.codingPath());
  return self.codingPath();
}

AudioDescriptor audioFromFields(json::Fields& fields) {
  const std::string path = objectMember(fields, "audio");
  AudioDescriptor audio;
  const json::Field file = json::member(fields["file"], path, "file");
  audio.file = file.string();
  if (!isPlainPathComponent(audio.file)) file.corrupted("the audio file name is not a single file name: " + audio.file);
  audio.codec = json::member(fields["codec"], path, "codec").string();
  audio.sampleRate = json::member(fields["sampleRate"], path, "sampleRate").int64();
  audio.channels = json::member(fields["channels"], path, "channels").int64();
  // json::member would demand the key, so the optional bitrate is tested first and its path built
  // by hand.
  if (fields["bitrateBps"].isPresent()) audio.bitrateBps = json::Field(fields["bitrateBps"], path + ".bitrateBps").int64();
  audio.bytes = json::member(fields["bytes"], path, "bytes").int64();
  audio.sha256 = json::member(fields["sha256"], path, "sha256").string();
  return audio;
}

// decode calls this only after seeing that the member is present, so a missing location is not
// handled here; the type check still refuses a value that is not an object.
MemoLocation locationFromFields(json::Fields& fields) {
  json::requireObject(fields.self, "location");
  MemoLocation location;
  location.latitudeE6 = json::member(fields["latitudeE6"], "location", "latitudeE6").int64();
  location.longitudeE6 = json::member(fields["longitudeE6"], "location", "longitudeE6").int64();
  if (fields["accuracyM"].isPresent()) location.accuracyM = json::Field(fields["accuracyM"], "location.accuracyM").int64();
  return location;
}

}  // namespace

MemoMetadata MemoMetadataCoder::decode(std::string_view bytes) {
  MetadataFields f;
  json::Scalar root;
  // The whole input is parsed before any field is examined, so a syntax error near the end is
  // reported ahead of a missing key at the start. The returned type is that of the root value,
  // which the next check needs.
  root.type = json::parseInto(bytes, f);
  json::requireObject(root, "");
  MemoMetadata m;
  m.schemaVersion = json::member(f.schemaVersion, "", "schemaVersion").int64();
  const json::Field id = json::member(f.id, "", "id");
  const std::string idText = id.string();
  // decodeTree leaves this step to MemoID::decode. Here the text is checked separately, so that a
  // malformed identifier is reported under the path of "id" and the optional is dereferenced only
  // when it holds a value.
  auto memoID = MemoID::fromRawValue(idText);
  if (!memoID) id.corrupted("Identifiant ULID invalide : " + idText);
  m.id = *memoID;
  m.createdAt = json::member(f.createdAt, "", "createdAt").date();
  m.durationMs = json::member(f.durationMs, "", "durationMs").int64();
  m.audio = audioFromFields(f.audio);
  m.title = json::member(f.title, "", "title").string();
  // Called for its check alone, with the result dropped: a file without "tags" fails here as a
  // missing member, not at the array check below.
  json::member(f.tags, "", "tags");
  json::requireArray(f.tags, "tags");
  m.tags.reserve(f.tagList.size());
  // The index goes into the path, so a bad third tag is reported as element 2 of "tags".
  for (size_t i = 0; i < f.tagList.size(); ++i) m.tags.push_back(json::Field(f.tagList[i], json::elementPath("tags", i)).string());
  m.note = json::member(f.note, "", "note").string();
  if (f.capsule.isPresent()) m.capsule = CapsuleDescriptor{};
  const std::string origin = objectMember(f.origin, "origin");
  m.origin.deviceId = json::member(f.origin["deviceId"], origin, "deviceId").string();
  m.origin.appVersion = json::member(f.origin["appVersion"], origin, "appVersion").string();
  const std::string updatedAt = objectMember(f.updatedAt, "updatedAt");
  m.updatedAt.title = json::member(f.updatedAt["title"], updatedAt, "title").date();
  m.updatedAt.tags = json::member(f.updatedAt["tags"], updatedAt, "tags").date();
  m.updatedAt.note = json::member(f.updatedAt["note"], updatedAt, "note").date();
  // m.markers stays unset when the key is absent. A present [] runs no loop pass but still assigns
  // the vector, which keeps the two cases distinct; [{"offsetMs": 1500}] gives one marker at 1500.
  if (f.markers.isPresent()) {
    json::requireArray(f.markers, "markers");
    std::vector<Marker> markers;
    markers.reserve(f.markerList.size());
    for (size_t i = 0; i < f.markerList.size(); ++i) {
      const std::string path = json::elementPath("markers", i);
      json::requireObject(f.markerList[i].self, path);
      markers.push_back(Marker{json::member(f.markerList[i]["offsetMs"], path, "offsetMs").int64()});
    }
    m.markers = std::move(markers);
  }
  if (f.location.self.isPresent()) m.location = locationFromFields(f.location);
  return m;
}

// Writes the editable subset alone: no identifier, dates or schema version, so the bytes depend
// only on what a user edits.
std::string MemoMetadataCoder::encode(const MemoFields& fields) {
  json::Object object = json::Object::object();
  if (fields.location) object["location"] = encodeLocation(*fields.location);
  if (fields.markers) object["markers"] = encodeMarkers(*fields.markers);
  object["note"] = fields.note;
  object["tags"] = stringArray(fields.tags);
  object["title"] = fields.title;
  return json::write(object, makeEncoder());
}

// Takes the tree route, with no slot table for these keys. Markers and location go through the
// same decoders as in decodeTree, so both records accept the same forms.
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
