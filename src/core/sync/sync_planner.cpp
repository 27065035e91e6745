/*
 * Compares local memos and their sync records with a snapshot of the server and turns the
 * differences into an ordered list of actions, without performing any of them. SyncPlanner::plan
 * feeds a short-lived Planning object: unreadable metadata paths are claimed first, then live
 * memos are decided, then trashed ones, and last the remote metadata nobody claimed is considered
 * for adoption. That order matters, because adoption relies on the claimed paths and known
 * identifiers gathered before it. A snapshot may be complete or partial, and the decisions differ:
 * absence from a complete one means the file is gone, absence from a partial one means nothing was
 * said about it.
 */
#include "core/sync/sync_planner.h"

#include <algorithm>
#include <unordered_set>

#include "core/common/file_system.h"
#include "core/common/unicode_text.h"
#include "core/remote/remote_survey.h"
#include "core/vault/vault_layout.h"

namespace quorvane {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". The views point into the caller's text
// and must not outlive it.
std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Up to and including the last "/".
std::string_view directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True for empty text as well; callers pass slices whose length is already fixed.
bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The identifier named by a metadata file another device published, when its path is exactly
// "<root>/memos/YYYY/MM/<timestamp>-<ID>.json"; nothing for anything else under the root (trash
// folders, vault settings, conflict copies, files of other programs). Both texts are in
// canonical composition, so a server that stores decomposed names still matches the root.
std::optional<MemoID> adoptableIdentifier(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  // YYYY/MM/ then the name: 17 characters of timestamp and "-", the identifier, ".json".
  constexpr size_t nameLength = 17 + MemoID::length + 5;
  // The exact length is checked before any indexing, which makes the fixed offsets below valid: in
  // "2024/05/" the slashes sit at 4 and 7 and the name starts at 8.
  if (rest.size() != 8 + nameLength || rest[4] != '/' || rest[7] != '/') return std::nullopt;
  if (!isDigits(rest.substr(0, 4)) || !isDigits(rest.substr(5, 2))) return std::nullopt;
  const std::string_view name = rest.substr(8);
  if (name.substr(nameLength - 5) != VaultLayout::metadataExtension) return std::nullopt;
  return VaultLayout::memoID(name);
}

// Gathers the actions of one plan in a separate list per kind, so their final order depends on the
// kind and not on the order in which memos are visited.
class Planning {
 public:
  Planning(const SyncPlanner& planner, const SyncPlanner::RemoteSnapshot& remote, size_t memos)
      : planner_(planner), remote_(remote) {
    // The action lists grow with what there is to do: reserved for every memo, three of them held
    // room for a first run's plan in a run that finds nothing to do.
    claimed_.reserve(memos);
  }

  void claim(std::string path) { claimed_.insert(std::move(path)); }
  bool isClaimed(const std::string& path) const { return claimed_.contains(path); }

  // Looked up in the snapshot itself: an index of it beside it was a second copy of a listing of
  // the whole remote folder, journal included, while a plan asks about a few paths per memo.
  const WebDAVEntry* listed(const std::string& path) const {
    const auto it = remote_.entries.find(path);
    return it == remote_.entries.end() ? nullptr : &it->second;
  }
  bool isDeleted(const std::string& path) const { return remote_.deletedPaths.contains(path); }
  // A partial snapshot counts a path as present unless it is reported deleted; a complete one must
  // list it.
  bool isPresent(const std::string& path) const {
    return remote_.isComplete ? listed(path) != nullptr : !isDeleted(path);
  }

  // Plans the missing parents of a path, outermost first, each once per plan. With only "/Sync"
  // listed, "/Sync/memos/2024/x.json" adds "/Sync/memos" and then "/Sync/memos/2024".
  void requireCollections(std::string_view path) {
    for (std::string& folder : SyncPlanner::collectionChain(path)) {
      if (const WebDAVEntry* entry = listed(folder); (entry && entry->isCollection) || required_.contains(folder)) continue;
      // Copied into the set before the next line moves the string away.
      required_.insert(folder);
      collections_.push_back(SyncAction::createCollection(std::move(folder)));
    }
  }

