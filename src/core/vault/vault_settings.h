// The vault's identity file, .quorvane/vault.json: which vault this is, when it was created and
// which version of the vault format it follows. Synchronisation compares it with the remote copy
// to refuse a folder that holds another vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/date.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

struct VaultSettings {
  static constexpr int64_t currentSchemaVersion = 2;

  int64_t schemaVersion = currentSchemaVersion;
  std::string vaultId;
  Date createdAt;

  friend bool operator==(const VaultSettings&, const VaultSettings&) = default;
};

// The file's bytes: pretty-printed, sorted keys, ISO 8601 date. Reading ignores unknown keys
// and accepts any integer schema version; a missing key, a wrong type or a date in another form
// is a json::DecodingError.
struct VaultSettingsCoder {
  static VaultSettings decode(std::string_view bytes);
  static std::string encode(const VaultSettings& settings);
};

class VaultSettingsStore {
 public:
  explicit VaultSettingsStore(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(fileSystem) {}

  std::filesystem::path settingsURL() const { return layout_.settingsDirectory() / "vault.json"; }

  // A few hundred bytes in practice; anything larger is not a settings file.
  static constexpr int64_t maximumFileBytes = 1'048'576;

  // Nothing when nothing is at the path; anything there is read as a plain file and decoded,
  // and a FileSystemError or json::DecodingError passes unchanged. A link, a folder, a FIFO or
  // a device fails without blocking (the guarded read of the seam), as does a larger file.
  std::optional<VaultSettings> loadSettings() const;

  // Creates .quorvane when needed and replaces vault.json atomically, so a failed save leaves
  // the previous file intact.
  void save(const VaultSettings& settings);

 private:
  VaultLayout layout_;
  FileSystem& fileSystem_;
};

// Settings of two copies of the same vault.
struct VaultFilesMerge {
  class MergeError : public Error {
   public:
    MergeError() : Error("differentVaults") {}
  };

  // The larger schema version and the remote creation date; MergeError when the identifiers
  // differ. `base` does not change the result.
  static VaultSettings mergeSettings(const VaultSettings& local, const VaultSettings& remote,
                                     const std::optional<VaultSettings>& base = std::nullopt);
};

}  // namespace quorvane
