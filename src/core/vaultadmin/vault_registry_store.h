// The vault registry's file, at a location the front end chooses, and the folders of the vaults
// it lists: relative paths are read from the folder that holds the file, and new vaults get
// folders under "Vaults/" beside it. The store holds only its location and reads the file anew
// on every load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/file_system.h"
#include "core/vaultadmin/vault_registry.h"

namespace quorvane {

class VaultRegistryStore {
 public:
  // A larger file is refused unread: a registry of 100 vaults is a few tens of kilobytes.
  static constexpr int64_t maximumFileBytes = 1'000'000;

  explicit VaultRegistryStore(std::filesystem::path url, FileSystem& fileSystem = localFileSystem())
      : url_(std::move(url)), fileSystem_(&fileSystem) {}

  const std::filesystem::path& url() const { return url_; }

  // "Vaults/<identifier in lower case>/Vault": where a front end creates a new vault.
  static std::string newVaultPath(const Uuid& id);

  // Nothing when no file is at `url`. Any other failure to reach or read the file is thrown
  // (FileSystemError), so that no caller mistakes an unreadable registry for a missing one;
  // invalidRegistry for a file over 1,000,000 bytes; then the errors of VaultRegistry::decode.
  std::optional<VaultRegistry> load() const;

  // Creates the file's folder (owner-only) when missing and replaces the file atomically. The
  // registry is written as it is: only values made by VaultRegistry's operations are valid.
  void save(const VaultRegistry& registry) const;

  // The registry in the file, read as `load` does, its errors included; only when no file exists
  // at all, a new registry of the legacy vault alone (`name` normalised, `legacyRoot` stored by
  // `relativePath`), validated and written without ever replacing a file that appeared
  // meanwhile (that file is read instead).
  VaultRegistry loadOrCreate(const std::filesystem::path& legacyRoot, std::string_view name, Date now,
                             const Uuid& id) const;

  // The `path` text for a vault folder: relative to the registry's folder when inside it, else
  // absolute, "." and ".." resolved as text (links are not followed), no trailing "/".
  std::string relativePath(const std::filesystem::path& vaultFolder) const;

  // The folder of an entry: its path when absolute, else the path below the registry's folder.
  std::filesystem::path root(const VaultRegistry::Entry& entry) const;

 private:
  std::filesystem::path folder() const;

  std::filesystem::path url_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