  // Audio and metadata are decided independently, and both decisions run for each memo, before any
  // cleanup of older audio is considered.
  void live(const SyncPlanner::LocalMemo& memo) {
    const std::string audio = planner_.remotePath(memo.audioPath);
    const std::string metadata = planner_.remotePath(memo.metadataPath);
    claim(metadata);
    const bool uploadsAudio = decideAudio(memo, audio);
    const bool inStep = decideMetadata(memo, metadata);
    // Older audio files are removed only once the current audio is verified, no new upload of it
    // is planned and the metadata is in step. Deleting earlier could remove the last good remote
    // copy.
    if (!inStep || !memo.state->audioVerified || uploadsAudio) return;
    const std::string current = SyncPlanner::filename(memo.audioPath);
    for (const std::string& name : memo.state->obsoleteAudioFiles) {
      // The current name must be skipped or the live audio would be deleted, and a name with a
      // separator or ".." could reach outside the memo's folder.
      if (name == current || !isPlainPathComponent(name)) continue;
      deletions_.push_back(SyncAction::deleteRemote(memo.id, std::string(directoryOf(audio)) + name));
    }
  }

  void trashed(const SyncPlanner::TrashedMemo& memo) {
    const std::string audio = planner_.remotePath(memo.audioPath);
    const std::string metadata = planner_.remotePath(memo.metadataPath);
    claim(metadata);
    // Without a sync record nothing is moved or deleted remotely, yet the claim above still keeps
    // the metadata from being adopted.
    if (!memo.state) return;
    for (const std::string* path : {&audio, &metadata}) {
      if (!isPresent(*path)) continue;
      // Only the file name is kept: "/Sync/memos/2024/05/x.json" goes to
      // "/Sync/.trash/<day>/x.json".
      std::string destination = planner_.remotePath(memo.trashDirectory + "/" + SyncPlanner::filename(*path));
      requireCollections(destination);
      moves_.push_back(SyncAction::moveToRemoteTrash(memo.id, *path, std::move(destination)));
    }
    for (const std::string& name : memo.state->obsoleteAudioFiles) {
      if (!isPlainPathComponent(name)) continue;
      std::string path = std::string(directoryOf(audio)) + name;
      if (isPresent(path)) deletions_.push_back(SyncAction::deleteRemote(memo.id, std::move(path)));
    }
    // Planned even when nothing was left to move, and placed last by actions(), after the moves
    // and deletions that belong to the record.
    forgets_.push_back(SyncAction::forgetMemo(memo.id));
  }

  void adoptUnclaimed(const std::unordered_set<std::string_view>& knownIdentifiers) {
    const std::string prefix = nfc(planner_.remoteRoot() + "/memos/");
    std::vector<std::pair<std::string, const std::string*>> candidates;  // composed path, path
    for (const auto& [path, entry] : remote_.entries) {
      if (entry.isCollection || entry.isDeleted || isClaimed(path)) continue;
      if (VaultLayout::isConflictCopy(SyncPlanner::filename(path))) continue;
      // ASCII text is already in canonical composition, so the costlier conversion is kept for
      // other paths.
      std::string composed = isAscii(path) ? path : nfc(path);
      const std::optional<MemoID> id = adoptableIdentifier(composed, prefix);
      if (!id || knownIdentifiers.contains(id->rawValue())) continue;
      candidates.emplace_back(std::move(composed), &path);
    }
    // Sorting by composed path makes the order of downloads independent of how the snapshot stores
    // its entries.
    std::sort(candidates.begin(), candidates.end());
    // The action carries the path as the snapshot spells it, not the composed form used for
    // matching, which the server may not know.
    for (const auto& candidate : candidates) downloads_.push_back(SyncAction::downloadMetadata(*candidate.second));
  }

  // Empties the lists, hence the rvalue qualifier. Folders come first because uploads and moves
  // need them, and audio precedes metadata so that metadata is not published ahead of the audio it
  // describes.
  std::vector<SyncAction> actions() && {
    std::vector<SyncAction> out = std::move(collections_);
    size_t total = out.size();
    for (auto* list : {&audioUploads_, &metadataUploads_, &downloads_, &merges_, &moves_, &deletions_, &reports_, &forgets_})
      total += list->size();
    out.reserve(total);
    for (auto* list : {&audioUploads_, &metadataUploads_, &downloads_, &merges_, &moves_, &deletions_, &reports_, &forgets_})
      std::move(list->begin(), list->end(), std::back_inserter(out));
    return out;
  }

