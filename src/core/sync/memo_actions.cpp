// The execution of one planned memo action: folders, audio in both directions, moves into the
// remote trash, deletions, reports and forgotten records. The metadata actions are in
// metadata_actions.cpp.
#include <algorithm>

#include "core/http/sync_error.h"
#include "core/sync/sync_engine.h"

namespace quorvane {

// Tests the action against one type after another and runs the first match. Trouble leaves by two
// routes: a SyncError thrown by a handler passes straight through, skipping the bookkeeping at the
// end, while a handler that returns after adding an anomaly gets its action marked as failed.
void SyncEngine::apply(const SyncAction& action, VaultSyncState& state, Outcome& outcome, const ActedOnMemos& memos,
                       const RemoteSnapshot& remote, const Checkpoint& checkpoint) {
  // The outcome accumulates over many actions, so this size marks where the anomalies of this one
  // begin.
  const size_t anomaliesBefore = outcome.anomalies.size();
  if (const auto* a = action.as<SyncAction::CreateCollection>()) createCollection(*a, outcome);
  else if (const auto* a = action.as<SyncAction::UploadAudio>()) uploadAudio(*a, state, outcome, memos, checkpoint);
  else if (const auto* a = action.as<SyncAction::UploadMetadata>()) uploadMetadata(*a, state, outcome, memos, checkpoint);
  else if (const auto* a = action.as<SyncAction::DownloadMetadata>()) downloadMetadata(*a, state, outcome, memos, remote);
  else if (const auto* a = action.as<SyncAction::DownloadAudio>()) downloadAudio(*a, state, outcome, memos);
  else if (const auto* a = action.as<SyncAction::MergeMetadata>()) mergeMetadata(*a, state, outcome, memos);
  else if (const auto* a = action.as<SyncAction::ReportRemoteLoss>()) addAnomaly(outcome, Anomaly::remoteLoss(a->memoID));
  else if (const auto* a = action.as<SyncAction::ReportAudioUnavailable>())
    addAnomaly(outcome, Anomaly::audioUnavailable(a->memoID));
  else if (const auto* a = action.as<SyncAction::ReportAudioMismatch>())
    addAnomaly(outcome, Anomaly::audioMismatch(a->memoID, a->localByteCount, a->remoteByteCount));
  else if (const auto* a = action.as<SyncAction::MoveToRemoteTrash>()) moveToRemoteTrash(*a, outcome);
  else if (const auto* a = action.as<SyncAction::DeleteRemote>()) deleteRemote(*a, state, outcome);
  else if (const auto* a = action.as<SyncAction::ForgetMemo>()) {
    // Only a trashed memo is forgotten, once its files are in the remote trash.
    state.memos.erase(a->memoID.rawValue());
    // The identifier outlives the record erased just above, so the state still tells a trashed
    // memo from one it has no record of.
    state.trashedMemos.insert(a->memoID.rawValue());
  }

  // An action that ended on a problem rather than completing is not tried again in this run.
  for (size_t i = anomaliesBefore; i < outcome.anomalies.size(); ++i) {
    // mergeMetadata adds conflictPreserved on paths that settle the memo, so that kind alone does
    // not count as failure. The loop goes on past it, because an anomaly of another kind may
    // follow.
    if (outcome.anomalies[i].kind != Anomaly::Case::conflictPreserved) {
      failedActions_.insert(action.description());
      break;
    }
  }
}

void SyncEngine::createCollection(const SyncAction::CreateCollection& action, Outcome& outcome) {
  const HTTPResponse response = send(requests_.makeCollection(action.path), outcome);
  // 405: the folder is there already, which a differential listing does not tell.
  if (!response.isSuccess() && response.status != 405) throw SyncError::from(response.status, "création de " + action.path);
}

void SyncEngine::uploadAudio(const SyncAction::UploadAudio& action, VaultSyncState& state, Outcome& outcome,
                             const ActedOnMemos& memos, const Checkpoint& checkpoint) {
  // A memo absent from the set is skipped without an anomaly, so apply does not mark the action as
  // failed.
  const Memo* memo = memos.find(action.memoID);
  if (!memo) return;
  // Drops the first character, so the path must have at least one. With a leading slash kept, the
  // right-hand side would be absolute and operator/ would discard the root: "/a/b" has to become
  // "a/b".
  const std::filesystem::path file = layout_.root() / action.localPath.substr(1);
  // Unverified from here on, whatever happens next: the server's copy is about to change.
  MemoSyncState record = state.state(action.memoID);
  record.audioVerified = false;
  // Stored before any early return or throw below, and before uploadChunked, which reads the
  // record from the state again and hands that state to its checkpoints.
  state.set(record, action.memoID);

  std::string digest;
  try {
    digest = checksum_.sha256(file);
  } catch (const std::exception&) {
    addAnomaly(outcome, Anomaly::audioUnreadable(action.memoID, action.localPath));
    return;
  }
  // The local file must still match its own metadata before anything is sent; otherwise altered
  // bytes would replace the server's copy.
  if (digest != memo->metadata.audio.sha256) {
    addAnomaly(outcome, Anomaly::checksumMismatch(action.memoID, action.localPath));
    return;
  }
  if (action.chunked) {
    if (!uploadChunked(action.memoID, file, action.remotePath, action.byteCount, digest, state, outcome, checkpoint)) return;
  } else {
    const HTTPResponse response = send(
        requests_.put(action.remotePath, file, action.byteCount, WebDAVRequests::Checksum{"SHA256", digest}, std::nullopt),
        outcome);
    if (!response.isSuccess()) throw SyncError::from(response.status, "envoi de " + action.remotePath);
  }
  // On false the memo is neither listed as uploaded nor recorded as verified, so the flag cleared
  // above stays cleared.
  if (!verifyUploadedAudio(action.memoID, action.remotePath, action.byteCount, digest,
                           "relecture-" + memo->metadata.audio.file, outcome))
    return;
  outcome.uploadedAudio.push_back(action.memoID);
  state.recordVerifiedAudio(memo->metadata.audio.file, action.memoID);
  progressCheckpoint(state, outcome, checkpoint);
}

// Limits checkpoints to one per second across the actions sharing this outcome; the first call
// always goes through. After one at 10.0 s, a call at 10.6 s is skipped and one at 11.0 s passes.
// A skipped change stays in the state for a later checkpoint to carry. The time is noted only once
// the checkpoint has returned, so one that throws does not hold back the next.
void SyncEngine::progressCheckpoint(const VaultSyncState& state, Outcome& outcome, const Checkpoint& checkpoint) {
  const Date now = clock_.now();
  if (outcome.lastProgressRecord && now.secondsSince1970 - outcome.lastProgressRecord->secondsSince1970 < 1.0) return;
  checkpoint(state);
  outcome.lastProgressRecord = now;
}

void SyncEngine::downloadAudio(const SyncAction::DownloadAudio& action, VaultSyncState& state, Outcome& outcome,
                               const ActedOnMemos& memos) {
  const Memo* memo = memos.find(action.memoID);
  if (memo && fetchAudio(*memo, action.remotePath, action.expectedByteCount, outcome))
    state.recordVerifiedAudio(memo->metadata.audio.file, action.memoID);
}

// Returns true only once the file has passed the status, size and checksum tests and been attached
// to the memo. Each false comes with an anomaly, which apply turns into a failed action;
// exceptions are rethrown after the scratch file is removed.
bool SyncEngine::fetchAudio(const Memo& memo, const std::string& remotePath, std::optional<int64_t> expectedBytes,
                            Outcome& outcome) {
  // Straight into a scratch file: audio is never held whole in memory, whatever its size.
  const std::filesystem::path scratch = makeScratchFile(memo.metadata.audio.file);
  // A failed removal is swallowed so that it cannot replace the anomaly or the exception being
  // reported.
  const auto discard = [&] {
    try {
      localFileSystem().removeAll(scratch);
    } catch (const FileSystemError&) {
    }
  };
  try {
    const HTTPResponse response = client_.download(requests_.get(remotePath), scratch);
    ++outcome.requestCount;
    if (!response.isSuccess()) {
      discard();
      addAnomaly(outcome, Anomaly::actionFailed("téléchargement de " + remotePath, response.status));
      return false;
    }
    const int64_t size = localFileSystem().attributes(scratch).size;
    // Comparing sizes first catches a truncated download without hashing it. With no expected
    // size, the checksum alone decides.
    if (expectedBytes && size != *expectedBytes) {
      discard();
      addAnomaly(outcome, Anomaly::audioMismatch(memo.id(), size, expectedBytes));
      return false;
    }
    if (checksum_.sha256(scratch) != memo.metadata.audio.sha256) {
      discard();
      addAnomaly(outcome, Anomaly::checksumMismatch(memo.id(), remotePath));
      return false;
    }
    // The download is renamed into the vault and then recorded as verified: its bytes must be
    // durable before that rename, which no transport promises for a scratch file.
    localFileSystem().syncFiles({scratch});
    store_.attachAudio(scratch, memo);
  } catch (...) {
    discard();
    throw;
  }
  outcome.downloaded.push_back(memo.id());
  return true;
}

void SyncEngine::moveToRemoteTrash(const SyncAction::MoveToRemoteTrash& action, Outcome& outcome) {
  const HTTPResponse response = send(requests_.move(action.from, action.to), outcome);
  // 404 counts as done: the source is no longer there, as when an earlier run already moved it.
  if (!response.isSuccess() && response.status != 404)
    throw SyncError::from(response.status, "mise à la corbeille de " + action.from);
  // Several files of one memo may be moved, each by its own action, yet the memo is listed once.
  if (std::find(outcome.movedToTrash.begin(), outcome.movedToTrash.end(), action.memoID) == outcome.movedToTrash.end())
    outcome.movedToTrash.push_back(action.memoID);
}

void SyncEngine::deleteRemote(const SyncAction::DeleteRemote& action, VaultSyncState& state, Outcome& outcome) {
  const HTTPResponse response = send(requests_.delete_(action.path), outcome);
  if (!response.isSuccess() && response.status != 404)
    throw SyncError::from(response.status, "suppression de " + action.path);
  // The record is changed only after the server has answered, so a refused deletion keeps the name
  // among the obsolete files.
  MemoSyncState record = state.state(action.memoID);
  // The list holds bare file names, hence the reduction of the path. A name that is not in it is
  // simply ignored.
  std::erase(record.obsoleteAudioFiles, SyncPlanner::filename(action.path));
  state.set(record, action.memoID);
  outcome.removedRemoteFiles.push_back(action.path);
}

}  // namespace quorvane
