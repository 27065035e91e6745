// Renaming a folder and moving pages between folders. A page moved keeps its content and loses
// its position and its open-journal path: the next refresh writes its note where it now lies.
#include <mutex>
#include <set>

#include "core/common/unicode_text.h"
#include "core/journal/journal_entry_error.h"
#include "core/organization/edit_steps.h"

namespace quorvane {

using namespace organization;

namespace {

const JournalDocument::Kind page = JournalDocument::Kind::page;

// Both move methods call this before they dereference the entry's document, so the test for a
// missing document has to come first. The entry's own id goes along with the destination to the
// limit check.
void requireMovablePage(const JournalEntry& entry, const std::vector<Uuid>& to) {
  if (!entry.document || entry.document->kind != page || !isLive(entry)) throw JournalEntryError::invalidEntry();
  requireDestinationLimits(to, entry.id);
}

// The document is replaced whole rather than edited, so neither the old folders nor the old
// position can survive. Nothing is stored here: the caller writes the revision or adds it to a
// batch.
JournalEntry movedPage(const JournalEntry& old, const JournalEntryFile& file, const std::vector<Uuid>& to, Date at) {
  return derivedRevision(old, file, at, SourcePath::dropped, [&](std::string&, JournalEntry::Content& content) {
    content.document = JournalDocument{page, to, std::nullopt};
  });
}

}  // namespace

// The lock is held from the head check to the write, so the revision derived here replaces the one
// that was checked.
JournalEntryFile JournalEntryStore::renameFolder(const JournalEntryFile& file, const std::string& name, Date at) const {
  std::lock_guard lock(accessLock());
  requireCurrentRevision(*this, loadArchive(), file);
  const JournalEntry old = read(file);
  if (!isFolder(old) || !isLive(old)) throw JournalEntryError::invalidEntry();
  // The name is left to the writer's validation of a folder.
  return write(derivedRevision(old, file, at, SourcePath::kept,
                               [&](std::string& text, JournalEntry::Content& content) {
                                 // A folder's text is its name. A name of white space alone
                                 // becomes empty here and reaches the writer that way.
                                 text = trimmingWhitespaceAndNewlines(name);
                                 content.photo.reset();
                                 content.place.reset();
                                 content.handwriting.reset();
                                 // From here on the content has no audio, which is why the
                                 // transcript test below asks the old entry instead.
                                 content.audio.reset();
                                 // A transcript belongs to the recording it was made from.
                                 if (old.audio && content.knowledge) content.knowledge->transcript.reset();
                               }),
               file, old);
}

JournalEntryFile JournalEntryStore::movePage(const JournalEntryFile& file, const std::vector<Uuid>& to, Date at) const {
  std::lock_guard lock(accessLock());
  // One loaded archive serves both the head check and the chain check, so they judge the same
  // state.
  const Contents contents = loadArchive();
  requireCurrentRevision(*this, contents, file);
  const JournalEntry old = read(file);
  requireMovablePage(old, to);
  requireValidChain(*this, contents, to);
  // Only an exact match is left alone: a page already in these folders but with a position still
  // gets a new revision that drops it.
  if (*old.document == JournalDocument{page, to, std::nullopt}) return file;
  return write(movedPage(old, file, to, at), file, old);
}

std::vector<JournalEntryFile> JournalEntryStore::movePages(const std::vector<JournalEntryFile>& files,
                                                           const std::vector<Uuid>& to, Date at) const {
  std::lock_guard lock(accessLock());
  if (files.empty()) throw JournalEntryError::invalidEntry();
  std::set<Uuid> ids;
  for (const JournalEntryFile& file : files) {
    // Two files of one entry refuse the whole call, even if they are different revisions.
    if (!ids.insert(file.id()).second) throw JournalEntryError::invalidEntry();
  }
  const Contents contents = loadArchive();
  std::vector<std::pair<JournalEntryFile, JournalEntry>> batch;
  for (const JournalEntryFile& file : files) {
    requireCurrentRevision(*this, contents, file);
    const JournalEntry old = read(file);
    requireMovablePage(old, to);
    if (old.document->folders == to && !old.document->position) continue;
    batch.emplace_back(file, movedPage(old, file, to, at));
  }
  // The destination is shared, so one check does for the batch. It comes before the commit, so a
  // bad chain throws with nothing written.
  requireValidChain(*this, contents, to);
  return commitSnapshots(batch);
}

}  // namespace quorvane
