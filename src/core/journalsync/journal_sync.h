// JournalSync: the journal phase of a synchronisation run. After the memo passes it makes the
// journal's revision files and media payloads agree with their copies under "<root>/entries",
// then mirrors the open journal's notes ("Notes", "Journal") and assets ("Médias", "Canevas")
// on the server, turning notes edited or deleted there into revisions.
//
// Content-addressed files (revisions, payloads, assets) are never merged: every copy moved is
// checked against the digest that names it, and an upload is read back before its ETag is
// remembered. Per-item problems are anomalies of the outcome; a refused write, a transport
// failure or a local store error ends the phase (and the run) with that error. The state is
// saved as revisions finish (at most once a second) and at the end of each exchange, so an
// interrupted phase keeps what it did.
//
// One request at a time, except the folder walks and the note downloads (six in flight).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/checksum.h"
#include "core/http/http_client.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/journalsync/remote_identity_watch.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_archive.h"
#include "core/remote/remote_listing_cache.h"
#include "core/remote/webdav_entry.h"
#include "core/sync/sync_engine.h"
#include "core/vault/read_cache.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class JournalSync {
 public:
  // A revision, a payload or an asset is fetched only up to this size.
  static constexpr int64_t maximumTransferBytes = 50'331'648;
  // Notes are downloaded six at a time.
  static constexpr int downloadWidth = 6;

  // A listed file, by what the exchanges compare: a journal holds one revision and one note per
  // entry, and a whole listing entry for each was most of a walk's memory.
  struct ListedFile {
    std::optional<std::string> etag;
    std::optional<int64_t> contentLength;
  };
  // What a walk of "<root>/entries" found: revision files by store-relative path, payloads by
  // digest.
  struct EntriesListing {
    std::map<std::string, ListedFile> files;
    std::map<std::string, WebDAVEntry> media;
  };

  // What a walk of open-journal folders found: files by vault-relative path, with what the
  // exchange compares (a whole listing entry for each of ten thousand notes was most of the
  // walk's memory), and the roots the server does not have (answered 404).
  struct OpenListing {
    std::map<std::string, ListedFile> files;
    std::set<std::string> missingRoots;
  };

  // `engine` gives the remote root, the account's requests and the scratch folder; `client`
  // and `stateStore` must be the engine's own. `watch`, when given, is the client the engine
  // sends through, and tells whether the remote vault identity file was missing at the start
  // of the run. `memoPaths` gives the open journal the memos' audio paths as the application
  // keeps them (see OpenJournal::MemoPathSource); without it every memo file is read once per
  // pass. Everything given must outlive this value.
  JournalSync(const SyncEngine& engine, HTTPClient& client, SyncStateStore& stateStore, VaultLayout layout,
              const ChecksumProvider& checksum, std::shared_ptr<RemoteListingCache> listingCache,
              const RemoteIdentityWatch* watch = nullptr,
              JournalEntryStore::DrawingPreview drawingPreview = {}, OpenJournal::MemoPathSource memoPaths = {});

  JournalSync(const JournalSync&) = delete;
  JournalSync& operator=(const JournalSync&) = delete;

  // The phase as the engine calls it (the engine saves the state and refreshes the mirror
  // after it). Errors as synchronizeOpenJournal.
  void operator()(VaultSyncState& state, SyncOutcome& outcome);

  // ---- Revisions and payloads --------------------------------------------------------------

  // Sends what the server lacks, fetches what the device lacks, deletes purged names remotely.
  // Throws the store's errors, SyncError::from(status, phrase) for a refused request, the
  // transport's errors, CancellationError, the state store's errors.
  void synchronizeJournalEntries(VaultSyncState& state, SyncOutcome& outcome);

  // Makes one payload present and verified on both sides; false when that cannot be achieved
  // (nothing thrown). Throws a refused fetch, MKCOL or PUT, transport and state store errors.
  bool synchronizeMedia(const std::string& digest, const std::optional<WebDAVEntry>& remote,
                        const JournalEntryStore& store, VaultSyncState& state, SyncOutcome& outcome);

  // The visit step of the entries walk: records the revision files and payloads of one folder
  // listing and returns the folders to enter (only ".media", "journal/<id>" and chains of
  // lower-case identifiers under "pages").
  static std::vector<std::string> visitEntries(const std::string& entriesFolder, const std::string& path,
                                               const std::optional<std::vector<WebDAVEntry>>& listing,
                                               EntriesListing& into);

  // ---- Open-journal files ------------------------------------------------------------------

  // Walks the given vault-relative roots. A name that could not be a local file name (hidden,
  // "/" or "\", control characters, over 240 bytes) is neither returned nor entered.
  OpenListing openJournalListing(const std::vector<std::string>& roots, SyncOutcome& outcome);

  // True when every asset is confirmed on the server with its digest.
  bool synchronizeOpenAssets(const std::map<std::string, std::string>& assets, const JournalEntryStore& store,
                             VaultSyncState& state, SyncOutcome& outcome);

  // MKCOL of each parent folder of a file not yet in `made`.
  void makeOpenCollections(const std::string& path, std::set<std::string>& made, SyncOutcome& outcome);

  // DELETE under If-Match; false when the server copy changed since `etag`.
  bool deleteOpenFile(const std::string& path, const std::string& etag, SyncOutcome& outcome);

  // ---- Notes -----------------------------------------------------------------------------------

  // Makes every notes exchange build the archive of the store, even where no step would look at
  // it: what an exchange without one gives is compared with this in the tests.
  void buildArchiveAlways(bool always) { archiveAlways_ = always; }

  // The whole notes exchange (entries first). Errors as the operations above, the open
  // journal's, SyncError::from(status, phrase) for a refused note download or upload.
  void synchronizeOpenJournal(VaultSyncState& state, SyncOutcome& outcome);

 private:
  // Saves now / at most once a second (the rest at the end of the exchange).
  void saveState(const VaultSyncState& state);
  void recordProgress(const VaultSyncState& state);
  HTTPResponse send(const HTTPRequest& request, SyncOutcome& outcome);
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& to, SyncOutcome& outcome);
  std::string remotePath(std::string_view relative) const;
  std::string entriesFolder() const;
  void sendCollectionChain(const std::string& remotePath, const char* phrase, SyncOutcome& outcome);
  bool confirmAsset(const std::string& path, const std::string& digest, const std::optional<ListedFile>& listed,
                    const HTTPResponse& response, const std::filesystem::path& scratch, VaultSyncState& state);
  bool replaceDamagedAsset(const std::string& path, const std::string& digest, const ListedFile& listed,
                           const JournalEntryStore& store, const std::filesystem::path& scratch,
                           std::set<std::string>& made, VaultSyncState& state, SyncOutcome& outcome);
  std::string davRootPath() const;
  // The archive over the store as the last entries exchange left it: the headers of revisions
  // whose stamps are unchanged from the read cache, the records that exchange checked taken
  // over, the rest read. Takes what the exchange kept for it.
  OpenJournalArchive takeArchive(const JournalEntryStore& store);
  // Drops what the last entries exchange kept for an archive nobody is going to build.
  void forgetEntriesExchange();
  // The same, keeping first in the read cache the headers of the revisions that exchange read
  // and checked, as the archive would have kept them: a run that builds no archive would
  // otherwise read those revisions again on every later run.
  void keepCheckedHeaders();

  const SyncEngine& engine_;
  HTTPClient& client_;
  SyncStateStore& stateStore_;
  VaultLayout layout_;
  const ChecksumProvider& checksum_;
  std::shared_ptr<RemoteListingCache> listingCache_;
  const RemoteIdentityWatch* watch_;
  JournalEntryStore::DrawingPreview drawingPreview_;
  OpenJournal::MemoPathSource memoPaths_;
  std::set<std::string>* madeCollections_ = nullptr;  // the folders an entries exchange made or found
  // The records of the local revisions the last entries exchange read and checked, so that
  // the archive read after it decodes none of them again (it takes them); and that exchange's
  // listing of the store with the stamps its walk took, which spares the archive a walk when
  // the exchange wrote no revision, and tells which records still stand for their files when
  // it did.
  std::shared_ptr<JournalEntryStore::Records> checkedRecords_;
  std::optional<JournalEntryStore::Contents> exchangeListing_;
  bool listingIsCurrent_ = false;  // that listing is the store as it stands (no revision written)
  // The read cache the entries exchange judged unchanged revisions by, made before its walk.
  std::unique_ptr<ReadCache> entriesCache_;
  bool archiveAlways_ = false;
  bool mediaAdopted_ = false;  // a payload was installed or discarded since the notes exchange began
  std::chrono::steady_clock::time_point lastSave_{};
  bool unsaved_ = false;
  // The run calls the phase and saves the state right after it (skipping a save of what it
  // last saved), so the notes exchange's own last save would only write the same bytes again
  // and make an unchanged run write; it is still made once the phase saved on its own, since
  // the run then no longer knows what the store holds.
  bool leaveSaveToRun_ = false;
  bool savedInCall_ = false;
};

// The normal form of the ETag of a response: "OC-ETag", else "ETag"; none without either.
std::optional<std::string> responseETag(const HTTPResponse& response);

}  // namespace quorvane
