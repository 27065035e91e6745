/*
 * Checks that an edit of journal entries may go ahead and derives the values the edit needs,
 * working from a store and a scan of its contents. The current files of an id come from one
 * lookup, on which the revision check, the folder-chain check and the subtree collection all rest.
 * A chain is a list of folder ids, outermost first. Every check reports failure by throwing the
 * same invalid-entry error, so a caller reaches its next step only if all held.
 */
#include "core/organization/edit_steps.h"

#include <algorithm>
#include <set>

#include "core/journal/journal_entry_error.h"

namespace quorvane::organization {

// Repeated ids collapse in the set, and an id with no scanned file adds nothing. One id can yield
// several heads, so callers compare the result or its size.
std::vector<JournalEntryFile> headsOf(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                                      const std::vector<Uuid>& ids) {
  const std::set<Uuid> wanted(ids.begin(), ids.end());
  std::vector<JournalEntryFile> files;
  for (const JournalEntryFile& file : contents.files) {
    if (wanted.count(file.id())) files.push_back(file);
  }
  return store.currentFiles(files);
}

// Comparing whole lists rejects a superseded file and also an id with a second head beside this
// one.
void requireCurrentRevision(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                            const JournalEntryFile& file) {
  if (headsOf(store, contents, {file.id()}) != std::vector<JournalEntryFile>{file}) {
    throw JournalEntryError::invalidEntry();
  }
}

bool isLive(const JournalEntry& entry) { return !entry.deletedAt; }

bool isFolder(const JournalEntry& entry) {
  return entry.document && entry.document->kind == JournalDocument::Kind::folder;
}

bool isPageOrFolder(const JournalEntry& entry) {
  return entry.document && entry.document->kind != JournalDocument::Kind::journal;
}

// Builds a throwaway page document so that its own validation judges the chain.
void requireDestinationLimits(const std::vector<Uuid>& chain, const Uuid& moved) {
  JournalDocument{JournalDocument::Kind::page, chain, std::nullopt}.validate(moved);
}

// Each folder must itself list exactly the ids before it: for {1, 2, 3}, folder 1 lists none, 2
// lists {1} and 3 lists {1, 2}. An empty chain passes without a lookup.
void requireValidChain(const std::vector<Uuid>& chain, const std::function<ChainFolder(const Uuid&)>& headOf) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const ChainFolder folder = headOf(chain[i]);
    if (folder.heads.size() != 1 || !folder.entry) throw JournalEntryError::invalidEntry();
    const JournalEntry& entry = *folder.entry;
    if (!isLive(entry) || !isFolder(entry) ||
        entry.document->folders != std::vector<Uuid>(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(i))) {
      throw JournalEntryError::invalidEntry();
    }
  }
}

void requireValidChain(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                       const std::vector<Uuid>& chain) {
  requireValidChain(chain, [&](const Uuid& id) {
    ChainFolder folder{headsOf(store, contents, {id}), std::nullopt};
    // With no head or several, the entry stays empty and the other overload throws.
    if (folder.heads.size() == 1) folder.entry = store.read(folder.heads.front());
    return folder;
  });
}

// The deletion date comes from the argument alone, so leaving it out gives a live revision even of
// a deleted entry. The change callback may be empty and edits copies, leaving the old entry as it
// was.
JournalEntry derivedRevision(const JournalEntry& old, const JournalEntryFile& file, Date at, SourcePath path,
                             const std::function<void(std::string& text, JournalEntry::Content& content)>& change,
                             std::optional<Date> deletedAt) {
  std::string text = old.text;
  JournalEntry::Content content = old;
  if (change) change(text, content);
  JournalEntry revision(old.id, old.createdAt, std::move(text), std::move(content),
                        {at, std::vector<std::string>{file.filename()}, deletedAt});
  if (old.openSource) {
    revision.openSource = OpenJournalSource{path == SourcePath::kept ? old.openSource->path : std::nullopt,
                                            old.openSource->properties, std::nullopt};
  }
  return revision;
}

std::vector<Uuid> ownChain(const JournalEntry& folder) {
  std::vector<Uuid> chain = folder.document ? folder.document->folders : std::vector<Uuid>{};
  chain.push_back(folder.id);
  return chain;
}

// The size test comes first because std::equal would otherwise read past the end of a shorter
// list.
bool startsWith(const std::vector<Uuid>& folders, const std::vector<Uuid>& prefix) {
  return folders.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), folders.begin());
}

// An unreadable item below the folder could be an entry the subtree would silently miss. The slash
// test keeps siblings apart: for "a/1", "a/1/x" throws but "a/12/x" does not.
void requireReadableFolder(const JournalEntryStore& store, const JournalEntryStore::Contents& contents,
                           const std::string& relative) {
  const std::string root = store.directory().string() + "/";
  for (const std::filesystem::path& item : contents.unreadable) {
    const std::string path = item.string();
    if (path.compare(0, root.size(), root) != 0) continue;
    const std::string_view inside = std::string_view(path).substr(root.size());
    if (inside.size() > relative.size() && inside.substr(0, relative.size()) == relative &&
        inside[relative.size()] == '/') {
      throw JournalEntryError::invalidEntry();
    }
  }
}

// Directories only nominate ids; the heads' own folder lists decide. An entry moved elsewhere may
// still have an old file here, and its head then drops out. The folder must have a document, and
// is matched by file because its list lacks its own id.
std::vector<std::pair<JournalEntryFile, JournalEntry>> collectSubtree(const JournalEntryStore& store,
                                                                      const JournalEntryStore::Contents& contents,
                                                                      const JournalEntryFile& folderFile,
                                                                      const JournalEntry& folder) {
  const std::string subtree = folder.document->directory(folder.id);
  requireReadableFolder(store, contents, subtree);
  std::set<Uuid> candidates;
  for (const JournalEntryFile& file : contents.files) {
    const std::string& directory = file.directory();
    if (directory == subtree ||
        (directory.size() > subtree.size() && directory.compare(0, subtree.size(), subtree) == 0 &&
         directory[subtree.size()] == '/')) {
      candidates.insert(file.id());
    }
  }
  const std::vector<Uuid> ids(candidates.begin(), candidates.end());
  const std::vector<Uuid> chain = ownChain(folder);
  std::vector<std::pair<JournalEntryFile, JournalEntry>> heads;
  for (const JournalEntryFile& head : headsOf(store, contents, ids)) {
    JournalEntry entry = store.read(head);
    if (!entry.document) throw JournalEntryError::invalidEntry();
    if (head == folderFile || startsWith(entry.document->folders, chain)) heads.emplace_back(head, std::move(entry));
  }
  return heads;
}

// The folders must start with the old chain, or the iterator passes the end. Folders {1, 2, 3},
// old chain {1, 2} and new prefix {9} give {9, 3}.
std::vector<Uuid> reRooted(const std::vector<Uuid>& folders, const std::vector<Uuid>& oldChain,
                           const std::vector<Uuid>& newPrefix) {
  std::vector<Uuid> out = newPrefix;
  out.insert(out.end(), folders.begin() + static_cast<std::ptrdiff_t>(oldChain.size()), folders.end());
  return out;
}

}  // namespace quorvane::organization
