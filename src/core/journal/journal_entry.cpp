/*
 * Builds a revision, writes it as JSON bytes and reads it back, with validation in both
 * directions. encode validates, builds the object tree and then serialises it; decode checks the
 * size, lets the parser sort the members into EntryFields, converts them one by one and validates
 * last. fromJSON reads the same members from a parsed tree but leaves validation to its caller. A
 * new member therefore has to be added to jsonObject, fromJSON, the slot table and decode
 * together, or the two readers drift apart.
 */
#include "core/journal/journal_entry.h"

#include "core/common/json_events.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

JournalEntry::JournalEntry(Uuid id, Date createdAt, std::string text, Content content, Bookkeeping bookkeeping)
    : JournalContent(std::move(content)),
      id(id),
      createdAt(createdAt),
      text(std::move(text)),
      updatedAt(bookkeeping.updatedAt),
      supersedes(std::move(bookkeeping.supersedes)),
      deletedAt(bookkeeping.deletedAt) {
  // Has to come before the version is chosen: an empty knowledge block still present would give
  // version 3, which validate refuses unless the block has content.
  dropEmptyParts();
  // Knowledge outranks supersedes, so an entry with both gets 3. The second test asks whether the
  // list is present, not whether it has names: an empty one gives 2, and validate then refuses the
  // entry.
  schemaVersion = knowledge ? 3 : supersedes ? 2 : 1;
}

// Absent parts leave no key at all, not a null. The order of the assignments does not affect a
// revision's bytes, because encode writes the keys sorted.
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

// Takes the fields as they stand in the JSON: schemaVersion is read, not derived, and
// dropEmptyParts is not run, so an empty attachments list stays present here although the
// constructor would drop it.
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
  // Comes first so that a refused entry costs no serialising, and so that its validation error
  // wins over a size error.
  entry.validate();
  std::string bytes;
  try {
    bytes = json::write(entry.jsonObject(), json::Style::prettySorted);
  } catch (const json::EncodingError&) {
    // Validation accepts any finite date, but a revision holds whole-second ISO 8601 text of
    // the years 0001 to 9999: writing anything else would leave a file no reader accepts.
    throw JournalEntryError::invalidEntry();
  }
  // The finished text is measured because Base64 turns three bytes into four characters. Five
  // photos of 8,388,608 bytes each satisfy validate, yet take 55,924,060 characters and exceed the
  // cap.
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  return bytes;
}

namespace {

// The members of one revision as the parser streams them by. The blocks that few revisions carry
// are kept as small trees for their own decoders; the rest, the text above all, go straight to
// their fields.
struct EntryFields final : json::SlotTable {
  // Lists and blocks have a scalar too: it records whether the member was present and of what
  // type, while the contents go to the matching list or tree. Slots hold pointers to these fields,
  // so the table must stay where it is while the parser runs.
  json::Scalar schemaVersion, id, createdAt, text, photo, extraPhotos, handwriting, updatedAt, supersedes, deletedAt;
  std::vector<json::Scalar> extraPhotoList, supersededNames;
  json::Scalar attachments, knowledge, place, document, organization, audio, openSource;
  json::Value attachmentsTree, knowledgeTree, placeTree, documentTree, organizationTree, audioTree, openSourceTree;