 private:
  // Table of the audio; true when an upload was planned.
  bool decideAudio(const SyncPlanner::LocalMemo& memo, const std::string& audio) {
    const WebDAVEntry* entry = listed(audio);
    // With no local file, a listed one is downloaded with its known size. One a partial snapshot
    // does not mention is still tried, with no size; otherwise the audio is reported unavailable.
    if (!memo.audioPresentLocally) {
      if (entry) downloads_.push_back(SyncAction::downloadAudio(memo.id, audio, entry->contentLength));
      else if (!remote_.isComplete && !isDeleted(audio)) downloads_.push_back(SyncAction::downloadAudio(memo.id, audio, std::nullopt));
      else reports_.push_back(SyncAction::reportAudioUnavailable(memo.id));
      return false;
    }
    if (memo.state->audioVerified) {
      const bool lost = isDeleted(audio) || (remote_.isComplete && !entry);
      if (!lost) {
        // A differing size is only reported: 1200 bytes recorded against 1100 listed plans no
        // upload and overwrites neither side.
        if (entry && entry->contentLength && *entry->contentLength != memo.audioByteCount)
          reports_.push_back(SyncAction::reportAudioMismatch(memo.id, audio, memo.audioByteCount, entry->contentLength));
        return false;
      }
      // Control continues to the upload below, so lost audio is both reported and sent again from
      // the local copy.
      reports_.push_back(SyncAction::reportRemoteLoss(memo.id, audio));
    }
    requireCollections(audio);
    // The comparison is strict: with a threshold of 5000 bytes, a file of 5000 goes whole and one
    // of 5001 in chunks.
    audioUploads_.push_back(SyncAction::uploadAudio(memo.id, memo.audioPath, audio, memo.audioByteCount,
                                                    memo.audioByteCount > planner_.chunkingThreshold()));
    return true;
  }

  // Table of the metadata; true when it is in step.
  bool decideMetadata(const SyncPlanner::LocalMemo& memo, const std::string& metadata) {
    const WebDAVEntry* entry = listed(metadata);
    const std::optional<std::string> remoteETag = entry ? entry->etag : std::nullopt;
    const std::optional<std::string>& storedETag = memo.state->metadataETag;
    // A missing remote ETag counts only in a complete snapshot; in a partial one it means no
    // change was reported.
    const bool missing = isDeleted(metadata) || !storedETag || (!remoteETag && remote_.isComplete);
    if (missing) {
      if (remoteETag && !storedETag) {
        // A fresh record (a lost or new state) knows nothing of the remote file: overwriting it
        // unconditionally would drop edits made elsewhere, so the two are merged.
        merges_.push_back(SyncAction::mergeMetadata(memo.id, metadata, *remoteETag));
        return false;
      }
      requireCollections(metadata);
      // An unconditional write happens only when the path is both listed with an ETag and reported
      // deleted. Otherwise the upload must create the file, so one that appeared meanwhile is not
      // overwritten.
      metadataUploads_.push_back(SyncAction::uploadMetadata(
          memo.id, metadata, remoteETag ? WritePrecondition::none() : WritePrecondition::mustNotExist()));
      return false;
    }
    // A stored ETag is certain from here on. If it is "a1" and the server lists "a1" or nothing,
    // the remote side is unchanged, and a local edit is uploaded on condition that "a1" still
    // stands.
    if (!remoteETag || remoteETag == storedETag) {
      if (!memo.state->metadataDirty) return true;
      metadataUploads_.push_back(SyncAction::uploadMetadata(memo.id, metadata, WritePrecondition::matches(*storedETag)));
      return false;
    }
    // Both sides changed when the record is dirty, so they are merged; otherwise the remote
    // version is simply fetched.
    if (memo.state->metadataDirty) merges_.push_back(SyncAction::mergeMetadata(memo.id, metadata, *remoteETag));
    else downloads_.push_back(SyncAction::downloadMetadata(metadata));
    return false;
  }

