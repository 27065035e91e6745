// Removing a folder tree by descriptors, never following a link.
#include "core/vaultadmin/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A vault nests a few levels (memos/YYYY/MM, entries/pages/… at most about twenty).
constexpr int kMaximumDepth = 256;

void removeInside(int folder, const fs::path& shownAs, std::vector<FileSystemError>& failures, int depth);

// Removes the item `name` of `folder`, a folder with its contents.
void removeItem(int folder, const std::string& name, const fs::path& shownAs, std::vector<FileSystemError>& failures,
                int depth) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) failures.emplace_back("stat", shownAs, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaximumDepth) {
      failures.emplace_back("remove", shownAs, ENAMETOOLONG);
      return;
    }
    FolderDescriptor child = FolderDescriptor::openBeneath(folder, name);
    if (!child.isOpen()) {
      const int code = errno;
      // Replaced by a link or a file since it was examined: that is removed as it is below.
      if (code != ELOOP && code != ENOTDIR) {
        if (code != ENOENT) failures.emplace_back("open folder", shownAs, code);
        return;
      }
    } else {
      const size_t before = failures.size();
      removeInside(child.get(), shownAs, failures, depth + 1);
      child = FolderDescriptor();
      // A folder whose contents stay cannot go; the items inside already say why.
      if (failures.size() != before) return;
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        failures.emplace_back("remove", shownAs, errno);
      }
      return;
    }
  }
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) failures.emplace_back("remove", shownAs, errno);
}

void removeInside(int folder, const fs::path& shownAs, std::vector<FileSystemError>& failures, int depth) {
  std::vector<std::string> names;
  try {
    names = folderEntryNames(folder, shownAs);
  } catch (const FileSystemError& error) {
    failures.push_back(error);
    return;
  }
  for (const std::string& name : names) removeItem(folder, name, shownAs / name, failures, depth);
}

}  // namespace

FolderDescriptor::~FolderDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderDescriptor FolderDescriptor::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("open folder", path, errno);
  return FolderDescriptor(fd);
}

FolderDescriptor FolderDescriptor::openBeneath(int parent, const std::string& name) {
  return FolderDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> folderEntryNames(int folder, const fs::path& shownAs) {
  // The stream gets its own descriptor, rewound: a descriptor shares its position with its
  // duplicates, and an earlier listing may have left it at the end.
  const int own = ::dup(folder);
  if (own < 0) throw FileSystemError("list", shownAs, errno);
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    const int code = errno;
    ::close(own);
    throw FileSystemError("list", shownAs, code);
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(stream);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int code = errno;
  ::closedir(stream);
  if (code != 0) throw FileSystemError("list", shownAs, code);
  return names;
}

void removeFolderContents(int folder, const fs::path& shownAs, std::vector<FileSystemError>& failures) {
  removeInside(folder, shownAs, failures, 0);
}

}  // namespace quorvane
