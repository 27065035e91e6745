// Moving a folder with everything inside it, and removing a folder while keeping its contents.
// Both change a whole subtree, so every revision goes into one batch: after a crash the subtree
// lies either all in its old place or all in its new one. Every check runs before the batch.
#include <algorithm>
#include <mutex>

#include "core/journal/journal_entry_error.h"
#include "core/organization/edit_steps.h"

namespace quorvane {

using namespace organization;

namespace {

const JournalEntry& readLiveFolder(const JournalEntry& entry) {
  if (!isLive(entry) || !isFolder(entry)) throw JournalEntryError::invalidEntry();
  return entry;
}

// The subtree's heads with their new documents, each checked against the depth limit and its own
// identifier before anything is written. `folderDocument` is the folder's own new document.
std::vector<std::pair<JournalEntryFile, JournalEntry>> reRootedSubtree(
    const std::vector<std::pair<JournalEntryFile, JournalEntry>>& subtree, const JournalEntryFile& folderFile,
    const std::vector<Uuid>& oldChain, const std::vector<Uuid>& newPrefix, const JournalDocument& folderDocument,
    Date at, std::optional<Date> folderDeletedAt) {
  std::vector<std::pair<JournalEntryFile, JournalEntry>> batch;
  batch.reserve(subtree.size());
  for (const auto& [head, old] : subtree) {
    const bool isMovedFolder = head == folderFile;
    JournalDocument document = isMovedFolder ? folderDocument : *old.document;
    if (!isMovedFolder) document.folders = reRooted(old.document->folders, oldChain, newPrefix);
    document.validate(old.id);
    batch.emplace_back(head, derivedRevision(old, head, at, SourcePath::dropped,
                                             [&](std::string&, JournalEntry::Content& content) {
                                               content.document = document;
                                             },
                                             isMovedFolder && folderDeletedAt ? folderDeletedAt : old.deletedAt));
  }
  return batch;
}

}  // namespace

std::vector<JournalEntryFile> JournalEntryStore::moveFolder(const JournalEntryFile& file, const std::vector<Uuid>& to,
                                                            Date at) const {
  std::lock_guard lock(accessLock());
  const Contents contents = loadArchive();
  const JournalEntry old = read(file);
  readLiveFolder(old);
  if (std::find(to.begin(), to.end(), file.id()) != to.end()) throw JournalEntryError::invalidEntry();
  requireCurrentRevision(*this, contents, file);
  requireDestinationLimits(to, file.id());
  if (old.document->folders == to) return {file};

  const std::vector<std::pair<JournalEntryFile, JournalEntry>> subtree = collectSubtree(*this, contents, file, old);
  std::vector<Uuid> prefix = to;
  prefix.push_back(file.id());
  const auto batch = reRootedSubtree(subtree, file, ownChain(old), prefix,
                                     JournalDocument{JournalDocument::Kind::folder, to, std::nullopt}, at, std::nullopt);
  requireValidChain(*this, contents, to);
  if (batch.empty() || batch.size() > maximumBatchItems) throw JournalEntryError::tooLarge();
  return commitSnapshots(batch);
}

std::vector<JournalEntryFile> JournalEntryStore::removeFolderKeepingContents(const JournalEntryFile& file,
                                                                             Date at) const {
  std::lock_guard lock(accessLock());
  const Contents contents = loadArchive();
  const JournalEntry old = read(file);
  readLiveFolder(old);
  requireCurrentRevision(*this, contents, file);

  const std::vector<std::pair<JournalEntryFile, JournalEntry>> subtree = collectSubtree(*this, contents, file, old);
  const auto batch = reRootedSubtree(subtree, file, ownChain(old), old.document->folders, *old.document, at, at);
  if (std::none_of(batch.begin(), batch.end(), [&](const auto& item) { return item.first == file; })) {
    throw JournalEntryError::invalidEntry();
  }
  if (batch.size() > maximumBatchItems) throw JournalEntryError::tooLarge();
  return commitSnapshots(batch);
}

}  // namespace quorvane
