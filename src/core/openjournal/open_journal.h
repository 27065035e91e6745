// OpenJournal: the journal mirrored as editable Markdown notes under "Notes" and "Journal", with
// their assets under "Médias" and "Canevas", refreshed both ways. Outside edits, new notes,
// moves and deletions come back as revisions; changed entries are published again; notes and
// assets that no longer belong to anything are removed only while they are exactly what was
// published. The state of the last publication lives in ".quorvane/open-journal.json".
//
// Every operation that writes a revision or the open journal holds the journal store's
// process-wide recursive lock. Errors are JournalEntryError values, FileSystemError and
// CancellationError; no user text is produced here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/journal/journal_document.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/openjournal/open_journal_archive.h"
#include "core/openjournal/open_journal_files.h"
#include "core/openjournal/open_journal_state.h"
#include "core/vault/read_cache.h"

namespace quorvane {

class OpenJournal {
 public:
  static constexpr std::string_view mediaFolder = "M\xC3\xA9" "dias";  // precomposed e-acute
  static constexpr std::string_view canvasFolder = "Canevas";

  struct Refresh {
    JournalEntryStore::Contents contents;  // the store's files, unreadable notes appended
    OpenJournalState state;                // what is published now
    // Note paths where an entry could not be published: a folder on the way is a symbolic link
    // or cannot be made. The entry stays in the store; the rest is published as usual.
    std::set<std::string> unplacedNotes;
  };

  struct PublishedAssets {
    std::map<std::string, std::string> photos;  // photo name (and "./" + name) → relative link
    std::vector<std::string> lines;             // the media block's link lines
  };

  // Every memo's audio file as a vault-relative path, as OpenJournalFiles::openMemoPaths gives
  // it, worked out with the pass's read cache. The application answers from the memo rows its
  // listing keeps there, so that a pass reads only the memo files that changed; without a source
  // every memo file is read.
  using MemoPathSource = std::function<std::map<MemoID, std::string>(ReadCache& cache)>;

  // Memo identifiers by their audio's vault-relative path, for the links of imported notes:
  // either a map at hand, or a way to work one out that is taken only once a note holds a link
  // (it names every memo of the vault, and most imported notes hold none). Nothing means every
  // memo is read where it is needed.
  class MemosByPath {
   public:
    MemosByPath(const std::map<std::string, MemoID>* known = nullptr) : known_(known) {}
    explicit MemosByPath(std::function<const std::map<std::string, MemoID>*()> source) : source_(std::move(source)) {}
    const std::map<std::string, MemoID>* get() const { return known_ ? known_ : source_ ? source_() : nullptr; }

   private:
    const std::map<std::string, MemoID>* known_ = nullptr;
    std::function<const std::map<std::string, MemoID>*()> source_;
  };

  // The store and the file system must outlive this value, and so must `cache` when given: a
  // request that lists after refreshing shares its read cache with the refresh, which otherwise
  // loads and saves the vault's own for each pass.
  explicit OpenJournal(const JournalEntryStore& store, FileSystem& fileSystem = localFileSystem(),
                       ReadCache* cache = nullptr, MemoPathSource memoPaths = {});

  const OpenJournalFiles& files() const { return files_; }

  // One locked pass: imports outside edits, trashes entries whose notes were deleted, publishes
  // every changed entry, removes stale notes and assets, saves the state. Stops early, writing
  // nothing, when no input changed. Notes that could not be read or imported, the notes of
  // entries too large to render within a note's size limit (left as they are), and notes that
  // cannot be placed are listed after the store's unreadable items. With `withRecords`, the
  // contents carry the record of every revision read, for a listing that follows. Without
  // `withState`, a pass that stops early leaves `state` empty rather than decoding the state
  // file for a caller that only lists.
  Refresh refreshOpenJournal(bool withRecords = false, bool withState = true) const;

  // After a save that wrote `saved` in place of `replaced`, publishes that entry's note alone,
  // when the inputs were recorded as leaving nothing to do (see the read cache's refresh record)
  // and the save can change nothing else a pass would do: the entry had that one head, its path
  // was its own and stays so, neither revision has media, assets or links, its note still holds
  // what was published and the state was published from the recorded heads. The state and the
  // record then stand for the inputs as a pass would leave them; any other change since the
  // record still shows to the next pass. False, having written nothing, whenever that cannot be
  // shown, or when the user changed the note meanwhile: the caller runs the whole pass.
  bool publishSavedEntry(const JournalEntryFile& replaced, const JournalEntryFile& saved) const;

