// The three metadata actions of a pass: sending local metadata under its write condition,
// adopting a memo that only the server has, and merging metadata changed on both sides, every
// discarded version kept as a conflict copy.
#include <algorithm>

#include "core/common/unicode_text.h"
#include "core/http/sync_error.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/memos/metadata_merge.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/metadata_fingerprint.h"
#include "core/sync/sync_engine.h"

namespace quorvane {
namespace {

// OC-ETag first: behind some proxies the plain ETag is rewritten.
std::optional<std::string> responseETag(const HTTPResponse& response) {
  std::optional<std::string> etag = response.header("OC-ETag");
  if (!etag) etag = response.header("ETag");
  if (!etag) return std::nullopt;
  return WebDAVMultistatusParser::normalizeETag(*etag);
}

std::optional<std::string> fingerprint(const MemoMetadata& metadata) {
  try {
    return MetadataFingerprint::of(MemoMetadataCoder::encode(metadata));
  } catch (const json::EncodingError&) {
    return std::nullopt;
  }
}

void storeSettled(VaultSyncState& state, const MemoID& id, std::optional<std::string> etag,
                  std::optional<std::string> fingerprint) {
  MemoSyncState record = state.state(id);
  record.metadataETag = std::move(etag);
  record.metadataDirty = false;
  record.metadataFingerprint = std::move(fingerprint);
  state.set(record, id);
}

std::optional<MemoMetadata> decodeRemote(std::string_view bytes) {
  try {
    // Refuses, among the rest, an audio file name that is not one plain name.
    return MemoMetadataCoder::decode(bytes);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

void SyncEngine::uploadMetadata(const SyncAction::UploadMetadata& action, VaultSyncState& state, Outcome& outcome,
                                const ActedOnMemos& memos, const Checkpoint& checkpoint) {
  const Memo* memo = memos.find(action.memoID);
  if (!memo) return;
  std::string bytes = MemoMetadataCoder::encode(memo->metadata);
  const std::string sentFingerprint = MetadataFingerprint::of(bytes);
  const WritePrecondition& condition = action.precondition;
  const HTTPResponse response = send(
      requests_.putData(action.remotePath, std::move(bytes),
                        condition.kind == WritePrecondition::Kind::matches ? std::optional(condition.etag) : std::nullopt,
                        condition.kind == WritePrecondition::Kind::mustNotExist),
      outcome);
  if (response.status == 412) {
    state.markMetadataDirty(action.memoID);
    return;
  }
  if (!response.isSuccess()) throw SyncError::from(response.status, "envoi de " + action.remotePath);
  storeSettled(state, action.memoID, responseETag(response), sentFingerprint);
  outcome.uploadedMetadata.push_back(action.memoID);
  progressCheckpoint(state, outcome, checkpoint);
}

void SyncEngine::downloadMetadata(const SyncAction::DownloadMetadata& action, VaultSyncState& state, Outcome& outcome,
                                  const ActedOnMemos& memos, const RemoteSnapshot& remote) {
  const HTTPClient::Fetched fetched = fetch(requests_.get(action.remotePath), FileSystemMemoStore::maximumMetadataBytes, outcome);
  const HTTPResponse& response = fetched.response;
  if (!response.isSuccess()) {
    addAnomaly(outcome, Anomaly::actionFailed("lecture de " + action.remotePath, response.status));
    return;
  }
  // A file far larger than any metadata is not one: it is never read, only reported.
  const std::optional<MemoMetadata> metadata = fetched.body ? decodeRemote(*fetched.body) : std::nullopt;
  // A file must lie where its own metadata places it (the month folder and timestamp of its
  // creation, the identifier it names): stored anywhere else, the memo would be sent back under
  // its own path and the two remote copies would never meet. A memo this device holds is never
  // written over from another path either.
  const Memo* existing = metadata ? memos.find(metadata->id) : nullptr;
  if (!metadata || nfc(planner_.remotePath(vaultRelative(layout_.metadataURL(metadata->id, metadata->createdAt)))) !=
                       nfc(action.remotePath) ||
      (existing && planner_.remotePath(vaultRelative(existing->metadataURL)) != action.remotePath)) {
    addAnomaly(outcome, Anomaly::actionFailed("métadonnées illisibles : " + action.remotePath, std::nullopt));
    return;
  }
  store_.writeMetadata(*metadata);
  std::optional<std::string> etag;
  if (const auto it = remote.entries.find(action.remotePath); it != remote.entries.end()) etag = it->second.etag;
  if (!etag) etag = responseETag(response);
  storeSettled(state, metadata->id, std::move(etag), fingerprint(*metadata));
  outcome.adopted.push_back(action.remotePath);
}

void SyncEngine::mergeMetadata(const SyncAction::MergeMetadata& action, VaultSyncState& state, Outcome& outcome,
                               const ActedOnMemos& memos) {
  const Memo* memo = memos.find(action.memoID);
  if (!memo) return;
  const HTTPClient::Fetched fetched = fetch(requests_.get(action.remotePath), FileSystemMemoStore::maximumMetadataBytes, outcome);
  if (!fetched.response.isSuccess()) {
    addAnomaly(outcome, Anomaly::actionFailed("lecture pour fusion : " + action.remotePath, fetched.response.status));
    return;
  }
  if (!fetched.body) {
    // Too large to be metadata, and too large to keep aside as a conflict copy: left where it
    // is and reported, the local version untouched.
    addAnomaly(outcome, Anomaly::actionFailed("métadonnées illisibles : " + action.remotePath, std::nullopt));
    return;
  }
  const std::string& remoteBytes = *fetched.body;
  const MemoMetadata& local = memo->metadata;
  const std::optional<MemoMetadata> remote = decodeRemote(remoteBytes);

  if (!remote || remote->id != local.id || remote->createdAt != local.createdAt) {
    // The remote file does not describe this memo: it is kept aside and the local one goes back.
    depositConflictCopy(remoteBytes, *memo, action.remotePath, true, outcome);
    std::string bytes = MemoMetadataCoder::encode(local);
    const std::string sentFingerprint = MetadataFingerprint::of(bytes);
    const HTTPResponse put = send(requests_.putData(action.remotePath, std::move(bytes), action.remoteETag, false), outcome);
    if (put.status == 412) {
      state.markMetadataDirty(action.memoID);
      return;
    }
    if (!put.isSuccess()) throw SyncError::from(put.status, "renvoi après conflit");
    storeSettled(state, action.memoID, responseETag(put), sentFingerprint);
    addAnomaly(outcome, Anomaly::conflictPreserved(action.memoID));
    return;
  }

  MetadataMerge::Result result;
  try {
    result = MetadataMerge::merge(local, *remote);
  } catch (const MetadataMerge::MergeError&) {
    // Versions of the recording itself disagree: the remote one wins, the local one is kept aside.
    depositConflictCopy(MemoMetadataCoder::encode(local), *memo, action.remotePath, true, outcome);
    store_.writeMetadata(*remote);
    storeSettled(state, action.memoID, action.remoteETag, fingerprint(*remote));
    addAnomaly(outcome, Anomaly::conflictPreserved(action.memoID));
    return;
  }

  if (result.discardedLocal()) depositConflictCopy(MemoMetadataCoder::encode(local), *memo, action.remotePath, true, outcome);
  if (result.discardedRemote()) depositConflictCopy(remoteBytes, *memo, action.remotePath, true, outcome);
  if (result.discardedLocal() || result.discardedRemote()) addAnomaly(outcome, Anomaly::conflictPreserved(action.memoID));
  if (!result.tookRemote.empty()) store_.update(result.merged);
  const MemoMetadata& stored = result.tookRemote.empty() ? local : result.merged;

  if (!result.tookLocal.empty()) {
    const HTTPResponse put =
        send(requests_.putData(action.remotePath, MemoMetadataCoder::encode(result.merged), action.remoteETag, false), outcome);
    if (put.status == 412) {
      state.markMetadataDirty(action.memoID);
      return;
    }
    if (!put.isSuccess()) throw SyncError::from(put.status, "renvoi fusionné");
    storeSettled(state, action.memoID, responseETag(put), fingerprint(stored));
  } else {
    storeSettled(state, action.memoID, action.remoteETag, fingerprint(stored));
  }
  outcome.merged.push_back(action.memoID);
}

}  // namespace quorvane
