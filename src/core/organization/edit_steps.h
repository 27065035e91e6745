// The steps every organisation edit and page move shares: finding that a file is its entry's
// one current revision, the checks of a destination folder chain, the revisions derived from
// the current ones, and the collection of a folder's subtree. Internal to the organisation
// edits; callers hold the store's lock where the edit says so.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/journal/store/journal_entry_store.h"

namespace quorvane::organization {

// The current heads of the scanned files of one entry (or of several), in head order.
std::vector<JournalEntryFile> headsOf(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                                      const std::vector<Uuid>& ids);

// JournalEntryError::invalidEntry unless `file` is its entry's only current head in `contents`
// (an older revision, one side of a conflict and a file the scan does not list all fail).
void requireCurrentRevision(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                            const JournalEntryFile& file);

bool isLive(const JournalEntry& entry);
bool isFolder(const JournalEntry& entry);
bool isPageOrFolder(const JournalEntry& entry);

// invalidEntry for a chain of more than 12 folders, a folder twice, or `moved` in it.
void requireDestinationLimits(const std::vector<Uuid>& chain, const Uuid& moved);

// invalidEntry unless every folder of `chain` has exactly one current head, live, a folder, and
// lying in the chain's folders before it. `headOf` gives the heads of one identifier and the
// full read of a head. Read errors are thrown unchanged.
struct ChainFolder {
  std::vector<JournalEntryFile> heads;
  std::optional<JournalEntry> entry;  // read only when there is exactly one head
};
void requireValidChain(const std::vector<Uuid>& chain, const std::function<ChainFolder(const Uuid&)>& headOf);
// The same from a scan: the heads of each folder are worked out from `contents`.
void requireValidChain(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                       const std::vector<Uuid>& chain);

// What becomes of the open-journal source of a derived revision. Its fingerprint always goes: the
// new revision is no longer the note that was imported. Its path goes when the entry moves, so the
// next refresh writes the note where the entry now lies.
enum class SourcePath { kept, dropped };

// The replaced revision's content in a new revision replacing `file` at `at`, in the trash from
// `deletedAt` when one is given. `change` may alter the text and any part of the content before
// the revision is built, so that the schema version and the empty lists come out as the entry's
// constructor decides.
JournalEntry derivedRevision(const JournalEntry& old, const JournalEntryFile& file, Date at, SourcePath path,
                             const std::function<void(std::string& text, JournalEntry::Content& content)>& change = {},
                             std::optional<Date> deletedAt = std::nullopt);

// The own chain of a folder: its folders followed by its identifier.
std::vector<Uuid> ownChain(const JournalEntry& folder);
bool startsWith(const std::vector<Uuid>& folders, const std::vector<Uuid>& prefix);

// invalidEntry when an item the scan could not use lies under the store-relative folder
// `relative`: what lies there is then only partly known. (The folder itself cannot be unlisted
// unnoticed: the folder entry's own revision lies in it, and the head check would miss it.)
void requireReadableFolder(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                           const std::string& relative);

// The current heads of a folder's subtree, the folder's own head among them, read in full, in
// head order. Heads of entries that once lay there and have moved away are left out.
// invalidEntry for an unreadable item in the subtree's store folder or a head without document.
std::vector<std::pair<JournalEntryFile, JournalEntry>> collectSubtree(const JournalEntryStore& store,
                                                                      const JournalEntryStore::Contents& contents,
                                                                      const JournalEntryFile& folderFile,
                                                                      const JournalEntry& folder);

// The folders of an entry inside `oldChain` once that chain is replaced by `newPrefix`.
std::vector<Uuid> reRooted(const std::vector<Uuid>& folders, const std::vector<Uuid>& oldChain,
                           const std::vector<Uuid>& newPrefix);

}  // namespace quorvane::organization
