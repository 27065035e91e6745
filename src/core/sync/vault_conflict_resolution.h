// How the user settles a vault conflict (SyncEngine::resolveVaultConflict), and the receipt
// naming the backup the resolution left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

enum class VaultResolution {
  keepLocal,   // the remote vault folder is set aside on the server
  merge,       // the local vault, under the remote identity, replaces the local folder
  keepRemote,  // an empty vault with the remote identity replaces the local folder
};

struct VaultResolutionReceipt {
  std::optional<std::filesystem::path> localBackup;  // where the replaced local vault lies
  std::optional<std::string> remoteBackup;           // where the remote vault folder went

  friend bool operator==(const VaultResolutionReceipt&, const VaultResolutionReceipt&) = default;
};

}  // namespace quorvane
