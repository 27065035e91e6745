#include "core/sync/sync_state_store.h"

#include <cerrno>
#include <string>

#include "core/common/json.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

std::optional<VaultSyncState> FileSyncStateStore::load() {
  loadedBytes_.reset();
  if (!fileSystem_.exists(url_)) return std::nullopt;
  std::optional<VaultSyncState> state;
  std::string bytes = fileSystem_.readFile(url_);
  try {
    state = VaultSyncState::decode(bytes);
  } catch (const json::DecodingError&) {
    // Kept for whoever wants to look at it; the run starts over from an empty state, as a
    // device that never synchronised this vault would, comparing and sending again.
    const std::string stem = url_.filename().string() + ".damaged-" + VaultLayout::compactTimestamp(Date::now());
    for (int attempt = 1;; ++attempt) {
      const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
      const std::filesystem::path aside = url_.parent_path() / name;
      try {
        fileSystem_.renameNoReplace(url_, aside);
      } catch (const FileSystemError& error) {
        if (error.code() == EEXIST && attempt < 100) continue;
        throw;
      }
      setAside_ = aside;
      return std::nullopt;
    }
  }
  if (state->schemaVersion != VaultSyncState::currentSchemaVersion) return std::nullopt;
  loadedBytes_ = std::move(bytes);
  return state;
}

void FileSyncStateStore::save(const VaultSyncState& state) { saveEncoded(state, state.encode()); }

void FileSyncStateStore::saveEncoded(const VaultSyncState&, std::string bytes) {
  fileSystem_.createDirectories(url_.parent_path());
  fileSystem_.writeAtomically(url_, bytes);
}

void FileSyncStateStore::reset() {
  if (fileSystem_.exists(url_)) fileSystem_.remove(url_);
}

}  // namespace quorvane
