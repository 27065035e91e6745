#include "core/sync/sync_state_store.h"

namespace quorvane {

std::optional<VaultSyncState> FileSyncStateStore::load() {
  if (!fileSystem_.exists(url_)) return std::nullopt;
  VaultSyncState state = VaultSyncState::decode(fileSystem_.readFile(url_));
  if (state.schemaVersion != VaultSyncState::currentSchemaVersion) return std::nullopt;
  return state;
}

void FileSyncStateStore::save(const VaultSyncState& state) {
  const std::string bytes = state.encode();
  fileSystem_.createDirectories(url_.parent_path());
  fileSystem_.writeAtomically(url_, bytes);
}

void FileSyncStateStore::reset() {
  if (fileSystem_.exists(url_)) fileSystem_.remove(url_);
}

}  // namespace quorvane
