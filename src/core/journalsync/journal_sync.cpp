#include "core/journalsync/journal_sync.h"

#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_planner.h"

namespace quorvane {

std::optional<std::string> responseETag(const HTTPResponse& response) {
  std::optional<std::string> etag = response.header("OC-ETag");
  if (!etag) etag = response.header("ETag");
  if (!etag) return std::nullopt;
  return WebDAVMultistatusParser::normalizeETag(*etag);
}

JournalSync::JournalSync(const SyncEngine& engine, HTTPClient& client, SyncStateStore& stateStore, VaultLayout layout,
                         const ChecksumProvider& checksum, std::shared_ptr<RemoteListingCache> listingCache,
                         const RemoteIdentityWatch* watch, JournalEntryStore::DrawingPreview drawingPreview,
                         OpenJournal::MemoPathSource memoPaths)
    : engine_(engine),
      client_(client),
      stateStore_(stateStore),
      layout_(std::move(layout)),
      checksum_(checksum),
      listingCache_(std::move(listingCache)),
      watch_(watch),
      drawingPreview_(std::move(drawingPreview)),
      memoPaths_(std::move(memoPaths)) {}

void JournalSync::operator()(VaultSyncState& state, SyncOutcome& outcome) {
  leaveSaveToRun_ = true;
  const struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{leaveSaveToRun_};
  synchronizeOpenJournal(state, outcome);
}

void JournalSync::saveState(const VaultSyncState& state) {
  // A recorded ETag says the server holds that file whole: it must, even after a crash.
  client_.makeChangesDurable();
  stateStore_.save(state);
  lastSave_ = std::chrono::steady_clock::now();
  unsaved_ = false;
  savedInCall_ = true;
}

void JournalSync::recordProgress(const VaultSyncState& state) {
  // Every finished file would rewrite the whole state, which grows with the journal; once a
  // second keeps an interrupted run's progress without making a first run quadratic. What is
  // lost costs the next run one verification of those files, never a wrong skip.
  if (std::chrono::steady_clock::now() - lastSave_ >= std::chrono::seconds(1)) saveState(state);
  else unsaved_ = true;
}

HTTPResponse JournalSync::send(const HTTPRequest& request, SyncOutcome& outcome) {
  HTTPResponse response = client_.send(request);
  ++outcome.requestCount;
  return response;
}

HTTPResponse JournalSync::download(const HTTPRequest& request, const std::filesystem::path& to, SyncOutcome& outcome) {
  HTTPResponse response = client_.download(request, to);
  ++outcome.requestCount;
  return response;
}

std::string JournalSync::remotePath(std::string_view relative) const { return engine_.planner().remotePath(relative); }

std::string JournalSync::entriesFolder() const { return engine_.planner().remoteRoot() + "/entries"; }

std::string JournalSync::davRootPath() const {
  return "/remote.php/dav/files/" + engine_.requests().endpoints().loginName();
}

void JournalSync::sendCollectionChain(const std::string& remotePath, const char* phrase, SyncOutcome& outcome) {
  for (const std::string& folder : SyncPlanner::collectionChain(remotePath)) {
    // Revisions share their parent folders: once made or found in an exchange, a folder is not
    // asked for again by the same exchange.
    if (madeCollections_ && madeCollections_->contains(folder)) continue;
    const HTTPResponse response = send(engine_.requests().makeCollection(folder), outcome);
    if (!response.isSuccess() && response.status != 405) throw SyncError::from(response.status, phrase);
    if (madeCollections_) madeCollections_->insert(folder);
  }
}

}  // namespace quorvane
