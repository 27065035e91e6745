// Removing a folder tree by descriptors, for the vault eraser. Every step names its item relative
// to an open folder (openat, fstatat, unlinkat) and opens folders with O_NOFOLLOW, so a symbolic
// link met on the way, or swapped in while the walk runs, is removed as a link and never leads
// the removal out of the tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/file_system.h"

namespace quorvane {

// An open folder, closed with the value.
class FolderDescriptor {
 public:
  FolderDescriptor() = default;
  explicit FolderDescriptor(int fd) : fd_(fd) {}
  ~FolderDescriptor();
  FolderDescriptor(FolderDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

  // The folder at `path`, links in the path followed. FileSystemError.
  static FolderDescriptor open(const std::filesystem::path& path);
  // The folder `name` inside `parent`, never through a link: a link or a file there fails with
  // ELOOP or ENOTDIR. -1 in the value and errno set on failure.
  static FolderDescriptor openBeneath(int parent, const std::string& name);

 private:
  int fd_ = -1;
};

// The names in a folder, "." and ".." left out. FileSystemError (shown as `shownAs`).
std::vector<std::string> folderEntryNames(int folder, const std::filesystem::path& shownAs);

// Removes everything inside `folder`, going on past what fails; each item left in place adds
// one error naming it under `shownAs`. Folders nested deeper than a vault ever needs are left
// and reported, so a hostile tree can neither exhaust descriptors nor the stack.
void removeFolderContents(int folder, const std::filesystem::path& shownAs, std::vector<FileSystemError>& failures);

}  // namespace quorvane
