// SyncEngine: one synchronisation run of a vault's voice memos against a WebDAV tree (a
// Nextcloud server, or a local folder behind the folder gateway). Each pass surveys the server,
// reconciles the remembered state with the memo files, asks the planner what to do and carries
// the actions out one at a time; once a pass has nothing left to do, the journal phase runs.
//
// An engine lives for one request. Per-item problems become anomalies of the outcome; a
// rejected write, a transport failure or a local file error ends the run with that error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/error.h"
#include "core/http/http_client.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/wall_clock.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/remote_change_watch.h"
#include "core/remote/remote_listing_cache.h"
#include "core/remote/remote_survey.h"
#include "core/remote/webdav_requests.h"
#include "core/sync/remote_integrity_check.h"
#include "core/sync/sync_outcome.h"
#include "core/sync/sync_planner.h"
#include "core/sync/sync_state_store.h"
#include "core/sync/vault_conflict_resolution.h"
#include "core/vault/vault_lock.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class JournalEntryStore;

class SyncEngine {
 public:
  struct Configuration {
    std::string remoteRoot;  // relative to the account's WebDAV root; normalised by the planner
    std::string userAgent;
    std::string deviceID;  // names conflict copies
    int64_t chunkingThreshold = WebDAVRequests::chunkingThreshold;
    int64_t maxPasses = 4;
    std::optional<double> trashRetention;  // seconds; none: the remote trash is never purged
  };

  using Outcome = SyncOutcome;
  using Anomaly = SyncAnomaly;
  using VaultResolution = quorvane::VaultResolution;
  using VaultResolutionReceipt = quorvane::VaultResolutionReceipt;
  using IntegrityReport = quorvane::IntegrityReport;
  // Saves a state during a pass; may throw the state store's error.
  using Checkpoint = std::function<void(const VaultSyncState&)>;
  // The journal's exchange after the memo passes; may throw, which ends the run.
  using JournalPhase = std::function<void(VaultSyncState&, Outcome&)>;

  // Makes no request and touches no file. `listingCacheFile` keeps the folder listings between
  // runs; none lists from scratch every run.
  SyncEngine(Configuration configuration, HTTPClient& client, VaultLayout layout, FileSystemMemoStore& store,
             SyncStateStore& stateStore, NextcloudCredentials credentials, const ChecksumProvider& checksum,
             const WallClock& clock, std::filesystem::path scratchDirectory,
             std::optional<std::filesystem::path> listingCacheFile = std::nullopt);

  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const Configuration& configuration() const { return configuration_; }
  const SyncPlanner& planner() const { return planner_; }
  const WebDAVRequests& requests() const { return requests_; }
  // The run's folder listings, shared with the journal phase's walks.
  const std::shared_ptr<RemoteListingCache>& listingCache() const { return listingCache_; }
  // The client the engine sends through, which tells the listing cache what the run changed on
  // the server: the journal phase sends through it too.
  HTTPClient& client() { return client_; }

  // The journal phase; until one is given the phase does nothing. A phase leaves the open
  // journal refreshed after its last change to the vault: the run refreshes it only without one.
  void setJournalPhase(JournalPhase phase) { journalPhase_ = std::move(phase); }

  // One run. Throws the first error of any step (SyncError for a rejected request, the
  // transport's error, the state store's, a memo store or file error); the listing cache is
  // saved at every end, its own failure ignored.
  Outcome synchronize(const std::optional<VaultConflict>& joining = std::nullopt);

  // Makes the local and the remote vault identity file agree; false when the run must stop (an
  // unreadable copy, or a remote folder of another vault, not joined: `outcome.vaultConflict`).
  // SyncError::vaultChanged when a join no longer applies or a write condition failed.
  bool synchronizeVaultFiles(const std::optional<VaultConflict>& joining, VaultSyncState& state, Outcome& outcome);