  const SyncPlanner& planner_;
  const SyncPlanner::RemoteSnapshot& remote_;
  std::unordered_set<std::string> claimed_;
  std::unordered_set<std::string> required_;
  std::vector<SyncAction> collections_, audioUploads_, metadataUploads_, downloads_, merges_, moves_, deletions_,
      reports_, forgets_;
};

}  // namespace

// rootUsable_ reads remoteRoot_, so it must stay declared after it. An empty root is usable and
// puts the paths directly under "/".
SyncPlanner::SyncPlanner(std::string_view remoteRoot, int64_t chunkingThreshold)
    : remoteRoot_(normalizeRoot(remoteRoot)),
      chunkingThreshold_(chunkingThreshold),
      rootUsable_(remoteRoot_.empty() || isPlainRelativePath(remoteRoot_)) {}

std::string SyncPlanner::normalizeRoot(std::string_view root) { return RemoteSurvey::normalizeRoot(root); }

std::string SyncPlanner::remotePath(std::string_view relative) const {
  if (!relative.empty() && relative.front() == '/') return remoteRoot_ + std::string(relative);
  return remoteRoot_ + "/" + std::string(relative);
}

// The results start with "/" even when the path does not: "a/b.json" gives "/a".
std::vector<std::string> SyncPlanner::collectionChain(std::string_view path) {
  const std::vector<std::string_view> pieces = parts(path);
  std::vector<std::string> out;
  if (pieces.size() < 2) return out;
  std::string prefix;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    prefix += "/";
    prefix += pieces[i];
    out.push_back(prefix);
  }
  return out;
}

std::string SyncPlanner::filename(std::string_view path) {
  const std::vector<std::string_view> pieces = parts(path);
  return pieces.empty() ? std::string(path) : std::string(pieces.back());
}

bool SyncPlanner::isPlainRelativePath(std::string_view path) {
  const std::vector<std::string_view> pieces = parts(path);
  // The emptiness test is needed because all_of accepts an empty list, which would let "" or "/"
  // through.
  return !pieces.empty() && std::all_of(pieces.begin(), pieces.end(), isPlainPathComponent);
}

SyncPlanner::Plan SyncPlanner::plan(const std::vector<LocalMemo>& local, const RemoteSnapshot& remote,
                                    const std::vector<TrashedMemo>& trashed,
                                    const std::vector<std::string>& unreadableMetadataPaths) const {
  Plan result;
  result.syncToken = remote.syncToken;
  // The sync token is still returned, but with no actions.
  if (!rootUsable_) return result;

  Planning planning(*this, remote, local.size() + trashed.size() + unreadableMetadataPaths.size());
  // Claimed so that a metadata file which exists here but cannot be read is not treated as new on
  // the server.
  for (const std::string& path : unreadableMetadataPaths) planning.claim(remotePath(path));

  // Live identifiers first, then those of the trash: a trashed memo whose identifier is live is
  // ignored, and no identifier of either is adopted from the server.
  std::unordered_set<std::string_view> knownIdentifiers;
  knownIdentifiers.reserve(local.size() + trashed.size());
  for (const LocalMemo& memo : local) {
    // Recorded before the path check, so a memo skipped for its paths is still not adopted again
    // or handled as trash.
    knownIdentifiers.insert(memo.id.rawValue());
    if (!isPlainRelativePath(memo.audioPath) || !isPlainRelativePath(memo.metadataPath)) continue;
    planning.live(memo);
  }
  std::unordered_set<std::string_view> liveIdentifiers;
  // A separate copy, because knownIdentifiers grows in the loop below: testing against it would
  // skip a second trashed entry with the same identifier.
  if (!trashed.empty()) liveIdentifiers.insert(knownIdentifiers.begin(), knownIdentifiers.end());
  for (const TrashedMemo& memo : trashed) {
    if (liveIdentifiers.contains(memo.id.rawValue())) continue;
    knownIdentifiers.insert(memo.id.rawValue());
    if (!isPlainRelativePath(memo.audioPath) || !isPlainRelativePath(memo.metadataPath) ||
        !isPlainRelativePath(memo.trashDirectory))
      continue;
    planning.trashed(memo);
  }
  planning.adoptUnclaimed(knownIdentifiers);
  result.actions = std::move(planning).actions();
  return result;
}

}  // namespace quorvane
