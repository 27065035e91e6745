#include "core/agenda/journal_task_remote_write.h"

#include <mutex>

#include "core/journal/journal_entry_error.h"

namespace quorvane {

JournalEntryFile applyRemoteTask(const JournalEntryStore& store, const JournalTaskProjection::RemoteChange& change,
                                 const JournalEntryFile& head, Date at) {
  const std::lock_guard<std::recursive_mutex> lock(JournalEntryStore::accessLock());
  const JournalEntry stored = store.read(head);
  if (stored.isDeleted()) throw JournalEntryError::invalidEntry();
  if (stored.document && stored.document->kind == JournalDocument::Kind::folder) throw JournalEntryError::invalidEntry();
  change.organization.validate();

  std::optional<JournalKnowledge> knowledge;
  if (!change.knowledge.isEmpty()) knowledge = change.knowledge;
  // The constructor derives the schema version from the knowledge block and turns empty media
  // lists into absent ones.
  JournalEntry revision(stored.id, stored.createdAt, change.text,
                        JournalEntry::Content{stored.photo, stored.extraPhotos, stored.attachments, std::move(knowledge),
                                              stored.place, stored.handwriting, stored.audio, stored.document,
                                              change.organization},
                        JournalEntry::Bookkeeping{at, std::vector<std::string>{head.filename()}, std::nullopt});
  // The note keeps where it came from in the open journal, but not the fingerprint of the
  // imported file, which its new text no longer matches (as every other change of the text).
  if (stored.openSource) {
    revision.openSource = OpenJournalSource{stored.openSource->path, stored.openSource->properties, std::nullopt};
  }
  return store.write(revision, head, stored);
}

}  // namespace quorvane
