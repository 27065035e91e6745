/*
 * Checks where a revision came from and converts it to and from JSON; decoding does not call
 * validate.
 */
#include "core/journal/open_journal_source.h"

#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_media.h"
#include "core/vault/note_path.h"

namespace quorvane {

void OpenJournalSource::validate() const {
  // An absent path or fingerprint is valid, but a present one must be well formed: an empty
  // fingerprint is refused, since it is not 64 characters long. Empty properties pass.
  if (path && !isNotePath(*path)) throw JournalEntryError::invalidEntry();
  if (properties.size() > maximumPropertiesBytes) throw JournalEntryError::invalidEntry();
  if (fingerprint && !JournalMediaReference::isDigest(*fingerprint)) throw JournalEntryError::invalidEntry();
}

json::Object OpenJournalSource::encode() const {
  json::Object o = json::Object::object();
  if (path) o["path"] = *path;
  o["properties"] = properties;
  if (fingerprint) o["fingerprint"] = *fingerprint;
  return o;
}

OpenJournalSource OpenJournalSource::decode(const json::Reader& reader) {
  OpenJournalSource source;
  source.path = reader.optional("path", json::asString);
  source.properties = reader.member("properties").string();
  source.fingerprint = reader.optional("fingerprint", json::asString);
  return source;
}

}  // namespace quorvane
