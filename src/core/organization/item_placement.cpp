// Placing a page or folder at a given rank among the items of a destination folder: the item
// moves there (a folder with its contents) and every live item of the destination is numbered
// in the order given. Only the revisions whose folders or position change are written, in one
// batch.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "core/journal/journal_entry_error.h"
#include "core/organization/edit_steps.h"

namespace quorvane {

using namespace organization;

// `orderedSiblings` must name the item itself and each live page or folder directly in `to`,
// exactly once; an identifier's index there becomes its position. The lock is held from scan to
// commit, so no other holder can replace a head between the checks and the write.
std::vector<JournalEntryFile> JournalEntryStore::placeItem(const JournalEntryFile& file, const std::vector<Uuid>& to,
                                                           const std::vector<Uuid>& orderedSiblings, Date at) const {
  std::lock_guard lock(accessLock());
  const Contents contents = loadArchive();
  const std::vector<JournalEntryFile> heads = currentFiles(contents.files);
  std::map<Uuid, std::vector<size_t>> headsByID;
  for (size_t i = 0; i < heads.size(); ++i) headsByID[heads[i].id()].push_back(i);

  const JournalEntry old = read(file);
  const auto own = headsByID.find(file.id());
  // Two heads mean a conflict, and a different sole head means `file` is an older revision; both
  // are refused.
  if (own == headsByID.end() || own->second.size() != 1 || heads[own->second.front()] != file) {
    throw JournalEntryError::invalidEntry();
  }
  if (!isLive(old) || !isPageOrFolder(old)) throw JournalEntryError::invalidEntry();
  JournalDocument{old.document->kind, to, std::nullopt}.validate(file.id());

  // Every head is read once, here, and serves the chain check, the siblings and the changes.
  std::map<size_t, JournalEntry> loaded;
  // Map references stay valid while later reads add entries, and the index keys make the loops
  // below run in head order.
  const auto entryAt = [&](size_t index) -> const JournalEntry& {
    auto found = loaded.find(index);
    if (found == loaded.end()) found = loaded.emplace(index, read(heads[index])).first;
    return found->second;
  };
  requireValidChain(to, [&](const Uuid& id) {
    ChainFolder folder;
    const auto found = headsByID.find(id);
    if (found == headsByID.end()) return folder;
    for (size_t index : found->second) folder.heads.push_back(heads[index]);
    if (folder.heads.size() == 1) folder.entry = entryAt(found->second.front());
    return folder;
  });
  const bool movesFolder = isFolder(old);
  if (movesFolder) requireReadableFolder(*this, contents, old.document->directory(old.id));
  for (size_t i = 0; i < heads.size(); ++i) entryAt(i);

  // The item needs a rank too, even when it comes from another folder.
  std::set<Uuid> siblings{file.id()};
  for (const auto& [index, entry] : loaded) {
    if (isLive(entry) && isPageOrFolder(entry) && entry.document->folders == to) siblings.insert(entry.id);
  }
  std::map<Uuid, int64_t> positions;
  for (size_t k = 0; k < orderedSiblings.size(); ++k) positions.emplace(orderedSiblings[k], static_cast<int64_t>(k));
  // Duplicates collapse in `positions`, so equal sizes plus full coverage prove a permutation: for
  // siblings A, B and C, the order C, A, B gives ranks 0, 1, 2, while C, A, A leaves two positions
  // and fails.
  if (orderedSiblings.size() != siblings.size() || positions.size() != siblings.size() ||
      !std::all_of(siblings.begin(), siblings.end(), [&](const Uuid& id) { return positions.count(id); })) {
    throw JournalEntryError::invalidEntry();
  }

  const std::vector<Uuid> oldChain = movesFolder ? ownChain(old) : std::vector<Uuid>{};
  // Moving folder F from A to B turns the prefix A, F into B, F. If only its rank changes, both
  // prefixes are equal and its contents are skipped as unchanged below.
  std::vector<Uuid> newPrefix = to;
  newPrefix.push_back(file.id());
  std::vector<std::pair<JournalEntryFile, JournalEntry>> batch;
  for (const auto& [index, entry] : loaded) {
    if (!entry.document) continue;
    const JournalEntryFile& head = heads[index];
    JournalDocument document = *entry.document;
    if (head == file) {
      document.folders = to;
      document.position = positions.at(entry.id);
    } else if (movesFolder && startsWith(entry.document->folders, oldChain)) {
      // Trashed entries move along too, since liveness is not tested here; their positions stay as
      // they were.
      document.folders = reRooted(entry.document->folders, oldChain, newPrefix);
    } else if (isLive(entry) && isPageOrFolder(entry) && entry.document->folders == to) {
      document.position = positions.at(entry.id);
    } else {
      continue;
    }
    // Tested before the skip of unchanged documents, so a conflicted sibling or subtree entry
    // stops the whole placement even if its own document would stay the same.
    if (headsByID.at(entry.id).size() != 1) throw JournalEntryError::invalidEntry();
    requireDestinationLimits(document.folders, entry.id);
    if (document.folders == entry.document->folders && document.position == entry.document->position) continue;
    const SourcePath path = document.folders == entry.document->folders ? SourcePath::kept : SourcePath::dropped;
    batch.emplace_back(head, derivedRevision(entry, head, at, path, [&](std::string&, JournalEntry::Content& content) {
                         content.document = document;
                       }, entry.deletedAt));
  }
  if (batch.size() > maximumBatchItems) throw JournalEntryError::tooLarge();
  return commitSnapshots(batch);
}

}  // namespace quorvane
