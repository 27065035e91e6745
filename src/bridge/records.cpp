/*
 * Decodes the bridge's requests and encodes its replies, with two routes for the latter. Single
 * records become JSON trees through their encode methods, while the rows of a listing go field by
 * field into a stream writer through ItemRow::write. Reply::write picks the route: a reply without
 * a listing leaves as one piece, and a listing is streamed first, followed by the members left in
 * the tree. Reply::encode runs the same path and joins the pieces into one string.
 */
#include "bridge/records.h"

namespace quorvane {
namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null.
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

// Members other than the action stay unset when absent, so a handler can tell a request without
// `tags` from one that sends an empty list.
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

// Names the same members as ItemRow::write: a member added to one has to be added to the other, or
// an item alone and the same item in a listing would differ.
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

// The order of the calls is the order of the bytes, and each key must be followed at once by its
// value.
void ItemRow::write(json::StreamWriter& writer) const {
  writer.beginObject();
  writer.key("id");
  writer.string(id);
  if (entryID) {
    writer.key("entryID");
    writer.string(entryID->upperString());
  }
  writer.key("group");
  writer.string(group);
  writer.key("title");
  writer.string(title);
  writer.key("tags");
  writer.beginArray();
  // The callback writes the elements only, as the brackets around them are written here.
  tags(writer);
  writer.endArray();
  writer.key("collections");
  writer.beginArray();
  collections(writer);
  writer.endArray();
  writer.key("date");
  writer.value(json::dateValue(date));
  writer.key("deleted");
  writer.value(deleted);
  if (audio) {
    writer.key("audio");
    writer.string(*audio);
  }
  writer.key("conflict");
  writer.value(conflict);
  writer.key("search");
  writer.string(search);
  writer.key("photo");
  writer.value(photo);
  writer.key("preview");
  writer.string(preview);
  writer.endObject();
}

void Item::write(json::StreamWriter& writer) const {
  // The callbacks refer to the item's own vectors without copying them. That holds because the row
  // is a temporary, gone at the end of the statement below, while the item is still there.
  const auto each = [](const std::vector<std::string>& texts) {
    return [&texts](json::StreamWriter& out) {
      for (const std::string& text : texts) out.string(text);
    };
  };
  // Designated initialisers must follow the order in which ItemRow declares its fields, so a new
  // field belongs at its declared place.
  ItemRow{.id = id,
          .entryID = entryID,
          .group = group,
          .title = title,
          .tags = each(tags),
          .collections = each(collections),
          .date = date,
          .deleted = deleted,
          .audio = audio,
          .conflict = conflict,
          .search = search,
          .photo = photo,
          .preview = preview}
      .write(writer);
}

json::Object Attachment::encode() const {
  json::Object out = json::Object::object();
  out["id"] = json::uuidValue(id);
  out["filename"] = filename;
  return out;
}

// Without items, gives the tree of all the other members, which Reply::write appends after a
// streamed listing.
json::Object Reply::encodeObject(bool withItems) const {
  json::Object out = json::Object::object();
  // Goes by presence, so a listing that found nothing still carries an empty `items` array.
  if (items && withItems) out["items"] = encodeAll(*items);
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

std::string Reply::encode() const {
  std::string out;
  // Each piece has to be copied during the call, because write clears and refills the buffer
  // behind it.
  write([&](std::string_view piece) { out.append(piece); });
  return out;
}

// Hands the sink views that last only for the call. The size is tested between rows, so a piece is
// never cut inside one and may exceed pieceBytes: with 1000 and rows of about 400 bytes, the third
// row brings the buffer to some 1200, which leave as one piece.
void Reply::write(const std::function<void(std::string_view)>& sink, size_t pieceBytes) const {
  // When both are set, `rows` wins below and `items` is not written.
  if (!items && !rows) {
    sink(json::write(encodeObject(), json::Style::compactEscaped));
    return;
  }
  // A listing's items are written one by one: as a tree, tens of thousands of them were most of
  // the request's memory and time.
  // The other members are encoded once beforehand: one that cannot be written fails the reply
  // before it begins.
  const json::Object rest = encodeObject(false);
  json::write(rest, json::Style::compactEscaped);
  std::string out;
  // The extra eighth leaves room for the row that crosses the limit: 65536 reserves 73728. A
  // longer row just makes the string grow.
  out.reserve(pieceBytes + pieceBytes / 8);
  json::StreamWriter writer(json::Style::compactEscaped, out);
  const auto handOn = [&] {
    if (out.size() < pieceBytes) return;
    sink(out);
    out.clear();
  };
  writer.beginObject();
  writer.key("items");
  writer.beginArray();
  if (rows) {
    // The callback must call handOn between its rows; otherwise the whole listing gathers in
    // memory until the last sink call.
    rows(writer, handOn);
  } else {
    for (const Item& each : *items) {
      each.write(writer);
      handOn();
    }
  }
  writer.endArray();
  // `rest` was built without items, so the key written above does not appear twice.
  for (auto member = rest.begin(); member != rest.end(); ++member) {
    writer.key(member.key());
    writer.value(member.value());
  }
  writer.endObject();
  // Hands on what is left below the limit; the closing brackets come after the last handOn, so
  // this piece is never empty, even for a listing without rows.
  sink(out);
}

}  // namespace quorvane
