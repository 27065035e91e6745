// JournalEntryStore: the only access to the journal's revisions, kept as immutable files named
// after the entry and the SHA-256 of their bytes under the vault's "entries" folder, with shared
// media payloads, purge records and crash-safe batches (layout in store_layout.h).
//
// The store value holds no state of its own: every call reads the disk again, so copies are
// interchangeable. Files are reached only through the FileSystem seam and read with read(2).
//
// Locking: one recursive mutex per process (`accessLock()`), held for the whole of every scan,
// write, adoption, media collection and purge-record operation. It is recursive because those
// operations call one another (a write scans to locate a file, a purge scans and adopts). Plain
// reads take no lock: a revision file never changes once it has its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/file_system.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/journal_media.h"
#include "core/journal/store/store_layout.h"
#include "core/vault/memo_id.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class JournalEntryStore {
 public:
  // A stored file, a payload and a draft are each at most this large.
  static constexpr int64_t maximumFileBytes = JournalEntry::maximumFileBytes;
  static constexpr size_t maximumBatchItems = 20'000;
  static constexpr int64_t maximumManifestBytes = 20'000'000;
  static constexpr size_t maximumPurgeNames = 20'000;
  static constexpr int64_t maximumPurgeRecordBytes = 4'000'000;
  // Slack added to the inline estimate for the JSON syntax around the media.
  static constexpr int64_t inlineEstimateMargin = 16'384;

  struct Record;
  // Revisions already decoded, by file. A revision's name carries the digest of its bytes, so a
  // record stays true for as long as its file exists.
  using Records = std::unordered_map<JournalEntryFile, Record>;

  // The result of every archive scan.
  struct Contents {
    std::vector<JournalEntryFile> files;  // sorted by file name, stably
    // Items in the archive that are not usable revision files, and folders that could not be
    // read: while this is not empty the scan saw only part of the archive.
    std::vector<std::filesystem::path> unreadable;
    // What the scan's producer decoded on the way (the open-journal refresh does), so that a
    // listing that follows reads no revision twice; absent or partial is fine.
    std::shared_ptr<const Records> records = nullptr;
    // The stamp of each file as the producer's walk took it, one per file, when it kept them
    // (the open-journal refresh does): a listing that follows looks at no revision twice.
    std::vector<std::optional<FileStamp>> stamps;
  };

  // One decoded stored revision: a plain entry, or the header of a media snapshot with its
  // payload reference and inventory (both present or both absent).
  struct Record {
    JournalEntry header;
    std::optional<JournalMediaReference> media;
    std::optional<JournalMediaInventory> inventory;
  };

  struct Listing {
    JournalEntry entry;
    JournalMediaInventory media;
  };

  using DrawingPreview = std::function<std::optional<std::string>(std::string_view handwriting)>;
  // Filled by the open journal: brings the editable notes and the archive in line and returns the
  // archive it ends with, with the records it decoded when asked for them (`withRecords`).
  // Without it, the working files are the archive as it stands.
  using OpenJournalRefresh = std::function<Contents(const JournalEntryStore&, bool withRecords)>;
  // Filled by the open journal too: after a save that wrote `saved` in place of `replaced`,
  // publishes that entry alone when nothing else can depend on it; false, having written
  // nothing, when the whole refresh must run.
  using OpenJournalSave =
      std::function<bool(const JournalEntryStore&, const JournalEntryFile& replaced, const JournalEntryFile& saved)>;

  // The store of the vault's "entries" folder. Nothing is created or checked on disk. The
  // checksum provider and the file system must outlive the store and its copies.
  JournalEntryStore(const VaultLayout& layout, const ChecksumProvider& checksum, DrawingPreview drawingPreview = {},
                    FileSystem& fileSystem = localFileSystem());

  static std::recursive_mutex& accessLock();

  const std::filesystem::path& directory() const { return layout_.directory(); }
  const JournalStoreLayout& layout() const { return layout_; }
  const ChecksumProvider& checksum() const { return *checksum_; }
  const DrawingPreview& drawingPreview() const { return drawingPreview_; }
  void setOpenJournalRefresh(OpenJournalRefresh refresh) { openJournalRefresh_ = std::move(refresh); }
  void setOpenJournalSave(OpenJournalSave save) { openJournalSave_ = std::move(save); }

  // ---- Archive scan ------------------------------------------------------------------------

  // Every revision file of the archive. Completes or discards interrupted batches first, and
  // deletes the revision files that purge records name. A missing store folder is empty and is
  // not created. Throws the batch recovery's and the purge records' errors, and
  // JournalEntryError::invalidFilename when the store folder is a symbolic link. Items that are
  // not revision files (links, bad names, devices) and folders that cannot be listed go to
  // `unreadable`; the scan goes on.
  Contents loadArchive() const { return loadArchive(nullptr); }
  // The same scan, with `stamps[i]` the stamp of `files[i]` taken by the listing itself (each
  // folder opened once, never through a link; nothing for a file that could not be examined):
  // for a caller that tells unchanged revision files from replaced or damaged ones. Folders are
  // listed on a few threads; CancellationError besides the scan's errors.
  Contents loadArchive(std::vector<std::optional<FileStamp>>* stamps) const;
  Contents load() const { return loadArchive(); }
  // The archive after the open-journal refresh (see OpenJournalRefresh); `withRecords` for a
  // caller that reads the revisions next and would rather not decode them again.
  Contents refreshWorkingFiles(bool withRecords = false) const;
  // The working files brought in line after a save of `replaced` as `saved`: that entry's alone
  // when the open journal can show nothing else changes (see OpenJournalSave), else the whole
  // refresh. The refresh's errors.
  void refreshAfterSave(const JournalEntryFile& replaced, const JournalEntryFile& saved) const;

  // ---- Reading -----------------------------------------------------------------------------

  // Where a revision lies. A file known by its name alone (empty directory) that is not in the
  // store folder is looked for in the whole archive; never fails.
  std::filesystem::path url(const JournalEntryFile& file) const;

  // The complete revision, media re-attached. Errors of the stored-file checks (invalidFilename,
  // tooLarge, checksumMismatch), of decoding (invalidEntry…), of the payload checks, and
  // FileSystemError when a file cannot be read.
  JournalEntry read(const JournalEntryFile& file) const;

  // The revision and what its media hold. Without media, a snapshot's payload is only checked on
  // disk (invalidEntry when it is missing, a link or of a wrong size), never read.
  Listing readListing(const JournalEntryFile& file, bool includeMedia) const;

  // The heads among `files`: those that no given revision names in `supersedes`, sorted by file
  // name, stably. CancellationError when the current task is cancelled, else the first read
  // error; no partial result.
  std::vector<JournalEntryFile> currentFiles(const std::vector<JournalEntryFile>& files) const;

  // The same heads with the record each was decoded to, so that a listing reads every revision
  // once: `listing(head, record, …)` then gives what readListing would. Same errors.
  // Revisions found in `known` are taken from there instead of being read again.
  std::vector<std::pair<JournalEntryFile, Record>> currentRecords(const std::vector<JournalEntryFile>& files,
                                                                  const Records* known = nullptr) const;
  // The revision as stored, a snapshot's payload neither read nor checked: readListing gives
  // listing(file, record(file), …). The stored-file checks' and decoding errors.
  Record record(const JournalEntryFile& file) const { return readRecord(file); }
  // The same read sequence on a copy at `location` (a download), with the same errors.
  Record recordAt(const JournalEntryFile& file, const std::filesystem::path& location) const {
    return readRecord(file, location);
  }
  Listing listing(const JournalEntryFile& file, Record record, bool includeMedia) const;

  // The read checks of a revision at `location` (default: url(file)); the payload is not read.
  void verify(const JournalEntryFile& file, const std::optional<std::filesystem::path>& location = {}) const;

  // Three times the revision's size plus its payload's size.
  int64_t estimatedExportBytes(const JournalEntryFile& file) const;

  // The record's header with its payload applied: the payload checks (verifyMedia), an empty
  // payload or an inventory that differs (invalidEntry), the entry's validation.
  JournalEntry materialize(const Record& record, const Uuid& id) const;

  // ---- Writing -----------------------------------------------------------------------------

  // Stores `entry` as a new revision and returns its identity. With `reusing` and `original`
  // (the full content stored in `reusing`) whose media equal the entry's, the payload of
  // `reusing` is used again. Under accessLock; recovers batches first. Errors: the entry's
  // validation, tooLarge, invalidFilename for a folder leaving the store or passing a link, the
  // checks of a file already at the final name (which is kept, never replaced), FileSystemError.
  // No temporary file is left behind on any failure.
  JournalEntryFile write(const JournalEntry& entry, const std::optional<JournalEntryFile>& reusing = {},
                         const std::optional<JournalEntry>& original = {}) const;

  // The bytes to store for `entry`: its plain JSON without media, else a media snapshot whose
  // payload is `reuse` (verified, not compared) or the entry's media written to .media.
  std::string storedBytes(const JournalEntry& entry, const std::optional<JournalMediaReference>& reuse) const;

  // Creates the folder `url` inside the store folder, and syncs the parent of every folder it
  // made. invalidFilename when it is not inside, has a "." or ".." component, or when the store
  // folder or any folder on the way is a symbolic link; FileSystemError when it cannot be created
  // or a parent cannot be synced.
  void prepare(const std::filesystem::path& url) const;

  // ---- Batches (the caller holds accessLock) -----------------------------------------------

  // Installs new revisions all together or not at all, across crashes. Each item pairs the
  // revision replaced with the new entry, whose media must equal it (its payload is reused).
  // Returns the new identities in item order; identical results are staged once.
  // tooLarge over 20,000 items or for a revision over the cap; the errors of reading the
  // replaced revisions and of storedBytes; nothing reaches the archive on failure.
  std::vector<JournalEntryFile> commitSnapshots(const std::vector<std::pair<JournalEntryFile, JournalEntry>>& items) const;

  // Several new revisions made durable together, with one flush for the lot instead of a few
  // for each: for a caller that writes many in a row (the import of notes edited outside). Each
  // revision is staged, unsynced, in a private batch folder as it is written (the first is held
  // in memory until a second comes: a batch of one is written as `write` writes it, which costs
  // less than a manifest); `commit` syncs them all at once, then writes the manifest and
  // installs them as commitSnapshots does. A crash
  // therefore leaves a committed chunk whole or absent, and never a revision whose bytes were not
  // yet durable. Until `commit` the revisions are not in the archive: the caller takes their
  // records from here, and nothing may name them in a durable record before. The batch holds
  // accessLock for its lifetime, and the recoveries run meanwhile (by a write or a scan in
  // between) leave its folder alone. Destroyed without a commit, it removes what it staged.
  class RevisionBatch {
   public:
    // The store must outlive the batch. Nothing is created on disk before the second write.
    explicit RevisionBatch(const JournalEntryStore& store);
    ~RevisionBatch();
    RevisionBatch(const RevisionBatch&) = delete;
    RevisionBatch& operator=(const RevisionBatch&) = delete;

    // As `write` would store it, staged; the same errors, FileSystemError for the staging. Once
    // maximumBatchItems revisions are staged, they are committed before the next is staged:
    // chunks stay whole, a run of imports has no limit.
    JournalEntryFile write(const JournalEntry& entry, const std::optional<JournalEntryFile>& reusing = {},
                           const std::optional<JournalEntry>& original = {});
    // The record of a revision this batch wrote, decoded from its bytes; nothing for any other.
    const Record* record(const JournalEntryFile& file) const;
    // Installs every staged revision durably, as commitSnapshots does. Nothing to do when none is
    // staged. The errors of the sync, the manifest's write and the installation; on failure
    // before the manifest, nothing reaches the archive.
    void commit();

   private:
    // A revision not yet written anywhere: the first one, which a batch of one writes as a plain
    // write does, since one revision needs no manifest to appear whole.
    struct Held {
      JournalEntryFile file;
      std::string bytes;
    };
    // Stages what is held, making the batch folder first.
    void stageHeld();
    // Stages the bytes of `file` in the batch folder and lists them for the manifest.
    void stageBytes(const JournalEntryFile& file, std::string_view bytes);

    const JournalEntryStore& store_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::optional<Held> held_;
    std::filesystem::path folder_;  // empty until the first revision is staged
    std::vector<std::string> manifest_;
    std::vector<std::filesystem::path> staged_;
    Records records_;
  };

  // Installs every committed batch in full and deletes every abandoned one. invalidFilename for
  // an item of .folder-moves that is not a folder named by a UUID or a manifest that is not a
  // plain file of at most 20,000,000 bytes; invalidEntry for a manifest with 0 or more than
  // 20,000 paths or a path twice; the checks of a staged revision needed but not good. A batch
  // that fails stays on disk; recovery is idempotent.
  void recoverFolderMoves() const;

  // ---- Stored-file checks ------------------------------------------------------------------

  // A regular file with no link on the way inside the store (invalidFilename), of 1 to
  // 50,331,648 bytes (tooLarge), whose SHA-256 is `file.digest` (checksumMismatch).
  void validateStoredFile(const JournalEntryFile& file, const std::filesystem::path& url) const;

  // A media snapshot (validated, no fallback once it decoded as one) or a plain entry, that
  // belongs to `file` (validateRelationship).
  Record decodeRecord(std::string_view data, const JournalEntryFile& file) const;

  // invalidEntry unless the entry has the file's id, sits in the folder its document names (any
  // document at the store root), and supersedes only revisions of itself.
  static void validateRelationship(const JournalEntry& entry, const JournalEntryFile& file);

  // invalidEntry unless a regular file, not a link, in a folder that is not a link, of 8 to
  // 50,331,648 bytes. FileSystemError when its attributes cannot be read.
  void validateMediaPath(const std::filesystem::path& url) const;

  // invalidFilename for a malformed digest (before any file access); the path checks; invalidEntry
  // without the "bplist00" signature; checksumMismatch. Default location: the store's payload.
  void verifyMedia(std::string_view digest, const std::optional<std::filesystem::path>& url = {}) const;

  // Installs a payload received from another device, after verifying it. Under accessLock.
  void adoptMedia(std::string_view digest, const std::filesystem::path& url) const;

  // Deletes the payloads no revision references. Deletes nothing, without error, while the scan
  // finds anything unreadable. Under accessLock.
  void discardUnreferencedMedia() const;

  // ---- Revision operations -----------------------------------------------------------------
  // Each writes one new revision and returns it; none changes a file. `at` is the date of the
  // change. The replaced revision is read outside accessLock.

  // invalidEntry… from the organisation's check, then the writer's errors.
  JournalEntryFile create(const Uuid& id, std::string text, std::optional<std::string> photo, Date at,
                          std::optional<JournalPlace> place = {}, std::optional<std::string> handwriting = {},
                          std::optional<JournalAudio> audio = {}, std::optional<JournalDocument> document = {},
                          std::optional<JournalOrganization> organization = {},
                          std::optional<std::vector<std::string>> extraPhotos = {},
                          std::optional<std::vector<JournalAttachment>> attachments = {},
                          std::optional<JournalKnowledge> knowledge = {}) const;

  // Absent attachments, knowledge and organisation keep the old ones (the transcript is dropped
  // when the audio changes); absent photo, extra photos, place, handwriting and audio remove
  // them. invalidEntry for a trashed revision.
  JournalEntryFile update(const JournalEntryFile& file, std::string text, std::optional<std::string> photo, Date at,
                          std::optional<JournalPlace> place = {}, std::optional<std::string> handwriting = {},
                          std::optional<JournalAudio> audio = {},
                          std::optional<std::vector<std::string>> extraPhotos = {},
                          std::optional<std::vector<JournalAttachment>> attachments = {},
                          std::optional<JournalKnowledge> knowledge = {},
                          std::optional<JournalOrganization> organization = {}) const;

  // invalidEntry when the revision is already in the trash.
  JournalEntryFile moveToTrash(const JournalEntryFile& file, Date at) const;
  // invalidEntry when the revision is not in the trash.
  JournalEntryFile restore(const JournalEntryFile& file, Date at) const;

  // One revision with the content of `kept` replacing every file of `replacing`. invalidEntry
  // when `kept` is not among them, there are fewer than two, or one belongs to another entry.
  JournalEntryFile keepVersion(const JournalEntryFile& kept, const std::vector<JournalEntryFile>& replacing,
                               Date at) const;

  // ---- Purge records and adoption ----------------------------------------------------------

  // Every name of every purge record. invalidEntry for a record file that is not a plain file or
  // over 4,000,000 bytes, checksumMismatch for one not named by its digest, the record check's
  // errors; the error of prepare when .purged lies under a link. Under accessLock.
  std::set<std::string> purgedFilenames() const;
  // Record file name → bytes, with the same checks.
  std::map<std::string, std::string> purgeRecords() const;
  std::set<MemoID> purgedMemoIDs() const;
  std::set<std::string> requestedPurgeNames() const;

  // Stores a record received from another device, byte for byte, once it is checked. tooLarge
  // over 4,000,000 bytes; the record check's errors; invalidFilename when a link stands at its
  // name. Returns true once stored.
  bool adoptPurgeRecord(std::string_view name, std::string_view data) const;

  // Installs a revision downloaded to `from`. invalidEntry for a purged name; the stored-file
  // checks and decoding; the payload must already be in the store.
  void adopt(const JournalEntryFile& file, const std::filesystem::path& from) const;

  // Purges everything that leads only to trashed heads, and the given memos, with as many purge
  // records as the limits need; returns the number of trashed heads purged. invalidEntry when
  // the archive has unreadable items before or after.
  int64_t purgeTrash(const std::vector<MemoID>& purgingMemos) const;

  // ---- Organisation edits and page moves (src/core/organization) ---------------------------
  // Each writes new revisions derived from the current ones and never changes a file. Every
  // edited file must be its entry's only current head (JournalEntryError::invalidEntry
  // otherwise), checked and written under accessLock; edits of several entries go through one
  // batch commit, so a crash leaves all of them or none. A single-entry edit returns the given
  // file when there is nothing to change. Besides the cases named, the errors of the scan, the
  // reads, the validation and the writer are thrown unchanged; a failed edit writes nothing.

  // Sets the knowledge status. invalidEntry for a trashed or folder entry.
  JournalEntryFile setKnowledgeStatus(const JournalEntryFile& file, JournalKnowledge::Status status, Date at) const;

  // Appends "[title](<quorvane://note/…>)" to `from`'s text, unless the text already names the
  // target's note address in any case. invalidEntry for the same entry twice, a title that is
  // empty, over 4096 bytes or holds a line break, heads that are not exactly {from, to}, or a
  // trashed or folder entry on either side.
  JournalEntryFile appendKnowledgeLink(const JournalEntryFile& from, const JournalEntryFile& to,
                                       const std::string& title, Date at) const;

  // Replaces the tags and collections, lists taken as given (not normalised); a revision is
  // written even when they are unchanged. The organisation's check (before any read), then
  // invalidEntry for a trashed or folder entry.
  JournalEntryFile organize(const JournalEntryFile& file, const JournalOrganization& organization, Date at) const;

  // Adds one trimmed name to the group. invalidEntry for a blank or invalid name, a trashed or
  // folder entry, or a result over the limits.
  JournalEntryFile addToOrganization(const JournalEntryFile& file, JournalOrganization::Group group,
                                     const std::string& name, Date at) const;

  // Renames (removes, without `to`) a tag or collection in every current head carrying it,
  // trashed entries included and folders left out, in one batch; returns the committed files.
  // The names are checked before anything is read; invalidEntry while the scan finds unreadable
  // items; tooLarge over 20,000 changed entries.
  std::vector<JournalEntryFile> changeOrganization(JournalOrganization::Group group, const std::string& name,
                                                   const std::optional<std::string>& to, Date at) const;

  // Renames a live folder to the trimmed name; the writer's validation refuses a bad name.
  JournalEntryFile renameFolder(const JournalEntryFile& file, const std::string& name, Date at) const;

  // Moves live pages into the folder chain `to` (outermost first; empty for the top of the page
  // tree), dropping their position and their open-journal path. invalidEntry for an item that is
  // not a live page, or a chain that is too deep, repeats a folder, holds the page or does not
  // lead through live folders each inside the one before. movePages: invalidEntry for an empty
  // list or two files of one entry; pages already there are left out.
  JournalEntryFile movePage(const JournalEntryFile& file, const std::vector<Uuid>& to, Date at) const;
  std::vector<JournalEntryFile> movePages(const std::vector<JournalEntryFile>& files, const std::vector<Uuid>& to,
                                          Date at) const;

  // Moves a live folder and everything inside it under `to`. The chain checks of movePage, and
  // invalidEntry when the folder would go into itself or its own subtree, when anything inside
  // would end deeper than 12 folders, or while an item of its subtree is unreadable; all
  // refused before anything is written. A folder already there gives [file] and writes nothing.
  std::vector<JournalEntryFile> moveFolder(const JournalEntryFile& file, const std::vector<Uuid>& to, Date at) const;

  // Moves a live page or folder into `to` and numbers the destination's live pages and folders
  // 0, 1, 2… in the order of `orderedSiblings`, which must name exactly them and the item, each
  // once. A folder's contents move with it. invalidEntry as for moveFolder, and when an entry to
  // change is in conflict. Only revisions whose folders or position change are written.
  std::vector<JournalEntryFile> placeItem(const JournalEntryFile& file, const std::vector<Uuid>& to,
                                          const std::vector<Uuid>& orderedSiblings, Date at) const;

  // Puts a live folder in the trash and lifts everything inside it one level up, into the
  // folder's parent. invalidEntry as for moveFolder.
  std::vector<JournalEntryFile> removeFolderKeepingContents(const JournalEntryFile& file, Date at) const;

 private:
  // The read sequence at a location: the stored-file checks on one read of the bytes (the digest
  // is taken of exactly the bytes decoded), then decodeRecord.
  Record readRecord(const JournalEntryFile& file, const std::filesystem::path& location) const;
  Record readRecord(const JournalEntryFile& file) const { return readRecord(file, url(file)); }
  // Whether the file at `location` passes the read sequence.
  bool isGoodStoredFile(const JournalEntryFile& file, const std::filesystem::path& location) const;
  // invalidFilename when a folder between `url` and the store folder is a symbolic link.
  void requireNoLinkedFolder(const std::filesystem::path& url) const;
  // Stat checks of a stored revision; the size it reports.
  int64_t checkStoredFileAttributes(const std::filesystem::path& url) const;

  // Folder path → its stamped listing, nothing where it could not be listed.
  using FolderListings = std::unordered_map<std::string, std::optional<std::vector<DirectoryEntry>>>;
  // Every folder below `root` that the walk will enter, listed with stamps, side by side.
  FolderListings listFolders(const std::filesystem::path& root) const;
  // One folder of the archive scan; `stamps` (one per file found) and `checked` (every folder
  // listed) grow with `out.files`. Listings come from `listed` when given.
  void walk(const std::filesystem::path& folder, const std::string& relative, const std::set<std::string>& purged,
            Contents& out, std::vector<std::optional<FileStamp>>* stamps, std::vector<std::string>& checked,
            FolderListings* listed) const;
  std::vector<std::string> validatePurgeRecord(std::string_view name, std::string_view data) const;
  std::map<std::string, std::string> readPurgeRecords() const;
  // Installs a sealed batch, or removes one without a manifest. `stagedHere`: sealed by this
  // process a moment ago, its staged files checked as they were staged.
  void recoverBatch(const std::filesystem::path& batch, bool stagedHere = false) const;
  // Stages `bytes`, the stored form of a revision of `id` in the folder `relative`, in `batch`
  // under the name of the digest of what is on disk, unsynced, and returns its identity. The same
  // name twice is staged once: `named` is false for a revision already staged. FileSystemError.
  JournalEntryFile stage(const std::filesystem::path& batch, const Uuid& id, const std::string& relative,
                         std::string_view bytes, bool& named) const;
  // Makes the staged files durable with one flush, then writes the manifest naming `paths`.
  void sealBatch(const std::filesystem::path& batch, const std::vector<std::filesystem::path>& staged,
                 const std::vector<std::string>& paths) const;
  // Makes the renames into `installed` durable: a sync of each folder they went to when those are
  // few, else one sync of the store's file system, or of each folder where the kernel cannot sync
  // a file system.
  void syncInstalled(const std::vector<std::filesystem::path>& installed) const;
  // The bytes `write` stores for `entry` (see there for `reusing` and `original`); tooLarge over
  // the cap.
  std::string revisionBytes(const JournalEntry& entry, const std::optional<JournalEntryFile>& reusing,
                            const std::optional<JournalEntry>& original) const;
  // The end of `write`: the stored bytes of a revision of `id` in the folder `relative`, written
  // to a temporary there and installed.
  JournalEntryFile writeBytes(const std::string& relative, const Uuid& id, std::string_view bytes) const;
  // Names the temporary file after its digest on disk and moves it into place, never over a file.
  JournalEntryFile installTemporary(const std::string& relative, const Uuid& id,
                                    const std::filesystem::path& temporary) const;

  // Folders below the store seen to be folders, not links, by a listing or by a check: a folder
  // holding many revisions is looked at once rather than once per revision read below it.
  // Shared by copies of the store.
  struct CheckedFolders {
    std::mutex lock;
    std::unordered_set<std::string> paths;
  };
  void noteCheckedFolder(const std::filesystem::path& folder) const;
  void noteCheckedFolders(std::vector<std::string> folders) const;

  JournalStoreLayout layout_;
  const ChecksumProvider* checksum_;
  DrawingPreview drawingPreview_;
  FileSystem* fileSystem_;
  OpenJournalRefresh openJournalRefresh_;
  OpenJournalSave openJournalSave_;
  std::shared_ptr<CheckedFolders> checkedFolders_ = std::make_shared<CheckedFolders>();
};

}  // namespace quorvane
