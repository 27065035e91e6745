// The exchange of one media payload, before the revisions that name it travel: fetched when the
// device lacks a good copy, sent when the server lacks one, every sent copy read back.
#include "core/common/uuid.h"
#include "core/http/sync_error.h"
#include "core/journalsync/journal_sync.h"

namespace quorvane {
namespace {

// Brings one payload to the point where device and server both hold it, and returns true only
// then. Downloads land in a scratch file and must pass the digest check before they are adopted or
// believed. The ETag recorded in state.journalEntries lets a later call skip the transfer.
constexpr int64_t kSignatureBytes = 8;  // "bplist00": nothing shorter can be a payload

// A failed removal is swallowed so that it neither replaces the exception being rethrown nor
// spoils a finished exchange.
void discard(const std::filesystem::path& file) {
  try {
    localFileSystem().removeAll(file);
  } catch (const FileSystemError&) {
  }
}

}  // namespace

bool JournalSync::synchronizeMedia(const std::string& digest, const std::optional<WebDAVEntry>& remote,
                                   const JournalEntryStore& store, VaultSyncState& state, SyncOutcome& outcome) {
  const std::string key = ".media/" + digest + ".media";
  const std::filesystem::path local = store.layout().payloadURL(digest);
  const std::string remotePath = entriesFolder() + "/" + key;

  bool good = false;
  try {
    store.verifyMedia(digest, std::nullopt);
    good = true;
  } catch (const Error&) {
  }
  std::optional<int64_t> size;
  try {
    size = localFileSystem().attributes(local).size;
  } catch (const FileSystemError&) {
  }

  // A reply without an ETag is recorded as "", so an empty one must never count as a match. A
  // listing that gives no length doesn't equal a known size either, and the payload is transferred
  // again.
  if (good && remote && remote->etag && !remote->etag->empty()) {
    const auto known = state.journalEntries.find(key);
    if (known != state.journalEntries.end() && known->second == *remote->etag && remote->contentLength == size)
      return true;
  }
  // Dropped before any transfer: whether the rest throws or returns false, no old ETag remains in
  // `state` to justify a skip.
  state.journalEntries.erase(key);

  const std::filesystem::path scratch = engine_.makeScratchFile("journal-media-" + Uuid::random().upperString());
  const auto verified = [&] {
    try {
      store.verifyMedia(digest, scratch);
      return true;
    } catch (const Error&) {
      return false;
    }
  };
  try {
    const bool fetchable = remote && (!remote->contentLength || (*remote->contentLength >= kSignatureBytes &&
                                                                 *remote->contentLength <= maximumTransferBytes));
    // Fetched even when the local copy is good: a server copy that verifies spares the upload,
    // while a 404 or altered one falls through to it.
    if (fetchable) {
      const HTTPResponse response = download(engine_.requests().get(remotePath), scratch, outcome);
      if (!response.isSuccess() && response.status != 404)
        throw SyncError::from(response.status, "réception du média du journal");
      if (response.isSuccess() && verified()) {
        if (!good) {
          store.adoptMedia(digest, scratch);
          mediaAdopted_ = true;
        }
        state.journalEntries[key] = responseETag(response).value_or("");
        recordProgress(state);
        discard(scratch);
        return true;
      }
    }
    // A server copy without an ETag is not replaced, as the PUT could not be tied to the version
    // listed.
    if (!good || !size || (remote && !remote->etag)) {
      discard(scratch);
      return false;
    }
    sendCollectionChain(remotePath, "création du dossier des médias", outcome);
    HTTPRequest put = engine_.requests().put(remotePath, local, *size, std::nullopt,
                                             remote ? remote->etag : std::nullopt);
    // With nothing listed, the PUT succeeds only if the path is still empty; otherwise the server
    // answers 412.
    if (!remote) put = put.adding({{"If-None-Match", "*"}});
    const HTTPResponse stored = send(put, outcome);
    // 412: another device stored it (or changed it) first; the read-back decides.
    if (!stored.isSuccess() && stored.status != 412) throw SyncError::from(stored.status, "envoi du média du journal");
    const HTTPResponse readBack = download(engine_.requests().get(remotePath), scratch, outcome);
    if (!readBack.isSuccess() || !verified()) {
      discard(scratch);
      return false;
    }
    state.journalEntries[key] = responseETag(readBack).value_or("");
    recordProgress(state);
    discard(scratch);
    return true;
  } catch (...) {
    discard(scratch);
    throw;
  }
}

}  // namespace quorvane