  // Whether the local vault holds nothing (memos, trash, recordings, journal, open journal) and
  // may take another vault's identity. FileSystemError when a folder cannot be examined.
  bool canJoinExistingVault() const;
  // True when nothing but empty folders lies below; a missing path is empty, a link is not.
  static bool isEmptyVaultDirectory(const std::filesystem::path& url);

  // Deletes the remote trash's day folders older than the retention, at most once a day; nothing
  // without a retention. Status failures are thrown as SyncError.
  void purgeRemoteTrashIfDue(VaultSyncState& state, Outcome& outcome);

  // Deletes the vault's whole remote folder (404 is success). SyncError::invalidServerURL for a
  // remote root that names the top of the user's files; status failures as SyncError.
  void eraseRemoteVault();

  // Exchanges the journal's purge records with the server's registry and deletes, here and on
  // the server, every file of the memos they name. A registry file that is no record, cannot be
  // read or is refused by the journal store is skipped with an anomaly. Status failures of the
  // registry as SyncError; the journal store's file errors.
  void synchronizeTrashPurges(Outcome& outcome);
  // The record names directly in the registry (anything else reported); none when it does not
  // exist.
  std::set<std::string> remotePurgeRecordNames(const std::string& registry, Outcome& outcome);
  // A record's bytes, or none when it cannot be read (over the store's limit, a refusal of this
  // file): reported as an anomaly. 401 and 5xx as SyncError with the operation's words.
  std::optional<std::string> fetchRemotePurgeRecord(const std::string& path, std::string_view operation,
                                                    Outcome& outcome);
  // Whether the store took the record; one it refuses is left out, never a failure of the run.
  static bool adoptsPurgeRecord(const JournalEntryStore& journal, const std::string& name, std::string_view bytes);

  // The memos a plan acts on, in the order loadAll lists them, and the first of them under each
  // identifier: every action looks its memo up, and a first run has an action per memo.
  class ActedOnMemos {
   public:
    ActedOnMemos() = default;
    ActedOnMemos(std::vector<Memo> memos);  // NOLINT: a plain list of memos stands for itself
    const std::vector<Memo>& all() const { return memos_; }
    const Memo* find(const MemoID& id) const;

   private:
    std::vector<Memo> memos_;
    std::unordered_map<MemoID, size_t> firstByID_;
  };

  // Carries out one planned action (the run's passes call it in plan order).
  void apply(const SyncAction& action, VaultSyncState& state, Outcome& outcome, const ActedOnMemos& memos,
             const RemoteSnapshot& remote, const Checkpoint& checkpoint);

  // Before every plan: fingerprints mark edited memos dirty, a changed audio file name makes the
  // old one obsolete, and with `forgetsMissing` records of memos gone from the vault are dropped.
  static void reconcile(VaultSyncState& state, const std::vector<Memo>& memos, const std::vector<Memo>& trashed,
                        bool forgetsMissing);

  // The planner's view of a memo of the local trash: where its files were before, and the day
  // folder holding them now.
  SyncPlanner::TrashedMemo trashed(const Memo& memo, const VaultSyncState& state) const;

  // Vault-relative paths ("/" first) of the metadata files the scans could not read, trash first.
  std::vector<std::string> unreadableMetadataPaths(const VaultContents& memos, const VaultContents& trash) const;

  // The path under the vault root, "/" first.
  std::string vaultRelative(const std::filesystem::path& url) const;

  // A path in the scratch folder (created when missing), whatever was there removed. Error when
  // `name` is not one plain file name; FileSystemError when the folder cannot be made.
  std::filesystem::path makeScratchFile(std::string_view name) const;

  // Asks the server for the file's SHA-256, else reads it back into a scratch file; true when the
  // remote copy has `byteCount` bytes and `expectedDigest`, false with an anomaly otherwise.
  bool verifyUploadedAudio(const MemoID& id, const std::string& remotePath, int64_t byteCount,
                           const std::string& expectedDigest, const std::string& scratchName, Outcome& outcome);

