/*
 * Turns an entry's place in the journal or page tree into a storage path and into JSON, and reads
 * it back. The two kind functions must mirror each other, since encode writes through one and
 * decode reads through the other. Neither decode nor directory checks the folder chain: that is
 * left to validate, which is handed the entry's id because the document does not hold it.
 */
#include "core/journal/journal_document.h"

#include <algorithm>

#include "core/journal/journal_entry_error.h"

namespace quorvane {

std::optional<JournalDocument::Kind> JournalDocument::kindFromRawValue(std::string_view text) {
  if (text == "journal") return Kind::journal;
  if (text == "page") return Kind::page;
  if (text == "folder") return Kind::folder;
  return std::nullopt;
}

const char* JournalDocument::rawValue(Kind kind) {
  switch (kind) {
    case Kind::journal: return "journal";
    case Kind::page: return "page";
    case Kind::folder: return "folder";
  }
  return "journal";
}

void JournalDocument::validate(const Uuid& id) const {
  if (folders.size() > maximumFolders) throw JournalEntryError::invalidEntry();
  for (size_t i = 0; i < folders.size(); ++i) {
    // Each folder is compared only with those after it, so a pair is met once: 66 comparisons at
    // most for 12 folders.
    if (std::find(folders.begin() + static_cast<std::ptrdiff_t>(i) + 1, folders.end(), folders[i]) != folders.end()) {
      throw JournalEntryError::invalidEntry();
    }
  }
  if (std::find(folders.begin(), folders.end(), id) != folders.end()) throw JournalEntryError::invalidEntry();
  if (kind == Kind::journal && !folders.empty()) throw JournalEntryError::invalidEntry();
}

std::string JournalDocument::directory(const Uuid& id) const {
  // Pages and folders share one root. The deepest valid path has the root, 12 folders and the
  // entry, 14 components, which is exactly what JournalEntryFile accepts.
  std::string path = kind == Kind::journal ? "journal" : "pages";
  for (const Uuid& folder : folders) path += "/" + folder.lowerString();
  path += "/" + id.lowerString();
  return path;
}

json::Object JournalDocument::encode() const {
  json::Object o = json::Object::object();
  o["kind"] = rawValue(kind);
  json::Object list = json::Object::array();
  for (const Uuid& folder : folders) list.push_back(json::uuidValue(folder));
  o["folders"] = std::move(list);
  if (position) o["position"] = *position;
  return o;
}

JournalDocument JournalDocument::decode(const json::Reader& reader) {
  JournalDocument document;
  const json::Reader kind = reader.member("kind");
  auto parsed = kindFromRawValue(kind.string());
  // The dereference below relies on this call not returning.
  if (!parsed) kind.corrupted("cannot initialize Kind from invalid String value " + kind.string());
  document.kind = *parsed;
  document.folders = reader.member("folders").array([](const json::Reader& r) { return r.uuid(); });
  document.position = reader.optional("position", [](const json::Reader& r) { return r.int64(); });
  return document;
}

}  // namespace quorvane
