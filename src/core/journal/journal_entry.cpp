#include "core/journal/journal_entry.h"

#include "core/journal/journal_entry_error.h"

namespace quorvane {

JournalEntry::JournalEntry(Uuid id, Date createdAt, std::string text, Content content)
    : id(id), createdAt(createdAt), text(std::move(text)) {
  const bool hasKnowledge = content.knowledge && !content.knowledge->isEmpty();
  schemaVersion = hasKnowledge ? 3 : content.supersedes ? 2 : 1;
  photo = std::move(content.photo);
  if (content.extraPhotos && !content.extraPhotos->empty()) extraPhotos = std::move(content.extraPhotos);
  if (content.attachments && !content.attachments->empty()) attachments = std::move(content.attachments);
  if (hasKnowledge) knowledge = std::move(content.knowledge);
  place = std::move(content.place);
  handwriting = std::move(content.handwriting);
  audio = std::move(content.audio);
  document = std::move(content.document);
  organization = std::move(content.organization);
  updatedAt = content.updatedAt;
  supersedes = std::move(content.supersedes);
  deletedAt = content.deletedAt;
}

json::Object JournalEntry::jsonObject() const {
  json::Object o = json::Object::object();
  o["schemaVersion"] = schemaVersion;
  o["id"] = json::uuidValue(id);
  o["createdAt"] = json::dateValue(createdAt);
  o["text"] = text;
  if (photo) o["photo"] = json::dataValue(*photo);
  if (extraPhotos) {
    json::Object list = json::Object::array();
    for (const auto& p : *extraPhotos) list.push_back(json::dataValue(p));
    o["extraPhotos"] = std::move(list);
  }
  if (attachments) {
    json::Object list = json::Object::array();
    for (const auto& a : *attachments) list.push_back(a.encode());
    o["attachments"] = std::move(list);
  }
  if (knowledge) o["knowledge"] = knowledge->encode();
  if (place) o["place"] = place->encode();
  if (handwriting) o["handwriting"] = json::dataValue(*handwriting);
  if (document) o["document"] = document->encode();
  if (organization) o["organization"] = organization->encode();
  if (audio) o["audio"] = audio->encode();
  if (updatedAt) o["updatedAt"] = json::dateValue(*updatedAt);
  if (supersedes) {
    json::Object list = json::Object::array();
    for (const auto& name : *supersedes) list.push_back(name);
    o["supersedes"] = std::move(list);
  }
  if (deletedAt) o["deletedAt"] = json::dateValue(*deletedAt);
  if (openSource) o["openSource"] = openSource->encode();
  return o;
}

JournalEntry JournalEntry::fromJSON(const json::Reader& reader) {
  const auto data = [](const json::Reader& r) { return r.data(); };
  const auto date = [](const json::Reader& r) { return r.date(); };
  JournalEntry e;
  e.schemaVersion = reader.member("schemaVersion").int64();
  e.id = reader.member("id").uuid();
  e.createdAt = reader.member("createdAt").date();
  e.text = reader.member("text").string();
  e.photo = reader.optional("photo", data);
  e.extraPhotos = reader.optional("extraPhotos", [&](const json::Reader& r) { return r.array(data); });
  e.attachments = reader.optional("attachments", [](const json::Reader& r) { return r.array(JournalAttachment::decode); });
  e.knowledge = reader.optional("knowledge", JournalKnowledge::decode);
  e.place = reader.optional("place", JournalPlace::decode);
  e.handwriting = reader.optional("handwriting", data);
  e.document = reader.optional("document", JournalDocument::decode);
  e.organization = reader.optional("organization", JournalOrganization::decode);
  e.audio = reader.optional("audio", JournalAudio::decode);
  e.updatedAt = reader.optional("updatedAt", date);
  e.supersedes = reader.optional("supersedes", [](const json::Reader& r) { return r.array(json::asString); });
  e.deletedAt = reader.optional("deletedAt", date);
  e.openSource = reader.optional("openSource", OpenJournalSource::decode);
  return e;
}

std::string JournalEntry::encode(const JournalEntry& entry) {
  entry.validate();
  std::string bytes;
  try {
    bytes = json::write(entry.jsonObject(), json::Style::prettySorted);
  } catch (const json::EncodingError&) {
    // Validation accepts any finite date, but a revision holds whole-second ISO 8601 text of
    // the years 0001 to 9999: writing anything else would leave a file no reader accepts.
    throw JournalEntryError::invalidEntry();
  }
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  return bytes;
}

JournalEntry JournalEntry::decode(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  const json::Value value = json::parse(bytes);
  JournalEntry entry = fromJSON(json::Reader(value));
  entry.validate();
  return entry;
}

}  // namespace quorvane
