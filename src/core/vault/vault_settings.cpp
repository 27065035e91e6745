/*
 * Turns the vault's identity record into JSON and back, loads and saves it through the FileSystem
 * interface, and merges two copies of it. The store leaves the format to the coder.
 */
#include "core/vault/vault_settings.h"

#include <algorithm>

#include "core/common/json.h"

namespace quorvane {

VaultSettings VaultSettingsCoder::decode(std::string_view bytes) {
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  VaultSettings settings;
  settings.createdAt = reader.member("createdAt").date();
  settings.schemaVersion = reader.member("schemaVersion").int64();
  settings.vaultId = reader.member("vaultId").string();
  return settings;
}

std::string VaultSettingsCoder::encode(const VaultSettings& settings) {
  json::Object object = json::Object::object();
  object["createdAt"] = json::dateValue(settings.createdAt);
  object["schemaVersion"] = settings.schemaVersion;
  object["vaultId"] = settings.vaultId;
  return json::write(object, json::Style::prettySorted);
}

std::optional<VaultSettings> VaultSettingsStore::loadSettings() const {
  const auto url = settingsURL();
  // Tells a vault without settings from one whose file cannot be read, which throws below.
  if (!fileSystem_.exists(url)) return std::nullopt;
  return VaultSettingsCoder::decode(fileSystem_.readRegularFile(url, maximumFileBytes));
}

void VaultSettingsStore::save(const VaultSettings& settings) {
  // The folder has to exist before a file can be written in it.
  fileSystem_.createDirectories(layout_.settingsDirectory());
  fileSystem_.writeAtomically(settingsURL(), VaultSettingsCoder::encode(settings));
}

VaultSettings VaultFilesMerge::mergeSettings(const VaultSettings& local, const VaultSettings& remote,
                                             const std::optional<VaultSettings>&) {
  // Compared first, so that fields of two different vaults are never mixed. Local version 1 and
  // remote version 2 then give 2, with the remote date even when the local one is earlier.
  if (local.vaultId != remote.vaultId) throw MergeError();
  return VaultSettings{std::max(local.schemaVersion, remote.schemaVersion), remote.vaultId, remote.createdAt};
}

}  // namespace quorvane