  // ---- Import of outside edits -------------------------------------------------------------

  // Writes a revision from a note found at `path`; false when the note carries no change.
  // invalidFilename for a path that is not a note path; the reader's errors; invalidEntry for an
  // edit of a purged or unknown base, a note of another entry, a copy without its base, a new
  // note without identifier; the front matter's errors; the store's write errors.
  // `memosByPath`, when given, are the memos of the pass (see restoreOpenLinks). With `batch`,
  // the revision is staged there and listed in the archive from its record: a pass importing
  // many notes commits the batch once, after the last, so that all its revisions are made
  // durable together, and before anything that names them is written or read from disk.
  bool importOpenNote(std::string_view data, const std::string& path, const std::map<std::string, Uuid>& links,
                      const std::optional<OpenJournalPublication>& fallback, OpenJournalArchive& archive,
                      const std::set<std::string>& purged,
                      const MemosByPath& memosByPath = {},
                      JournalEntryStore::RevisionBatch* batch = nullptr) const;

  // The revision an earlier import made of exactly these bytes at this path.
  std::optional<std::string> importedOpenRevision(std::string_view data, std::string_view path,
                                                  const OpenJournalArchive& archive) const;

  // Trashes the entry of a deleted note while its published revision is still an untrashed head.
  bool trashOpenNote(const OpenJournalPublication& publication, OpenJournalArchive& archive) const;

  // ---- Placement and links of an imported note ----------------------------------------------

  // The placement a note at `path` stands for; writes the folder entries that are missing.
  JournalDocument openLocation(std::string_view path, OpenJournalArchive& archive) const;

  // The journal text of an imported body: relative links to notes and memos, the original's
  // photo assets and wiki links turned back into the journal's own links. Links to memos are
  // found in `memosByPath` (memo identifiers by their audio's vault-relative path), which a pass
  // importing many notes works out once, and which is asked for only when the text holds a link;
  // without it every memo is read here, only then too. The memo scan's error.
  std::string restoreOpenLinks(std::string_view text, std::string_view path,
                               const std::optional<std::string>& publishedPath,
                               const std::map<std::string, Uuid>& links,
                               const std::optional<JournalEntry>& original,
                               const MemosByPath& memosByPath = {}) const;

  // ---- Assets --------------------------------------------------------------------------------

  // Folder, "/", openName(base), "-", SHA-256 of the bytes, then "." and the safe extension.
  std::string openAssetPath(std::string_view bytes, std::string_view name, std::string_view folder) const;

  // Writes the missing assets of one entry and records them in `state`. openURL's refusal,
  // FileSystemError, the encoders' errors.
  PublishedAssets publishOpenAssets(const JournalEntry& entry, const std::string& notePath,
                                    const std::map<Uuid, std::string>& paths,
                                    const std::map<MemoID, std::string>& memoPaths, OpenJournalState& state) const;

 private:
  const JournalEntryStore& store() const { return files_.store(); }
  const ChecksumProvider& checksum() const { return files_.store().checksum(); }
  std::string publishAsset(std::string_view bytes, std::string_view name, std::string_view folder,
                           const std::string& notePath, OpenJournalState& state) const;

  // The memo paths of one pass, from the source when there is one (see MemoPathSource).
  std::map<MemoID, std::string> readMemoPaths(ReadCache& cache) const;

  OpenJournalFiles files_;
  ReadCache* cache_;
  MemoPathSource memoPathSource_;
};

// Fills the store's refresh seam with the open-journal refresh: after this,
// `store.refreshWorkingFiles()` runs it and returns its contents. The file system must outlive
// the store, and so must `cache` when given (see the constructor).
void installOpenJournal(JournalEntryStore& store, FileSystem& fileSystem = localFileSystem(), ReadCache* cache = nullptr,
                        OpenJournal::MemoPathSource memoPaths = {});

}  // namespace quorvane
