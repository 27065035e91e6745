// The changes a user makes to an entry: create, save, trash, restore, and keep one version of a
// conflict. Each builds one new revision naming what it replaces and hands it to the writer; no
// file is ever changed. The replaced revision is read outside the lock, so two changes of one
// revision made at once leave two heads, a conflict that keepVersion resolves.
#include <algorithm>

#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {
namespace {

// A later revision keeps where its predecessor came from in the open journal, but not the
// fingerprint of the note imported: the new content no longer matches it.
void carryOpenSource(JournalEntry& revision, const JournalEntry& old) {
  if (!old.openSource) return;
  revision.openSource = OpenJournalSource{old.openSource->path, old.openSource->properties, std::nullopt};
}

// The same content as `old` in a new revision replacing `supersedes`.
JournalEntry successor(const JournalEntry& old, Date at, std::vector<std::string> supersedes,
                       std::optional<Date> deletedAt) {
  JournalEntry revision(old.id, old.createdAt, old.text, old, {at, std::move(supersedes), deletedAt});
  carryOpenSource(revision, old);
  return revision;
}

}  // namespace

JournalEntryFile JournalEntryStore::create(const Uuid& id, std::string text, std::optional<std::string> photo, Date at,
                                           std::optional<JournalPlace> place, std::optional<std::string> handwriting,
                                           std::optional<JournalAudio> audio, std::optional<JournalDocument> document,
                                           std::optional<JournalOrganization> organization,
                                           std::optional<std::vector<std::string>> extraPhotos,
                                           std::optional<std::vector<JournalAttachment>> attachments,
                                           std::optional<JournalKnowledge> knowledge) const {
  if (organization) organization->validate();
  const JournalEntry revision(
      id, at, std::move(text),
      JournalEntry::Content{std::move(photo), std::move(extraPhotos), std::move(attachments), std::move(knowledge),
                            std::move(place), std::move(handwriting), std::move(audio), std::move(document),
                            std::move(organization)});
  return write(revision);
}

JournalEntryFile JournalEntryStore::update(const JournalEntryFile& file, std::string text,
                                           std::optional<std::string> photo, Date at, std::optional<JournalPlace> place,
                                           std::optional<std::string> handwriting, std::optional<JournalAudio> audio,
                                           std::optional<std::vector<std::string>> extraPhotos,
                                           std::optional<std::vector<JournalAttachment>> attachments,
                                           std::optional<JournalKnowledge> knowledge,
                                           std::optional<JournalOrganization> organization) const {
  if (organization) organization->validate();
  const JournalEntry old = read(file);
  if (old.isDeleted()) throw JournalEntryError::invalidEntry();
  if (!knowledge) {
    knowledge = old.knowledge;
    // A transcript belongs to the recording it was made from.
    if (knowledge && old.audio != audio) knowledge->transcript.reset();
  }
  JournalEntry revision(
      old.id, old.createdAt, std::move(text),
      JournalEntry::Content{std::move(photo), std::move(extraPhotos), attachments ? std::move(attachments) : old.attachments,
                            std::move(knowledge), std::move(place), std::move(handwriting), std::move(audio),
                            old.document, organization ? std::move(organization) : old.organization},
      JournalEntry::Bookkeeping{at, std::vector<std::string>{file.filename()}, std::nullopt});
  carryOpenSource(revision, old);
  return write(revision, file, old);
}

JournalEntryFile JournalEntryStore::moveToTrash(const JournalEntryFile& file, Date at) const {
  const JournalEntry old = read(file);
  if (old.isDeleted()) throw JournalEntryError::invalidEntry();
  return write(successor(old, at, {file.filename()}, at), file, old);
}

JournalEntryFile JournalEntryStore::restore(const JournalEntryFile& file, Date at) const {
  const JournalEntry old = read(file);
  if (!old.isDeleted()) throw JournalEntryError::invalidEntry();
  return write(successor(old, at, {file.filename()}, std::nullopt), file, old);
}

JournalEntryFile JournalEntryStore::keepVersion(const JournalEntryFile& kept, const std::vector<JournalEntryFile>& replacing,
                                                Date at) const {
  const JournalEntry keptEntry = read(kept);
  if (std::find(replacing.begin(), replacing.end(), kept) == replacing.end()) throw JournalEntryError::invalidEntry();
  if (replacing.size() < 2) throw JournalEntryError::invalidEntry();
  std::vector<std::string> names;
  for (const JournalEntryFile& file : replacing) {
    if (file.id() != kept.id()) throw JournalEntryError::invalidEntry();
    read(file);  // every replaced revision must be sound, though its content is not used
    names.push_back(file.filename());
  }
  std::sort(names.begin(), names.end());
  const std::optional<Date> deletedAt = keptEntry.isDeleted() ? std::optional<Date>(at) : std::nullopt;
  return write(successor(keptEntry, at, std::move(names), deletedAt), kept, keptEntry);
}

}  // namespace quorvane
