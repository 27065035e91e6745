// The vault registry's file and the folders its paths designate.
#include "core/vaultadmin/vault_registry_store.h"

#include <cerrno>

#include "core/common/path_text.h"
#include "core/common/uuid.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string VaultRegistryStore::newVaultPath(const Uuid& id) { return "Vaults/" + id.lowerString() + "/Vault"; }

fs::path VaultRegistryStore::folder() const { return fs::path(absoluteLexicalText(url_)).parent_path(); }

std::optional<VaultRegistry> VaultRegistryStore::load() const {
  FileAttributes attributes;
  try {
    attributes = fileSystem_->attributes(url_);
  } catch (const FileSystemError& error) {
    // Only a file that is not there is "no registry": a folder that cannot be searched or a
    // failing disk must not lead a caller to write a new registry over the old one.
    if (error.isNotFound()) return std::nullopt;
    throw;
  }
  if (attributes.kind != FileKind::regular) {
    throw FileSystemError("read", url_, attributes.kind == FileKind::directory ? EISDIR : EINVAL);
  }
  if (attributes.size > maximumFileBytes) throw VaultRegistryError(VaultRegistryError::Case::invalidRegistry);
  const std::string bytes = fileSystem_->readFile(url_);
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) {
    throw VaultRegistryError(VaultRegistryError::Case::invalidRegistry);
  }
  return VaultRegistry::decode(bytes);
}

void VaultRegistryStore::save(const VaultRegistry& registry) const {
  const std::string bytes = registry.encode();
  fileSystem_->createPrivateDirectories(url_.parent_path());
  fileSystem_->writeAtomically(url_, bytes);
}

VaultRegistry VaultRegistryStore::loadOrCreate(const fs::path& legacyRoot, std::string_view name, Date now,
                                               const Uuid& id) const {
  if (auto existing = load()) return *std::move(existing);
  std::string normalised = VaultRegistry::normalizedName(name);
  VaultRegistry registry(VaultRegistry::Entry{id, std::move(normalised), relativePath(legacyRoot), now});
  const std::string bytes = registry.encode();

  // Written aside, then moved in only if the place is still free: a registry that another
  // process wrote in the meantime is read, never replaced.
  const fs::path parent = url_.parent_path().empty() ? fs::path(".") : url_.parent_path();
  fileSystem_->createPrivateDirectories(parent);
  const fs::path temporary = temporarySibling(parent / url_.filename());
  fileSystem_->createNewFile(temporary, bytes);
  try {
    fileSystem_->renameNoReplace(temporary, url_);
  } catch (const FileSystemError& error) {
    try {
      fileSystem_->remove(temporary);
    } catch (const FileSystemError&) {
      // A hidden temporary file left beside the registry harms nothing; the rename's error counts.
    }
    if (!error.isAlreadyExisting()) throw;
    if (auto appeared = load()) return *std::move(appeared);
    throw;
  }
  fileSystem_->syncDirectory(parent);
  return registry;
}

std::string VaultRegistryStore::relativePath(const fs::path& vaultFolder) const {
  std::string base = folder().string();
  if (!base.ends_with('/')) base += '/';
  std::string path = absoluteLexicalText(vaultFolder);
  if (path.starts_with(base)) path.erase(0, base.size());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

fs::path VaultRegistryStore::root(const VaultRegistry::Entry& entry) const {
  if (entry.path.starts_with('/')) return fs::path(entry.path);
  return folder() / entry.path;
}

}  // namespace quorvane
