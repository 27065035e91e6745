// Importing notes changed, created, copied or moved outside the application, and trashing the
// entries whose notes were deleted.
#include <mutex>

#include "core/journal/journal_entry_error.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_document.h"
#include "core/openjournal/open_journal_names.h"
#include "core/vault/note_path.h"

namespace quorvane {

// Turns the bytes of a note into a new journal revision, or decides that there is nothing to
// import. A note is tied to its entry by the base revision it names, else by its own identifier or
// the link table, and one that cannot be tied without guessing is refused with invalidEntry. The
// archive serves as the index for these decisions and is kept current: a stored revision is
// inserted at once, so that later notes handled with the same archive see it. Importing and
// trashing both hold the store's recursive access lock from the first lookup to that insertion.
std::optional<std::string> OpenJournal::importedOpenRevision(std::string_view data, std::string_view path,
                                                             const OpenJournalArchive& archive) const {
  const auto found = archive.byFingerprint.find(openImportFingerprint(path, data, checksum()));
  if (found == archive.byFingerprint.end()) return std::nullopt;
  return found->second.filename();
}

// True means a revision was stored or staged, false that the note is untouched or already
// imported. The checks all come before the write, so a refused note leaves store and archive as
// they were.
bool OpenJournal::importOpenNote(std::string_view data, const std::string& path,
                                 const std::map<std::string, Uuid>& links,
                                 const std::optional<OpenJournalPublication>& fallbackPublication,
                                 OpenJournalArchive& archive, const std::set<std::string>& purged,
                                 const MemosByPath& memosByPath,
                                 JournalEntryStore::RevisionBatch* batch) const {
  std::lock_guard<std::recursive_mutex> lock(JournalEntryStore::accessLock());
  if (!isNotePath(path)) throw JournalEntryError::invalidFilename();
  const OpenJournalDocument document(data);
  const std::optional<Uuid> noteID = document.id();

  std::optional<OpenJournalPublication> fallback = fallbackPublication;
  // A note carrying another entry's identifier has replaced the one published here, so that
  // publication must not supply its base.
  if (fallback && noteID && revisionEntryID(fallback->revision) != noteID) fallback.reset();

  std::optional<std::string> baseName = document.scalar("quorvane-base");
  if (!baseName && fallback) baseName = fallback->revision;

  // With the base purged, an untouched note can be ignored, but an edited one is reported so that
  // its changes are not dropped silently.
  if (baseName && purged.count(*baseName)) {
    if (document.matchesPublishedContent(checksum())) return false;
    throw JournalEntryError::invalidEntry();
  }

  // Computed only once needed: an untouched note at its own path never pays for it.
  std::optional<std::string> fingerprint;
  auto importFingerprint = [&]() -> const std::string& {
    if (!fingerprint) fingerprint = openImportFingerprint(path, data, checksum());
    return *fingerprint;
  };
  const std::optional<std::string> publishedPath = document.scalar("quorvane-path");

  Uuid entryID;
  std::optional<JournalEntry> kept;
  std::optional<JournalEntryFile> base;
  if (baseName) {
    const auto found = archive.byFilename.find(*baseName);
    if (found == archive.byFilename.end()) throw JournalEntryError::invalidEntry();
    base = found->second;
    // The base named in the note is not enough: its entry must agree with the note's identifier
    // or, without one, with the fallback publication.
    if (noteID) {
      if (*noteID != base->id()) throw JournalEntryError::invalidEntry();
    } else if (!fallback || revisionEntryID(fallback->revision) != base->id()) {
      throw JournalEntryError::invalidEntry();
    }
    // The path is compared too, because a moved or copied note still matches its own hash line and
    // must go on to be imported at its new place.
    if (publishedPath == path && document.matchesPublishedContent(checksum())) return false;
    if (archive.byFingerprint.count(importFingerprint())) return false;
    entryID = base->id();
    kept = store().read(*base);
  } else {
    // Tested before the entryIDs check below: a note imported earlier as a new entry has its
    // identifier in the archive by now, and would be refused there instead of skipped.
    if (archive.byFingerprint.count(importFingerprint())) return false;
    if (noteID) {
      entryID = *noteID;
    } else if (const auto linked = links.find(path); linked != links.end()) {
      entryID = linked->second;
    } else {
      throw JournalEntryError::invalidEntry();
    }
    // A copy that kept an entry's identifier but lost its base would otherwise be merged into
    // that entry blindly.
    if (archive.entryIDs.count(entryID)) throw JournalEntryError::invalidEntry();
  }

  std::optional<JournalOrganization> organization;
  std::optional<JournalKnowledge> knowledge;
  if (document.hasFrontMatter) {
    auto [readOrganization, readKnowledge] = document.properties(kept);
    organization = std::move(readOrganization);
    knowledge = std::move(readKnowledge);
  } else if (kept) {
    // A note without front matter says nothing about these, so the base's values stay.
    organization = kept->organization;
    knowledge = kept->knowledge;
  }

  const Date now = Date::now();

  std::optional<std::string> placedAt = publishedPath;
  // A note with no recorded path but a matching publication counts as not moved.
  if (!placedAt && fallback) placedAt = path;
  JournalDocument placement;
  if (placedAt == path && kept) {
    placement = kept->document.value_or(JournalDocument());
  } else {
    placement = openLocation(path, archive);
  }
  std::optional<JournalDocument> documentBlock = placement;
  // An unmoved entry that had no document block stays without one, instead of gaining the default
  // made above.
  if (placedAt == path && kept && !kept->document) documentBlock.reset();

  std::string text = restoreOpenLinks(document.editableBody(checksum()), path, publishedPath, links, kept, memosByPath);

  std::string properties;
  // An existing front matter decides even when it holds no custom properties, so deleting them in
  // the note deletes them here. Only a missing front matter keeps the earlier ones.
  if (document.hasFrontMatter) {
    properties = document.customProperties;
  } else if (kept && kept->openSource) {
    properties = kept->openSource->properties;
  }

  JournalEntry::Content content;
  // These parts are not read from the note, so they are copied from the base; one left out here
  // would vanish from the new revision.
  if (kept) {
    content.photo = kept->photo;
    content.extraPhotos = kept->extraPhotos;
    content.attachments = kept->attachments;
    content.place = kept->place;
    content.handwriting = kept->handwriting;
    content.audio = kept->audio;
  }
  if (knowledge && !knowledge->isEmpty()) content.knowledge = knowledge;
  content.document = documentBlock;
  content.organization = organization;
  JournalEntry::Bookkeeping bookkeeping;
  if (base) {
    bookkeeping.updatedAt = now;
    bookkeeping.supersedes = std::vector<std::string>{base->filename()};
  }
  Date createdAt = now;
  // The base's creation date wins over the note's "created", which counts only for a new entry.
  if (kept) {
    createdAt = kept->createdAt;
  } else if (std::optional<Date> created = document.date("created")) {
    createdAt = *created;
  }
  JournalEntry revision(entryID, createdAt, std::move(text), std::move(content), std::move(bookkeeping));
  // Stores the same fingerprint of path and bytes that the checks above look up.
  revision.openSource = OpenJournalSource{path, std::move(properties), importFingerprint()};

  if (batch) {
    const JournalEntryFile staged = batch->write(revision, std::nullopt, kept);
    archive.insert(store(), staged, batch->record(staged));
    return true;
  }
  const JournalEntryFile written = store().write(revision, std::nullopt, kept);
  archive.insert(store(), written);
  return true;
}

// Answers false unless the published revision is known, not deleted and still a head. If the entry
// has moved on since, the missing note stood for an older state and must not trash the newer one.
bool OpenJournal::trashOpenNote(const OpenJournalPublication& publication, OpenJournalArchive& archive) const {
  std::lock_guard<std::recursive_mutex> lock(JournalEntryStore::accessLock());
  const auto found = archive.byFilename.find(publication.revision);
  if (found == archive.byFilename.end()) return false;
  const JournalEntryFile file = found->second;
  const ArchivedRevision* header = archive.revision(file);
  if (!header || header->deletedAt || !archive.isHead(file)) return false;
  const JournalEntryFile written = store().moveToTrash(file, Date::now());
  archive.insert(store(), written);
  return true;
}

}  // namespace quorvane
