#include "core/journalsync/journal_sync.h"

#include "core/http/sync_error.h"
#include "core/openjournal/open_journal.h"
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
                         const RemoteIdentityWatch* watch, JournalEntryStore::DrawingPreview drawingPreview)
    : engine_(engine),
      client_(client),
      stateStore_(stateStore),
      layout_(std::move(layout)),
      checksum_(checksum),
      listingCache_(std::move(listingCache)),
      watch_(watch),
      drawingPreview_(std::move(drawingPreview)) {}

void JournalSync::operator()(VaultSyncState& state, SyncOutcome& outcome) {
  synchronizeOpenJournal(state, outcome);
  stateStore_.save(state);
  JournalEntryStore store(layout_, checksum_, drawingPreview_);
  OpenJournal(store).refreshOpenJournal();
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
    const HTTPResponse response = send(engine_.requests().makeCollection(folder), outcome);
    if (!response.isSuccess() && response.status != 405) throw SyncError::from(response.status, phrase);
  }
}

}  // namespace quorvane