  // Sends `source` in chunks through an upload session, resuming the memo's pending session when
  // it is the same upload; true once the file is assembled at `remotePath`. Status failures as
  // SyncError (the session kept for statuses worth retrying, abandoned otherwise).
  bool uploadChunked(const MemoID& id, const std::filesystem::path& source, const std::string& remotePath,
                     int64_t byteCount, const std::string& digest, VaultSyncState& state, Outcome& outcome,
                     const Checkpoint& checkpoint);

  // Settles a vault conflict the way the user chose; the next run then exchanges the memos. The
  // request's `lock` guards the vault folder: when the folder is replaced, it guards the new one
  // before the swap. SyncError::vaultChanged when the conflict no longer holds, unsafeVaultMerge
  // when a merge would mix memos or purges of both vaults; status failures as SyncError.
  VaultResolutionReceipt resolveVaultConflict(const VaultConflict& conflict, VaultResolution resolution,
                                              VaultLock& lock);

  // Asks the server for the checksum of every object the saved state counts as stored there;
  // damaged or missing ones lose that mark, so the next run sends them again.
  // SyncError::credentialsRevoked on a journal object answered 401 or 403; the state store's,
  // the stores' and the transport's errors.
  IntegrityReport verifyRemoteIntegrity(bool readsBackWhenUnsupported);

  // Writes `data` as a conflict copy beside the memo's metadata and, with `uploads`, beside
  // `remotePath` on the server (412 accepted: a copy of that name is there already).
  void depositConflictCopy(std::string_view data, const Memo& memo, const std::string& remotePath, bool uploads,
                           Outcome& outcome);

 private:
  friend class VaultConflictResolver;
  friend class RemoteIntegrityCheck;

  void pass(VaultSyncState& state, Outcome& outcome, const RemoteSurvey& survey, const std::set<MemoID>& purging,
            bool* done);
  void finish(VaultSyncState& state, Outcome& outcome);
  // The journal's editable notes brought in line with what the run changed.
  void refreshOpenJournal() const;
  // What the planner needs of this device's memos and trash, the state reconciled with them.
  // Its records point into `state.memos`: good until the state's memos next change.
  struct LocalSide {
    std::vector<SyncPlanner::LocalMemo> memos;
    std::vector<SyncPlanner::TrashedMemo> trashed;
    std::vector<std::string> unreadable;
  };
  // Reads the memos and the trash, and lets them go once their entries are made: the planner
  // needs only their paths and sizes, and a plan with nothing to do needs nothing more of them.
  LocalSide readLocalSide(VaultSyncState& state, const std::set<MemoID>& purging);
  // The memos the plan acts on, read again from the files the plan was made from. None for a
  // plan that only reports or changes the server.
  ActedOnMemos memosActedOn(const SyncPlanner::Plan& plan, const LocalSide& local) const;
  // The plan from `local`, with the memos it acts on in `memos`. The side goes when it returns:
  // its records point into the state, which the actions change.
  SyncPlanner::Plan makePlan(LocalSide local, const RemoteSnapshot& snapshot, ActedOnMemos& memos) const;
  // A memo whose files left the memo folders because another device trashed them follows them
  // into the local trash rather than being sent again, whether or not its audio was here or
  // verified and whether or not it has a record; its audio, when missing here, is fetched from
  // the remote trash first. True when any memo moved. One walk of the remote trash, only when
  // the plan reports a loss or would create a memo's metadata file; a memo restored here after
  // its trash reached the server is left to be sent again.
  bool followRemoteTrash(const SyncPlanner::Plan& plan, const ActedOnMemos& memos, VaultSyncState& state,
                         Outcome& outcome);
  // Fetches a memo's audio from `remotePath` into the vault, checked against `expectedBytes`
  // (when known) and its metadata's digest; false with an anomaly when it cannot.
  bool fetchAudio(const Memo& memo, const std::string& remotePath, std::optional<int64_t> expectedBytes,
                  Outcome& outcome);

