/*
 * Holds the per-note links in memory, converts them to and from JSON, and stores them in one file.
 * A caller loads the links, retargets them to the current account and collection, reads and
 * replaces entries, then saves. Retargeting has to come before lookups, or entries made for
 * another collection would be taken for this one's. Decoding throws on bad input, and the store's
 * load() absorbs that because the links can be rebuilt by comparing again.
 */
#include "core/agenda/journal_task_links.h"

#include "core/common/json.h"

namespace quorvane {
namespace {

// The file stays small (a few hundred bytes a note); anything far larger is not ours.
constexpr int64_t maximumFileBytes = 64 * 1024 * 1024;

json::Object encodeLink(const JournalTaskLink& link) {
  json::Object o = json::Object::object();
  o["revision"] = link.revision;
  o["objectPath"] = link.objectPath;
  if (link.etag) o["etag"] = *link.etag;
  o["digest"] = link.digest;
  if (link.reviewPath) o["reviewPath"] = *link.reviewPath;
  if (link.reviewETag) o["reviewETag"] = *link.reviewETag;
  if (link.reviewDigest) o["reviewDigest"] = *link.reviewDigest;
  return o;
}

JournalTaskLink decodeLink(const json::Reader& r) {
  r.requireObject();
  // Filled by position, so the order here must follow the field order of JournalTaskLink. Most
  // neighbours share a type, and swapping two of them would still compile.
  return JournalTaskLink{r.member("revision").string(),       r.member("objectPath").string(),
                         r.optional("etag", json::asString),   r.member("digest").string(),
                         r.optional("reviewPath", json::asString), r.optional("reviewETag", json::asString),
                         r.optional("reviewDigest", json::asString)};
}

}  // namespace

std::optional<JournalTaskLink> JournalTaskLinks::link(const Uuid& noteID) const {
  const auto found = notes.find(noteID.lowerString());
  if (found == notes.end()) return std::nullopt;
  // The caller gets a copy; a change to it counts only once it is handed back through setLink().
  return found->second;
}

void JournalTaskLinks::setLink(const std::optional<JournalTaskLink>& link, const Uuid& noteID) {
  if (link) {
    notes[noteID.lowerString()] = *link;
  } else {
    // Erasing a key that is not there has no effect, so a link may be cleared twice.
    notes.erase(noteID.lowerString());
  }
}

void JournalTaskLinks::retarget(const std::optional<Uuid>& newAccountID,
                                const std::optional<std::string>& newCollectionPath) {
  // Two absent values compare equal, so links that never had a target keep their notes when
  // retargeted to none. If only the path changes, say from "/a/" to "/b/", the notes are still
  // dropped.
  if (accountID == newAccountID && collectionPath == newCollectionPath) return;
  accountID = newAccountID;
  collectionPath = newCollectionPath;
  notes.clear();
}

std::string JournalTaskLinks::encode() const {
  json::Object o = json::Object::object();
  o["schemaVersion"] = schemaVersion;
  if (accountID) o["accountID"] = json::uuidValue(*accountID);
  if (collectionPath) o["collectionPath"] = *collectionPath;
  // Created as an object up front so that an empty map still writes one; decode() requires this
  // member and rejects other types.
  json::Object links = json::Object::object();
  for (const auto& [key, link] : notes) links[key] = encodeLink(link);
  o["notes"] = std::move(links);
  return json::write(o, json::Style::compactSorted);
}

JournalTaskLinks JournalTaskLinks::decode(std::string_view bytes) {
  const json::Value value = json::parse(bytes);
  const json::Reader r(value);
  r.requireObject();
  JournalTaskLinks links;
  links.schemaVersion = r.member("schemaVersion").int64();
  links.accountID = r.optional("accountID", [](const json::Reader& m) { return m.uuid(); });
  links.collectionPath = r.optional("collectionPath", json::asString);
  const json::Reader notes = r.member("notes");
  notes.requireObject();
  for (const auto& [key, link] : notes.value().items()) {
    // The note's key is added to the coding path so that a decoding error can point at the entry
    // it came from. One bad entry fails the whole decode.
    links.notes[key] = decodeLink(json::Reader(link, notes.codingPath() + "." + key));
  }
  return links;
}

JournalTaskLinks JournalTaskLinkStore::load() const {
  try {
    const JournalTaskLinks links = JournalTaskLinks::decode(fileSystem_->readRegularFile(fileURL(), maximumFileBytes));
    // Any other version, such as 2, leaves the try block without an exception and ends at the same
    // empty result as a failure.
    if (links.schemaVersion == JournalTaskLinks::currentSchemaVersion) return links;
  } catch (const std::exception&) {
    // Unreadable links only cost a full comparison on the next reconciliation.
  }
  return JournalTaskLinks();
}

void JournalTaskLinkStore::save(const JournalTaskLinks& links) const {
  // Encoding runs first, so text that cannot be encoded fails before the folder or the file is
  // touched.
  const std::string bytes = links.encode();
  fileSystem_->createDirectories(layout_.settingsDirectory());
  fileSystem_->writeAtomically(fileURL(), bytes);
}

}  // namespace quorvane
