// OpenJournalFiles: the one way the open journal reaches the vault's files. Every vault-relative
// path (of a note, an asset or the state file) is resolved component by component, refusing
// "..", control characters and any symbolic link on the way, so nothing read from a note, a
// front matter or the state file can lead outside the vault.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/common/file_system.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class OpenJournalFiles {
 public:
  static constexpr std::string_view stateFile = ".quorvane/open-journal.json";

  // The vault root is the parent of the store's "entries" folder. Both must outlive this value.
  OpenJournalFiles(const JournalEntryStore& store, FileSystem& fileSystem);

  const JournalEntryStore& store() const { return *store_; }
  FileSystem& fileSystem() const { return *fileSystem_; }
  const std::filesystem::path& root() const { return root_; }

  // The location of a vault-relative path. JournalEntryError::invalidFilename for an empty, "."
  // or ".." component, a "\" or a control character, or an existing symbolic link on the way.
  std::filesystem::path openURL(std::string_view path) const;

  // The bytes of a plain regular file, nothing when no item is there. tooLarge for anything
  // else (folder, link, over `limit` before or after reading); FileSystemError when it cannot be
  // examined or read.
  std::optional<std::string> openData(const std::filesystem::path& location, int64_t limit) const;

  // openData(openURL(path), limit), with the same results and errors, in fewer looks: the folders
  // on the way are looked at once for all the files read below them, and the file itself only
  // on its open descriptor. For reading every note of the vault.
  std::optional<std::string> readOpenData(std::string_view path, int64_t limit) const;

  // The stamp of the file at a vault-relative path, its folders checked as readOpenData checks
  // them; nothing for a refused path, a link anywhere on the way, or anything but a plain file.
  std::optional<FileStamp> openStamp(std::string_view path) const;

  // Creates the missing folders and replaces the file atomically. FileSystemError.
  void writeOpenData(std::string_view bytes, const std::filesystem::path& location) const;

  // The note paths present under "Notes" and "Journal"; hidden items and symbolic links (with
  // everything below them) skipped. invalidFilename for a root that is refused or cannot be
  // listed; the enumeration's errors; CancellationError.
  std::set<std::string> openNotePaths() const { return openNotePaths(nullptr); }
  // The same, with the stamp of every note path found, taken by the listing of its folder (as
  // openStamp would give it, in one look per note): nothing for a note that could not be
  // examined.
  std::set<std::string> openNotePaths(std::map<std::string, std::optional<FileStamp>>* stamps) const;

  // Every memo's audio file as a vault-relative path. The memo scan's errors.
  std::map<MemoID, std::string> openMemoPaths() const;

 private:
  void walk(const std::filesystem::path& folder, const std::string& relative, std::vector<DirectoryEntry>& entries,
            std::set<std::string>& out, std::map<std::string, std::optional<FileStamp>>* stamps) const;
  std::vector<DirectoryEntry> list(const std::filesystem::path& folder, bool stamped) const {
    return stamped ? fileSystem_->listDirectoryStamped(folder) : fileSystem_->listDirectory(folder);
  }

  // The location of a vault-relative path with its folders checked (openURL's checks but for
  // the last component); nothing when one of them is missing.
  std::filesystem::path checkedFolders(std::string_view path) const;

  // Folders seen to be folders, not links; shared by copies.
  struct SeenFolders {
    std::mutex lock;
    std::unordered_set<std::string> paths;
  };

  const JournalEntryStore* store_;
  FileSystem* fileSystem_;
  std::filesystem::path root_;
  std::shared_ptr<SeenFolders> seenFolders_ = std::make_shared<SeenFolders>();
};

}  // namespace quorvane
