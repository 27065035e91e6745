/*
 * Splits an entry into a light header and a description of its media, and turns that snapshot into
 * JSON and back. splitting() takes the full entry and a digest the caller has computed, strips the
 * media by applying an empty payload, and counts them in an inventory. decode() and encode() don't
 * check the rules; validate() does, and it ties the parts together by lending the inventory's
 * audio duration to the header. The payload's bytes are never read here, so a match between digest
 * and payload has to be tested elsewhere.
 */
#include "core/journal/journal_media.h"

#include <cmath>

#include "core/common/uuid.h"
#include "core/journal/journal_attachment.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_media_payload.h"

namespace quorvane {

bool JournalMediaReference::isDigest(std::string_view text) {
  // The length is exact and upper-case digits fail, so a given digest has a single accepted
  // spelling.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void JournalMediaReference::validate() const {
  if (!isDigest(digest)) throw JournalEntryError::invalidEntry();
}

json::Object JournalMediaReference::encode() const {
  json::Object o = json::Object::object();
  o["digest"] = digest;
  return o;
}

JournalMediaReference JournalMediaReference::decode(const json::Reader& reader) {
  return {reader.member("digest").string()};
}

JournalMediaInventory JournalMediaInventory::of(const JournalEntry& entry) {
  JournalMediaInventory inventory;
  // The main photo and the extra ones are stored apart but counted together: a main photo with two
  // extras gives 3. A missing list counts the same as an empty one.
  inventory.photoCount = static_cast<int64_t>(entry.extraPhotos ? entry.extraPhotos->size() : 0) + (entry.photo ? 1 : 0);
  if (entry.attachments) {
    for (const auto& a : *entry.attachments) inventory.attachmentNames.push_back(a.filename);
  }
  inventory.hasHandwriting = entry.handwriting.has_value();
  if (entry.audio) inventory.audioDuration = entry.audio->duration;
  return inventory;
}

void JournalMediaInventory::validate() const {
  if (photoCount < 0 || photoCount > maximumPhotos) throw JournalEntryError::invalidEntry();
  if (attachmentNames.size() > maximumAttachmentNames) throw JournalEntryError::invalidEntry();
  // The duration is tested only when present. Zero is refused, so an entry without audio has to
  // leave the field absent.
  if (audioDuration && !(std::isfinite(*audioDuration) && *audioDuration > 0 && *audioDuration <= 1200)) {
    throw JournalEntryError::invalidEntry();
  }
  if (photoCount == 0 && attachmentNames.empty() && !hasHandwriting && !audioDuration) {
    throw JournalEntryError::invalidEntry();
  }
  // A temporary attachment lends its file name rule, so names in the inventory and in real
  // attachments follow the same one. Its id and data are mere fillers.
  for (const std::string& name : attachmentNames) JournalAttachment{Uuid(), name, {}}.validate();
}

json::Object JournalMediaInventory::encode() const {
  json::Object o = json::Object::object();
  o["photoCount"] = photoCount;
  // The list is written even when empty, because decode() reads this key with member(), not
  // optional(). Only the audio duration may be left out.
  o["attachmentNames"] = json::Object::array();
  for (const auto& name : attachmentNames) o["attachmentNames"].push_back(name);
  o["hasHandwriting"] = hasHandwriting;
  if (audioDuration) o["audioDuration"] = *audioDuration;
  return o;
}

JournalMediaInventory JournalMediaInventory::decode(const json::Reader& reader) {
  JournalMediaInventory inventory;
  inventory.photoCount = reader.member("photoCount").int64();
  inventory.attachmentNames = reader.member("attachmentNames").array(json::asString);
  inventory.hasHandwriting = reader.member("hasHandwriting").boolean();
  inventory.audioDuration = reader.optional("audioDuration", [](const json::Reader& r) { return r.number(); });
  return inventory;
}

JournalMediaSnapshot JournalMediaSnapshot::splitting(const JournalEntry& entry, std::string payloadDigest) {
  // The inventory is taken from the full entry, since the header beside it no longer has any media
  // to count.
  return {currentSchemaVersion, JournalMediaPayload::empty.applying(entry), {std::move(payloadDigest)},
          JournalMediaInventory::of(entry)};
}

void JournalMediaSnapshot::validate() const {
  if (schemaVersion != currentSchemaVersion) throw JournalEntryError::invalidEntry();
  if (header.hasMedia()) throw JournalEntryError::invalidEntry();
  media.validate();
  inventory.validate();
  // This comes last because it uses the audio duration that the inventory check has just accepted.
  // The header has no audio of its own by now, so a transcript can only be measured against that
  // value.
  header.validate(true, inventory.audioDuration);
}

std::string JournalMediaSnapshot::encode() const {
  // The try block covers building the objects as well as writing them, so an encoding error from
  // either step becomes an entry error.
  try {
    json::Object o = json::Object::object();
    o["schemaVersion"] = schemaVersion;
    o["header"] = header.jsonObject();
    o["media"] = media.encode();
    o["inventory"] = inventory.encode();
    return json::write(o, json::Style::prettySorted);
  } catch (const json::EncodingError&) {
    throw JournalEntryError::invalidEntry();
  }
}

JournalMediaSnapshot JournalMediaSnapshot::decode(std::string_view bytes) {
  // The size is tested before parsing, so an oversized text costs no parse.
  if (static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) throw JournalEntryError::tooLarge();
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  // Braced initialisers run in order, so a bad version field is reported before a bad header. A
  // well-formed but different version number passes here and is refused by validate().
  return {reader.member("schemaVersion").int64(), JournalEntry::fromJSON(reader.member("header")),
          JournalMediaReference::decode(reader.member("media")),
          JournalMediaInventory::decode(reader.member("inventory"))};
}

}  // namespace quorvane
