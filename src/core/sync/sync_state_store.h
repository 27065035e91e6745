// Where the sync engine keeps its VaultSyncState between runs: the SyncStateStore interface the
// engine is given, and FileSyncStateStore, which keeps it in one `sync.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/common/file_system.h"
#include "core/sync/vault_sync_state.h"

namespace quorvane {

class SyncStateStore {
 public:
  virtual ~SyncStateStore() = default;
  // The stored state, or nothing when none is stored.
  virtual std::optional<VaultSyncState> load() = 0;
  virtual void save(const VaultSyncState& state) = 0;
  // The same save, given `bytes`, which are state.encode(): a store that keeps those bytes need
  // not encode the state again.
  virtual void saveEncoded(const VaultSyncState& state, std::string bytes) {
    (void)bytes;
    save(state);
  }
  // The save of a state that differs from the one last saved or loaded through this store only by
  // a later lastFullSweep: a store may keep that date apart instead of writing everything again.
  // A later load answers the state with that date.
  virtual void saveSweep(const VaultSyncState& state) { save(state); }
  // Forgets the stored state; nothing stored is no error.
  virtual void reset() = 0;
  // Where the last load() put a stored state it could not decode, once; nothing otherwise.
  virtual std::optional<std::filesystem::path> takeSetAside() { return std::nullopt; }
  // The bytes the last load() decoded its state from, once; nothing when it answered none or the
  // store keeps no bytes. They say the loaded state is what the store holds as it stands (its
  // sweep date may have come from beside them): a caller need not encode it to know it could be
  // written again.
  virtual std::optional<std::string> takeLoadedBytes() { return std::nullopt; }
};

// No lock of its own: one process synchronises a vault at a time, under the vault lock.
class FileSyncStateStore final : public SyncStateStore {
 public:
  explicit FileSyncStateStore(std::filesystem::path url, FileSystem& fileSystem = localFileSystem())
      : url_(std::move(url)), fileSystem_(fileSystem) {}

  const std::filesystem::path& url() const { return url_; }

  // Nothing when no file is there, and for a file of another schema version than 1 (a fresh
  // state then replaces it at the next save). A file that does not decode is renamed beside
  // itself ("sync.json.damaged-<UTC time>"), never deleted, and nothing is answered: one
  // damaged byte must not stop every run of the vault. FileSystemError when the file cannot
  // be read or set aside.
  std::optional<VaultSyncState> load() override;
  // Creates the folder, then replaces the file atomically: a reader sees the old or the new
  // state whole. FileSystemError or json::EncodingError; the previous file then stays.
  void save(const VaultSyncState& state) override;
  void saveEncoded(const VaultSyncState& state, std::string bytes) override;
  // The date alone, with the remote root it was swept under, in a small file beside the state
  // (sweepURL), replaced atomically; load takes it when it is later than the state's own. A full
  // save holds the latest date itself and removes that file.
  void saveSweep(const VaultSyncState& state) override;
  // FileSystemError when an existing file cannot be removed.
  void reset() override;

  // "<name>-sweep.json" beside the state file.
  std::filesystem::path sweepURL() const;
  std::optional<std::filesystem::path> takeSetAside() override { return std::exchange(setAside_, std::nullopt); }
  std::optional<std::string> takeLoadedBytes() override { return std::exchange(loadedBytes_, std::nullopt); }

 private:
  static constexpr int64_t kMaximumSweepFileBytes = 4096;

  // The date of the sweep file when it names `remoteRoot`; nothing otherwise.
  std::optional<Date> storedSweep(const std::string& remoteRoot) const;

  std::filesystem::path url_;
  FileSystem& fileSystem_;
  std::optional<std::filesystem::path> setAside_;
  std::optional<std::string> loadedBytes_;
};

}  // namespace quorvane
