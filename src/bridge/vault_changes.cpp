// "create", "save", "trash", "restore" and "resolve".
#include <algorithm>
#include <cerrno>

#include "bridge/vault.h"
#include "core/common/unicode_text.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_organization.h"

namespace quorvane {
namespace {

// Stands in for an absent list wherever the request or the stored entry has none.
const std::vector<std::string> kNone;

// The photo file a request names: a plain file (links followed), never waited on, and refused
// by its size alone when it is larger than any photo an entry may hold.
std::string readPhoto(const std::string& path) {
  // A string decoded from JSON may contain a NUL, where a C path would end: the system would then
  // open a shorter path than the one requested.
  if (path.find('\0') != std::string::npos) throw BridgeError("Chemin de fichier invalide.");
  try {
    return localFileSystem().readRequestedFile(path, JournalEntry::maximumPhotoBytes);
  } catch (const FileSystemError& error) {
    // Only the size limit is reworded as an invalid photo; other file errors keep their own code
    // and message.
    if (error.code() == EFBIG) throw JournalEntryError::invalidPhoto();
    throw;
  }
}

}  // namespace

Reply Vault::create(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  // Text, photo and organization are all prepared before the store is built, so a bad request
  // fails with no entry created.
  std::string text = requiredText(request);
  // Any kind but "page", including an absent one, makes a journal entry.
  const JournalDocument::Kind kind = request.kind == "page" ? JournalDocument::Kind::page : JournalDocument::Kind::journal;
  std::optional<std::string> photo;
  if (request.photo) photo = readPhoto(*request.photo);
  const JournalOrganization organization(request.tags.value_or(kNone), request.collections.value_or(kNone));
  const JournalEntryStore store = journalStore(&memoFolders);
  const JournalEntryFile file = store.create(Uuid::random(), std::move(text), std::move(photo), now, std::nullopt,
                                             std::nullopt, std::nullopt, JournalDocument{kind, {}, std::nullopt},
                                             organization);
  return published(store, file);
}

Reply Vault::save(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  if (!addressesMemo(request)) {
    const JournalEntryFile file = requiredEntry(request);
    const JournalEntryStore store = journalStore(&memoFolders);
    // The named revision supplies whatever the request leaves out, so it is read before the new
    // one is put together.
    const JournalEntry entry = store.read(file);
    std::string text = requiredText(request);
    // An absent photo keeps the stored one.
    std::optional<std::string> photo = request.photo ? std::optional(readPhoto(*request.photo)) : entry.photo;
    // Takes a pointer to a getter so that tags and collections share one fallback: the stored
    // list, or an empty one when the entry has no organization. A request with an empty tag list
    // therefore clears the tags, while one without the member keeps them.
    const auto stored = [&](auto member) { return entry.organization ? (*entry.organization.*member)() : kNone; };
    const std::vector<std::string> tags = request.tags ? *request.tags : stored(&JournalOrganization::tags);
    const std::vector<std::string> collections =
        request.collections ? *request.collections : stored(&JournalOrganization::collections);
    // Place, handwriting, audio and extra photos cannot be changed by this action, and are handed
    // on from the revision read above.
    const JournalEntryFile saved =
        store.update(file, std::move(text), std::move(photo), now, entry.place, entry.handwriting, entry.audio,
                     entry.extraPhotos, std::nullopt, std::nullopt, JournalOrganization(tags, collections));
    // Passing the old revision makes the refresh treat this as a save that replaced it, unlike the
    // other entry changes.
    return published(store, saved, file);
  }

  // A memo is saved from the request alone: unlike for an entry, absent tags or text count as
  // empty and replace what was stored.
  const Memo memo = findMemo(request, std::nullopt, &memoFolders);
  const std::string title = request.title ? trimmingWhitespaceAndNewlines(*request.title) : std::string();
  if (title.empty()) throw BridgeError("Saisissez un titre.");
  // Memo tags follow the same rules as entry tags.
  const std::vector<std::string> tags = JournalOrganization(request.tags.value_or(kNone), {}).tags();
  const std::string note = request.text.value_or("");

  // Each field has its own modification date, moved only when its value differs. Changing just the
  // title sets updatedAt.title to now and leaves the dates of the tags and the note as they were.
  MemoMetadata metadata = memo.metadata;
  if (title != metadata.title) {
    metadata.title = title;
    metadata.updatedAt.title = now;
  }
  if (tags != metadata.tags) {
    metadata.tags = tags;
    metadata.updatedAt.tags = now;
  }
  if (note != metadata.note) {
    metadata.note = note;
    metadata.updatedAt.note = now;
  }
  FileSystemMemoStore store = memoStore();
  Reply reply;
  try {
    reply.item = row(store.update(metadata), false);
  } catch (const MemoStoreError& error) {
    // The store refuses to rewrite a memo in the trash; for the user it is simply not there.
    if (error.errorCase() == MemoStoreError::Case::notFound) throw BridgeError("Mémo introuvable.");
    throw;
  }
  return reply;
}

Reply Vault::trash(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  if (addressesMemo(request)) {
    // The lookup is limited to active memos, so one already in the trash is reported as not found.
    // The reply is empty, with no row for the memo.
    memoStore().moveToTrash(findMemo(request, false, &memoFolders), now);
    return Reply();
  }
  const JournalEntryFile file = requiredEntry(request);
  const JournalEntryStore store = journalStore(&memoFolders);
  // For an entry the move gives back a revision file, which is published like any other change.
  return published(store, store.moveToTrash(file, now));
}

Reply Vault::restore(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  if (addressesMemo(request)) {
    // Searched in the trash only, whatever the request's trashed member says. No date is passed,
    // unlike for an entry.
    memoStore().restore(findMemo(request, true, &memoFolders));
    return Reply();
  }
  const JournalEntryFile file = requiredEntry(request);
  const JournalEntryStore store = journalStore(&memoFolders);
  return published(store, store.restore(file, now));
}

Reply Vault::resolve(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const {
  const JournalEntryFile kept = requiredEntry(request);
  std::vector<JournalEntryFile> parents;
  // Every path is parsed before the store is scanned, so one malformed name fails the action
  // early.
  for (const std::string& path : request.parents.value_or(kNone)) parents.push_back(JournalEntryFile::fromRelativePath(path));

  const JournalEntryStore store = journalStore(&memoFolders);
  // Scanned now rather than taken from the request, because another change may have added or
  // replaced versions since the user saw them.
  const std::vector<JournalEntryFile> heads = currentVersions(store, kept.id());
  for (const JournalEntryFile& parent : parents) {
    // Each named parent must still be a current head. If the request names A and B but the heads
    // are now B and C, A is missing and the user is asked to refresh, instead of settling a
    // conflict that has since changed.
    if (std::find(heads.begin(), heads.end(), parent) == heads.end()) {
      throw BridgeError("Les versions ont changé. Actualisez le coffre.");
    }
  }
  return published(store, store.keepVersion(kept, parents, now));
}

}  // namespace quorvane
