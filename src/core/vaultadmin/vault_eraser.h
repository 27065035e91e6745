// What a front end shows before deleting a vault from the device, and the deletion itself.
// `inventory` counts what the vault holds from its metadata alone (no audio read, no digest
// computed); `eraseLocal` removes the vault folder and nothing outside it: not the registry of
// vaults, not the VaultBackups folder beside the vault, not remote copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class VaultEraserError : public Error {
 public:
  enum class Case {
    protectedFolder,    // the root is "/", the user's home folder or a folder holding it
    notAVault,          // neither .quorvane/vault.json nor empty, or not a folder of its own
    incompleteRemoval,  // some items could not be removed; `failures` says which and why
  };

  static VaultEraserError protectedFolder(const std::filesystem::path& root) {
    return {Case::protectedFolder, root, {}};
  }
  static VaultEraserError notAVault(const std::filesystem::path& root) { return {Case::notAVault, root, {}}; }
  static VaultEraserError incompleteRemoval(const std::filesystem::path& root, std::vector<FileSystemError> failures) {
    return {Case::incompleteRemoval, root, std::move(failures)};
  }

  Case errorCase() const { return case_; }
  const std::filesystem::path& root() const { return root_; }
  // One error per item left in place, with its path and the system's reason.
  const std::vector<FileSystemError>& failures() const { return failures_; }

 private:
  VaultEraserError(Case errorCase, std::filesystem::path root, std::vector<FileSystemError> failures);

  Case case_;
  std::filesystem::path root_;
  std::vector<FileSystemError> failures_;
};

struct VaultEraser {
  VaultEraser() = delete;

  struct Inventory {
    int64_t memos = 0;            // memos of the memos folder whose metadata could be read
    int64_t journalEntries = 0;   // distinct entry identifiers over every revision file
    int64_t trashedMemos = 0;     // memos of the trash whose metadata could be read
    int64_t pendingCaptures = 0;  // recordings in progress
    int64_t conflictCopies = 0;   // of every memo, in the folder and in the trash
    int64_t unreadableFiles = 0;  // memo metadata files that could not be decoded
    int64_t audioBytes = 0;       // the sizes the metadata records, not the files' sizes

    friend bool operator==(const Inventory&, const Inventory&) = default;
  };

  // The errors of the memo scans, of the journal archive listing and of the conflict-copy
  // listings are passed on unchanged; a failed scan of the recordings in progress counts 0.
  // Missing folders count nothing.
  static Inventory inventory(const VaultLayout& layout, FileSystem& fileSystem = localFileSystem());

  // Removes the root folder and everything in it; nothing at the root is no error.
  //
  // A folder is removed only when it is a vault: it holds .quorvane/vault.json, or it is empty.
  // Whatever a registry or a caller says, "/", the home folder ($HOME and the account's) and a
  // folder holding it are refused (protectedFolder), checked with links resolved; a root that is
  // a link, a file, or a folder without the vault file is refused (notAVault). Nothing is
  // removed then.
  //
  // The removal walks by descriptors and never follows a symbolic link: a link inside the vault
  // is removed as a link, whatever it points to. It goes on past items it cannot remove and then
  // fails with incompleteRemoval naming each; what was removed stays removed. FileSystemError
  // when the root cannot be examined or opened.
  static void eraseLocal(const VaultLayout& layout);
};

}  // namespace quorvane