  json::Slot slotFor(std::string_view key) override {
    if (key == "schemaVersion") return {.scalar = &schemaVersion};
    if (key == "id") return {.scalar = &id};
    if (key == "createdAt") return {.scalar = &createdAt};
    if (key == "text") return {.scalar = &text};
    if (key == "photo") return {.scalar = &photo};
    if (key == "extraPhotos") return {.scalar = &extraPhotos, .scalars = &extraPhotoList};
    if (key == "attachments") return {.scalar = &attachments, .tree = &attachmentsTree};
    if (key == "knowledge") return {.scalar = &knowledge, .tree = &knowledgeTree};
    if (key == "place") return {.scalar = &place, .tree = &placeTree};
    if (key == "handwriting") return {.scalar = &handwriting};
    if (key == "document") return {.scalar = &document, .tree = &documentTree};
    if (key == "organization") return {.scalar = &organization, .tree = &organizationTree};
    if (key == "audio") return {.scalar = &audio, .tree = &audioTree};
    if (key == "updatedAt") return {.scalar = &updatedAt};
    if (key == "supersedes") return {.scalar = &supersedes, .scalars = &supersededNames};
    if (key == "deletedAt") return {.scalar = &deletedAt};
    if (key == "openSource") return {.scalar = &openSource, .tree = &openSourceTree};
    // An unknown key gets a slot with no destination. fromJSON never asks for such members either,
    // so extra ones reach no field by either route.
    return {};
  }
};

// Runs a block's own decoder over the tree gathered for it, or gives nothing when the member was
// absent. The result type follows the decoder: one that returns T yields an optional T.
template <class Decode>
auto optionalTree(const json::Scalar& present, const json::Value& tree, const char* key, Decode decode)
    -> std::optional<decltype(decode(std::declval<json::Reader>()))> {
  if (!present.isPresent()) return std::nullopt;
  return decode(json::Reader(tree, key));
}

template <class Decode>
auto optionalList(json::Scalar& present, std::vector<json::Scalar>& elements, const std::string& key, Decode decode)
    -> std::optional<std::vector<decltype(decode(std::declval<json::Field>()))>> {
  if (!present.isPresent()) return std::nullopt;
  // Checked before the elements are used: a value of another type, with no elements gathered,
  // would otherwise come out as an empty list.
  json::requireArray(present, key);
  std::vector<decltype(decode(std::declval<json::Field>()))> out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) out.push_back(decode(json::Field(elements[i], json::elementPath(key, i))));
  return out;
}

}  // namespace

JournalEntry JournalEntry::decode(std::string_view bytes) {
  // A size of exactly maximumFileBytes passes here and in encode, so bytes that encode returns are
  // never refused for their size.
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  EntryFields f;
  json::Scalar root;
  // Malformed JSON fails here, before any member is converted. The members are already in f
  // afterwards; only the root's type is still needed, for the check that it is an object.
  root.type = json::parseInto(bytes, f);
  // In the order and with the checks of fromJSON, so that a revision with several faults reports
  // the same one.
  json::requireObject(root, "");
  const auto data = [](const json::Field& field) { return field.data(); };
  const auto optionalField = [](json::Scalar& value, const char* key) -> std::optional<json::Field> {
    if (!value.isPresent()) return std::nullopt;
    return json::Field(value, key);
  };
  JournalEntry e;
  // These four members are required; the others go through the optional helpers and stay absent
  // when the revision lacks them.
  e.schemaVersion = json::member(f.schemaVersion, "", "schemaVersion").int64();
  e.id = json::member(f.id, "", "id").uuid();
  e.createdAt = json::member(f.createdAt, "", "createdAt").date();
  e.text = json::member(f.text, "", "text").string();
  if (auto photo = optionalField(f.photo, "photo")) e.photo = photo->data();
  e.extraPhotos = optionalList(f.extraPhotos, f.extraPhotoList, "extraPhotos", data);
  // Attachments are a list of objects, so they arrive as a tree; optionalList handles lists of
  // plain values only.
  e.attachments = optionalTree(f.attachments, f.attachmentsTree, "attachments",
                               [](const json::Reader& r) { return r.array(JournalAttachment::decode); });
  e.knowledge = optionalTree(f.knowledge, f.knowledgeTree, "knowledge", JournalKnowledge::decode);
  e.place = optionalTree(f.place, f.placeTree, "place", JournalPlace::decode);
  if (auto handwriting = optionalField(f.handwriting, "handwriting")) e.handwriting = handwriting->data();
  e.document = optionalTree(f.document, f.documentTree, "document", JournalDocument::decode);
  e.organization = optionalTree(f.organization, f.organizationTree, "organization", JournalOrganization::decode);
  e.audio = optionalTree(f.audio, f.audioTree, "audio", JournalAudio::decode);
  if (auto updatedAt = optionalField(f.updatedAt, "updatedAt")) e.updatedAt = updatedAt->date();
  e.supersedes = optionalList(f.supersedes, f.supersededNames, "supersedes", [](const json::Field& field) { return field.string(); });
  if (auto deletedAt = optionalField(f.deletedAt, "deletedAt")) e.deletedAt = deletedAt->date();
  e.openSource = optionalTree(f.openSource, f.openSourceTree, "openSource", OpenJournalSource::decode);
  // Runs once every field is set, because the rules compare fields with each other, such as
  // schemaVersion with knowledge and superseded names with id. An empty extraPhotos list is
  // refused here, where the constructor would have dropped it.
  e.validate();
  return e;
}

}  // namespace quorvane
