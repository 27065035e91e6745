// SyncPlanner: decides, for the voice memos of one vault, what has to happen between this device
// and the remote folder, from the live memos, the local trash, one snapshot of the server and
// the sync records. Pure: no input or output, nothing kept between calls. It also owns the
// remote path rules the rest of the synchronisation uses (normalised root, vault-relative path
// to remote path, chain of parent folders).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/remote_snapshot.h"
#include "core/sync/sync_action.h"
#include "core/sync/vault_sync_state.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class SyncPlanner {
 public:
  struct LocalMemo {
    MemoID id;
    std::string audioPath;     // vault-relative
    std::string metadataPath;  // vault-relative
    int64_t audioByteCount = 0;  // as the metadata records it
    bool audioPresentLocally = false;
    // Never null, and outlives the plan: the caller's own record, which the plan only reads. A
    // copy per memo was a whole sync state held twice while planning.
    const MemoSyncState* state = nullptr;
  };

  struct TrashedMemo {
    MemoID id;
    std::string audioPath;       // vault-relative, in the month folder it was trashed from
    std::string metadataPath;    // likewise
    std::string trashDirectory;  // ".trash/<day>"
    std::optional<MemoSyncState> state;
  };

  using RemoteSnapshot = quorvane::RemoteSnapshot;

  struct Plan {
    std::vector<SyncAction> actions;
    std::optional<std::string> syncToken;  // the snapshot's
    bool isEmpty() const { return actions.empty(); }
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // Audio larger than `chunkingThreshold` bytes is sent in chunks.
  SyncPlanner(std::string_view remoteRoot, int64_t chunkingThreshold);

  const std::string& remoteRoot() const { return remoteRoot_; }
  int64_t chunkingThreshold() const { return chunkingThreshold_; }

  // Never fails. Every remote path it puts in an action is free of "." and ".." segments: a memo
  // whose vault-relative paths are not plain names joined by "/", and any obsolete audio name
  // that is not one plain name, lead to no action at all; so does everything under a remote
  // root that is not such a path. Remote metadata is adopted only from
  // "<root>/memos/YYYY/MM/<timestamp>-<ID>.json" for an identifier this device does not hold.
  // Where a record without a remote ETag meets an existing remote metadata file, the two are
  // merged rather than overwritten, so neither side's edits are lost.
  Plan plan(const std::vector<LocalMemo>& local, const RemoteSnapshot& remote, const std::vector<TrashedMemo>& trashed,
            const std::vector<std::string>& unreadableMetadataPaths) const;

  // The root followed by the relative path, a "/" put in front of it when missing.
  std::string remotePath(std::string_view relative) const;

  // "/" in front when missing, trailing "/" removed, "/" alone made "": "Sync/" → "/Sync".
  static std::string normalizeRoot(std::string_view root);
  // The parent folders of a path, outermost first: "/a/b/c.json" → "/a", "/a/b"; fewer than two
  // parts → nothing.
  static std::vector<std::string> collectionChain(std::string_view path);
  // The last non-empty part; the path itself when it has none.
  static std::string filename(std::string_view path);
  // Non-empty parts, each one plain name (no ".", "..", "\", NUL or control character).
  static bool isPlainRelativePath(std::string_view path);

 private:
  std::string remoteRoot_;
  int64_t chunkingThreshold_;
  bool rootUsable_;
};

}  // namespace quorvane