  void createCollection(const SyncAction::CreateCollection& action, Outcome& outcome);
  void uploadAudio(const SyncAction::UploadAudio& action, VaultSyncState& state, Outcome& outcome,
                   const ActedOnMemos& memos, const Checkpoint& checkpoint);
  void downloadAudio(const SyncAction::DownloadAudio& action, VaultSyncState& state, Outcome& outcome,
                     const ActedOnMemos& memos);
  void moveToRemoteTrash(const SyncAction::MoveToRemoteTrash& action, Outcome& outcome);
  void deleteRemote(const SyncAction::DeleteRemote& action, VaultSyncState& state, Outcome& outcome);
  void uploadMetadata(const SyncAction::UploadMetadata& action, VaultSyncState& state, Outcome& outcome,
                      const ActedOnMemos& memos, const Checkpoint& checkpoint);
  void downloadMetadata(const SyncAction::DownloadMetadata& action, VaultSyncState& state, Outcome& outcome,
                        const ActedOnMemos& memos, const RemoteSnapshot& remote);
  void mergeMetadata(const SyncAction::MergeMetadata& action, VaultSyncState& state, Outcome& outcome,
                     const ActedOnMemos& memos);

  HTTPResponse send(const HTTPRequest& request, Outcome& outcome);
  // A GET whose body is wanted in memory, at most `limit` bytes of it: a larger file comes back
  // `tooLarge` without being read, whatever the other side put there. Through a scratch file
  // for a transport that needs one.
  HTTPClient::Fetched fetch(const HTTPRequest& request, int64_t limit, Outcome& outcome);
  // The error that ends a run whose remote identity file is over VaultSettingsStore::maximumFileBytes.
  static BridgeError remoteIdentityTooLarge();
  // Chunk name → length of what an upload session holds; nothing when it cannot be listed.
  std::optional<std::map<std::string, int64_t>> receivedChunks(const std::string& transferID, Outcome& outcome);
  void abandonUploadSession(const std::string& transferID, Outcome& outcome);
  // Memos whose purge the journal records ask for: the passes leave them alone.
  std::set<MemoID> purgeRequestedMemos() const;
  // The identifier in a memo file name ("<compact time>-<identifier>.<anything>").
  static std::optional<MemoID> memoFileIdentifier(std::string_view filename);
  // Saves through the state store, unless the state is the one stored already.
  void saveState(const VaultSyncState& state);
  void createCollections(const std::string& path, Outcome& outcome);
  void progressCheckpoint(const VaultSyncState& state, Outcome& outcome, const Checkpoint& checkpoint);
  static void addAnomaly(Outcome& outcome, SyncAnomaly anomaly);

  Configuration configuration_;
  // Every request of the run goes through it, the journal phase's too (see client()).
  RemoteChangeWatch changes_;
  HTTPClient& client_;
  VaultLayout layout_;
  FileSystemMemoStore& store_;
  SyncStateStore& stateStore_;
  NextcloudCredentials credentials_;
  const ChecksumProvider& checksum_;
  const WallClock& clock_;
  std::filesystem::path scratchDirectory_;
  WebDAVRequests requests_;
  SyncPlanner planner_;
  std::shared_ptr<RemoteListingCache> listingCache_;
  JournalPhase journalPhase_;
  // Actions that recorded an anomaly in this run instead of completing: a pass that plans only
  // these again, or reports, has nothing left it can do.
  std::set<std::string> failedActions_;
  // What the state store holds, as far as this run knows: the state's digest without its last
  // sweep (a copy of the whole state beside it was as large as the state), and that date.
  std::optional<std::string> lastSavedDigest_;
  std::optional<Date> lastSavedSweep_;
};

}  // namespace quorvane
