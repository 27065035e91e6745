// OpenJournalArchive: an index over the journal store built for one refresh (or one phase of a
// synchronisation): every revision file, the record of each readable one (what the pass looks at
// for every head, not its whole header), and lookups by revision file name and by import
// fingerprint. Imports add the revisions they write, so later steps of the same pass see them;
// the index is never stored.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/openjournal/archived_header.h"
#include "core/vault/read_cache.h"

namespace quorvane {

// A revision's relative path as its parts (its directory, "/" and its file name, or the file name
// alone), compared without being built: every pass orders the heads by it and compares each head
// with the heads its note paths were worked out for.
using RelativePathParts = std::array<std::string_view, 3>;
RelativePathParts relativePathParts(const JournalEntryFile& file);
// Negative, zero or positive as the text `x` joins sorts before, as or after the text `y` joins,
// in byte order, which is the heads' order.
int compareRelativePaths(const RelativePathParts& x, const RelativePathParts& y);

class OpenJournalArchive {
 public:
  // Lists the store (its error propagates) and decodes every listed revision; a revision that
  // cannot be checked, read or decoded stays in `files` and is left out of the lookups. The store
  // must outlive the archive, which reads whole headers from it when asked for them.
  // CancellationError when the current task is cancelled.
  // `keepRecords` fills `records`, which is otherwise left empty: each holds a whole header, many
  // times the archive's own record, and only a listing that follows has a use for them.
  explicit OpenJournalArchive(const JournalEntryStore& store, bool keepRecords = false);
  // The same, taking the record of a listed revision from `known` when it is there: revision
  // names carry their digests, so a record read earlier in the same run is still that file's.
  // The records are taken, not copied: each one is let go once its revision's record is made,
  // so the pass never holds both at once. `listed`, when given, is a listing of the store known to be current and
  // replaces the walk.
  OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Records known,
                     std::optional<JournalEntryStore::Contents> listed = std::nullopt);
  // The same over a listing the caller has just taken of `store` (its loadArchive result).
  OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Contents listed, bool keepRecords);
  // The same, taking the record of every revision whose stamp is unchanged from `cache` rather
  // than from its file, and keeping there the records made anew; records of revisions no
  // longer listed are dropped from it when it is saved. The outcome is the same as without a
  // cache, but for `records`, which then holds only the revisions read from their files.
  // `stamps` are those loadArchive(&stamps) took with `listed`, one per listed file.
  OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Contents listed, bool keepRecords,
                     ReadCache& cache, std::vector<std::optional<FileStamp>> stamps);
  // Both at once: a record from `cache` where the stamp is unchanged, else the record from
  // `known` where an earlier step of the run read it, else from the file. `records` stays empty.
  OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Records known,
                     JournalEntryStore::Contents listed, ReadCache& cache,
                     std::vector<std::optional<FileStamp>> stamps);

  std::vector<JournalEntryFile> files;             // as listed, unreadable revisions included
  // The stamps of `files` as the cached constructor was given them, kept beside them (nothing
  // for a revision inserted since); empty without a cache.
  std::vector<std::optional<FileStamp>> stamps;
  std::vector<std::filesystem::path> unreadable;   // the listing's own unreadable items
  // What the pass looks at of each revision that could be decoded.
  std::unordered_map<JournalEntryFile, ArchivedRevision> revisions;
  // The record of every revision that could be read, headers or not, handed on with the
  // refresh's contents so that the listing after it decodes nothing again. Null unless kept.
  std::shared_ptr<JournalEntryStore::Records> records;
  // Keyed by the file name its value holds, so that the name is not held once more.
  std::map<std::string_view, JournalEntryFile> byFilename;
  std::map<std::string, JournalEntryFile> byFingerprint;
  // The decoded revisions that hold media (inline or in a payload).
  std::unordered_set<JournalEntryFile> withMedia;
  // Kept up to date by every addition, so that importing many notes stays linear: the file names
  // some decoded revision supersedes, the entries that have a file (listed or added), and the
  // decoded folder revisions by relative path.
  std::unordered_set<std::string> superseded;
  std::set<Uuid> entryIDs;
  std::map<std::string, JournalEntryFile> folderRevisions;

  const ArchivedRevision* revision(const JournalEntryFile& file) const;

  // The whole header of a revision the archive could decode, as a listing gives it (without the
  // media of a snapshot), read from the store the first time it is asked for and kept until the
  // archive goes; nothing for any other file, or when it can no longer be read. Safe to call from
  // several threads at once.
  const JournalEntry* header(const JournalEntryFile& file) const;

  // A decoded revision that no decoded revision supersedes.
  bool isHead(const JournalEntryFile& file) const;

  // The revisions no decoded revision supersedes, by relative path. Revision paths are ASCII
  // (lower-case identifiers and digests), so byte order is their canonical order.
  std::vector<JournalEntryFile> heads() const;

  // The heads that get a note: not trashed, not folders, the first head of each entry.
  std::vector<JournalEntryFile> selectedHeads() const;

  // The same two lists as the files with their records, for callers that look at every head:
  // no copy and no look-up per head. The pointers stay valid until the archive next changes.
  using Head = std::pair<const JournalEntryFile*, const ArchivedRevision*>;
  std::vector<Head> orderedHeads() const;
  // The same as orderedHeads() now, from `before`, which it gave when insertions() was
  // `insertionsBefore`: only the revisions inserted since are sorted in, and the heads they
  // supersede left out, rather than every head sorted again after a pass imports a few notes.
  std::vector<Head> orderedHeads(const std::vector<Head>& before, size_t insertionsBefore) const;
  // How many revisions insert() has been given so far.
  size_t insertions() const { return inserted_.size(); }
  static std::vector<Head> selected(const std::vector<Head>& orderedHeads);

  // Lists a revision just written in `files` (in the store's listing order), then reads it back
  // into the lookups. The read's errors propagate; the revision stays listed. With `staged`, the
  // record of a revision a batch holds until its commit is taken instead of reading the file.
  void insert(const JournalEntryStore& store, const JournalEntryFile& file,
              const JournalEntryStore::Record* staged = nullptr);

 private:
  struct Cached {
    ReadCache& cache;
    std::vector<std::optional<FileStamp>> stamps;
  };
  OpenJournalArchive(const JournalEntryStore& store, bool keepRecords, JournalEntryStore::Records* known,
                     std::optional<JournalEntryStore::Contents> listed, std::optional<Cached> cached = std::nullopt);
  void add(const JournalEntryFile& file, ArchivedHeader header, bool media);
  const JournalEntryStore* store_;
  std::vector<JournalEntryFile> inserted_;  // every file insert() was given, in order
  // Whole headers asked for so far, and those of revisions a batch holds until its commit, which
  // cannot be read from their files before. A node-based map: the pointers given out stay valid.
  mutable std::unordered_map<JournalEntryFile, JournalEntry> wholeHeaders_;
  mutable std::unique_ptr<std::mutex> wholeHeadersLock_ = std::make_unique<std::mutex>();
};

}  // namespace quorvane
