#include "core/common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "core/common/descriptor.h"
#include "core/common/uuid.h"

namespace quorvane {
namespace {

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void syncFolderQuietly(const fs::path& directory) {
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void writeNew(const fs::path& path, std::string_view bytes, int extraFlags) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extraFlags, 0600));
  if (fd.get() < 0) throw FileSystemError("create", path, errno);
  try {
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) throw FileSystemError("fsync", path, errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

class LocalFileSystem final : public FileSystem {};

constexpr std::string_view kTemporaryPrefix = ".quorvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Taken before main, from the coarse clock that stamps file changes, so that every file this
// process writes carries this time or a later one.
const timespec processStart = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// ".quorvane-" + uuid + ".tmp" (temporarySibling), "." + UUID + ".pending" (the journal store's
// revisions in progress), and "." + name + "." + uuid + ".tmp", the temporaries of earlier
// versions, which carried the final name.
bool isTemporaryName(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  if (startsWith(name, kTemporaryPrefix) && endsWith(name, kTemporarySuffix) &&
      name.size() == kTemporaryPrefix.size() + 36 + kTemporarySuffix.size()) {
    return isUuidText(name.substr(kTemporaryPrefix.size(), 36));
  }
  if (endsWith(name, ".tmp") && name.size() > 1 + 1 + 36 + 4) {
    const std::string_view stem = name.substr(0, name.size() - 4);
    return stem[stem.size() - 37] == '.' && isUuidText(stem.substr(stem.size() - 36));
  }
  if (endsWith(name, ".pending") && name.size() == 1 + 36 + 8) return isUuidText(name.substr(1, 36));
  return false;
}

}  // namespace

namespace {

// Opens without ever waiting (a FIFO or a device would block a plain open) and refuses what is
// not a regular file before a byte is read; O_NONBLOCK is then cleared, so reads behave as
// usual. Returns the size the file has now.
int64_t openGuarded(const Descriptor& fd, const fs::path& path) {
  if (fd.get() < 0) throw FileSystemError("open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw FileSystemError("read", path, errno);
  if (!S_ISREG(st.st_mode)) throw FileSystemError("read", path, EINVAL);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw FileSystemError("read", path, errno);
  return static_cast<int64_t>(st.st_size);
}

constexpr int kGuardedOpen = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

FileStamp stampOf(const struct stat& st) {
  const auto nanoseconds = [](const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                   nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace

std::string FileSystem::readGuarded(const fs::path& path, int64_t maximumBytes, int extraFlags) const {
  const Descriptor fd(::open(path.c_str(), kGuardedOpen | extraFlags));
  const int64_t size = openGuarded(fd, path);
  // Refused by its size before anything is read, and again if it grows while being read.
  if (size > maximumBytes) throw FileSystemError("read", path, EFBIG);
  return readToEnd(fd.get(), path, static_cast<size_t>(size), maximumBytes);
}

FileSystemError::FileSystemError(std::string operation, const fs::path& path, int code)
    : Error(operation + " " + path.string() + ": " + std::strerror(code)),
      operation_(std::move(operation)),
      path_(path),
      code_(code) {}

bool FileSystemError::isNotFound() const { return code_ == ENOENT || code_ == ENOTDIR; }
bool FileSystemError::isAlreadyExisting() const { return code_ == EEXIST; }

FileKind FileSystem::kind(const fs::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FileKind::none;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  return FileKind::other;
}

FileAttributes FileSystem::attributes(const fs::path& path) const {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    throw FileSystemError("stat", path, errno);
  }
  FileAttributes attributes;
  const mode_t mode = st.stx_mode;
  attributes.kind = S_ISREG(mode) ? FileKind::regular : S_ISDIR(mode) ? FileKind::directory : FileKind::other;
  attributes.size = static_cast<int64_t>(st.stx_size);
  if (st.stx_mask & STATX_BTIME) {
    attributes.creationDate = Date{static_cast<double>(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 1e9};
  }
  if (st.stx_mask & STATX_MTIME) {
    attributes.modificationDate = Date{static_cast<double>(st.stx_mtime.tv_sec) + st.stx_mtime.tv_nsec / 1e9};
  }
  return attributes;
}

fs::path FileSystem::resolvedPath(const fs::path& path) const {
  std::error_code ec;
  fs::path pending = fs::absolute(path, ec);
  if (ec) throw FileSystemError("resolve", path, ec.value());
  // Resolved by hand rather than with weakly_canonical, which stops at the first missing
  // component: a dangling link must be followed too, since creating through it would land
  // wherever it points.
  std::vector<fs::path> rest(pending.begin(), pending.end());
  std::reverse(rest.begin(), rest.end());
  fs::path resolved = "/";
  int links = 0;
  while (!rest.empty()) {
    const fs::path component = rest.back();
    rest.pop_back();
    if (component == "/" || component.empty() || component == ".") continue;
    if (component == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path candidate = resolved / component;
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = candidate;
      continue;
    }
    if (++links > 40) throw FileSystemError("resolve", path, ELOOP);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0) throw FileSystemError("resolve", candidate, errno);
    target.resize(static_cast<size_t>(n));
    const fs::path link(target);
    std::vector<fs::path> parts(link.begin(), link.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
    if (link.is_absolute()) resolved = "/";
  }
  return resolved;
}

std::string FileSystem::readFile(const fs::path& path) const {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError("open", path, errno);
  struct stat st;
  const size_t expected = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return readToEnd(fd.get(), path, expected, std::nullopt);
}

std::string FileSystem::readFilePrefix(const fs::path& path, size_t maximumBytes) const {
  const Descriptor fd(::open(path.c_str(), kGuardedOpen | O_NOFOLLOW));
  openGuarded(fd, path);
  std::string bytes(maximumBytes, '\0');
  size_t filled = 0;
  while (filled < maximumBytes) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, maximumBytes - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::string FileSystem::readRegularFile(const fs::path& path, int64_t maximumBytes) const {
  return readGuarded(path, maximumBytes, O_NOFOLLOW);
}

std::string FileSystem::readRequestedFile(const fs::path& path, int64_t maximumBytes) const {
  return readGuarded(path, maximumBytes, 0);
}

uint64_t FileSystem::device(const fs::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw FileSystemError("stat", path, errno);
  return static_cast<uint64_t>(st.st_dev);
}

std::optional<FileStamp> FileSystem::stamp(const fs::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOf(st);
}

bool FileSystem::isStaleTemporary(const fs::path& path) const {
  if (!isTemporaryName(path.filename().string())) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return predatesProcess(st.st_mtim);
}

bool predatesProcess(const timespec& changed) {
  return changed.tv_sec < processStart.tv_sec ||
         (changed.tv_sec == processStart.tv_sec && changed.tv_nsec < processStart.tv_nsec);
}

fs::path temporarySibling(const fs::path& path) {
  return path.parent_path() /
         (std::string(kTemporaryPrefix) + Uuid::random().lowerString() + std::string(kTemporarySuffix));
}

namespace {

// One folder read with getdents64 straight into a buffer on the stack: opendir would add an
// fstat and a heap buffer of its own per folder, which a walk over thousands of one-file folders
// pays thousands of times. The kind comes with the listing itself (d_type), except on the rare
// file systems that leave it unknown; with `stamps`, every plain file is examined relative to
// the open folder.
std::vector<DirectoryEntry> readFolder(const fs::path& path, int extraFlags, bool stamps) {
  const Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags));
  if (folder.get() < 0) throw FileSystemError("list", path, errno);
  std::vector<DirectoryEntry> entries;
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t filled = ::getdents64(folder.get(), buffer, sizeof buffer);
    if (filled < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("list", path, errno);
    }
    if (filled == 0) break;
    for (ssize_t offset = 0; offset < filled;) {
      const auto* item = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += item->d_reclen;
      const std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      DirectoryEntry& entry = entries.emplace_back();
      entry.name = std::string(name);
      switch (item->d_type) {
        case DT_LNK: entry.kind = FileKind::symlink; break;
        case DT_REG: entry.kind = FileKind::regular; break;
        case DT_DIR: entry.kind = FileKind::directory; break;
        case DT_UNKNOWN: {
          struct stat status {};
          if (::fstatat(folder.get(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = kindOf(status.st_mode);
            if (stamps && S_ISREG(status.st_mode)) entry.stamp = stampOf(status);
          }
          continue;
        }
        default: entry.kind = FileKind::other; break;
      }
      if (stamps && entry.kind == FileKind::regular) {
        struct stat status {};
        if (::fstatat(folder.get(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
          entry.stamp = stampOf(status);
        }
      }
    }
  }
  return entries;
}

}  // namespace

std::vector<DirectoryEntry> FileSystem::listDirectory(const fs::path& path) const {
  return readFolder(path, 0, false);
}

std::vector<DirectoryEntry> FileSystem::listDirectoryStamped(const fs::path& path) const {
  return readFolder(path, O_NOFOLLOW, true);
}

size_t removeStaleTemporaries(FileSystem& fileSystem, const fs::path& folder, int depth) {
  std::vector<DirectoryEntry> entries;
  try {
    // Opened without following a link: a link planted in place of the folder leads nowhere.
    // Kinds come from the listing itself, so a large folder costs one read of its names.
    entries = readFolder(folder, O_NOFOLLOW, false);
  } catch (const FileSystemError&) {
    return 0;
  }
  size_t removed = 0;
  for (const DirectoryEntry& entry : entries) {
    const fs::path location = folder / entry.name;
    if (entry.kind == FileKind::directory && depth > 0) {
      removed += removeStaleTemporaries(fileSystem, location, depth - 1);
    } else if (entry.kind == FileKind::regular && fileSystem.isStaleTemporary(location)) {
      try {
        fileSystem.remove(location);
        ++removed;
      } catch (const FileSystemError&) {
        // Only clutter: the next request tries again.
      }
    }
  }
  return removed;
}

namespace {

// The parent of a folder just made, synced so that the folder survives a power loss: without
// it, the folder and every file synced inside it could vanish together. A file system that
// cannot sync folders (EINVAL) offers nothing more to wait for.
void syncParentOf(const fs::path& folder) {
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  Descriptor fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError("open folder", parent, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throw FileSystemError("fsync", parent, errno);
}

// Makes each missing folder of `path` from the top down with `mode`, syncing the parent of
// every folder made. Existing components are followed as they are, links included.
void makeFolders(const fs::path& path, mode_t mode) {
  std::vector<fs::path> missing;
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) throw FileSystemError("create folder", at, errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (folder->filename().empty()) continue;  // a trailing "/": the same folder as its parent
    if (::mkdir(folder->c_str(), mode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else, who syncs it
      throw FileSystemError("create folder", *folder, errno);
    }
    syncParentOf(*folder);
  }
}

}  // namespace

void FileSystem::createDirectories(const fs::path& path) {
  makeFolders(path, 0777);
  if (kind(path) != FileKind::directory) {
    // A link to a folder is accepted here; callers that care check the kind.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw FileSystemError("create folder", path, ENOTDIR);
  }
}

void FileSystem::createPrivateDirectories(const fs::path& path) {
  if (path.empty() || kind(path) == FileKind::directory) return;
  makeFolders(path, 0700);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw FileSystemError("create folder", path, ENOTDIR);
}

void FileSystem::syncDirectory(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError("open folder", path, errno);
  if (::fsync(fd.get()) != 0) throw FileSystemError("fsync", path, errno);
}

void FileSystem::writeAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporarySibling(path);
  writeNew(temporary, bytes, O_NOFOLLOW);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw FileSystemError("rename", path, code);
  }
  // Without the folder's sync the rename may not survive a power loss: a write that reported
  // success could vanish, so a failed sync fails the write.
  syncDirectory(path.parent_path());
}

void FileSystem::writeAtomicallyWithoutSync(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = writeTemporary(path, bytes);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw FileSystemError("rename", path, code);
  }
}

void FileSystem::createNewFile(const fs::path& path, std::string_view bytes) {
  writeNew(path, bytes, O_NOFOLLOW);
  syncFolderQuietly(path.parent_path());
}

void FileSystem::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileSystemError("rename", from, errno);
}

void FileSystem::renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw FileSystemError("rename", errno == EEXIST ? to : from, errno);
  }
}

void FileSystem::remove(const fs::path& path) {
  if (::remove(path.c_str()) != 0) throw FileSystemError("remove", path, errno);
}

void FileSystem::removeAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw FileSystemError("remove", path, ec.value());
}

void FileSystem::createDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw FileSystemError("create folder", path, errno);
  syncParentOf(path);
}

namespace {

// Moves every remaining byte of `in` to `out` inside the kernel. copy_file_range cannot cross
// some file-system pairs (EXDEV on older kernels, EINVAL or EOPNOTSUPP on special files
// systems), so the first refusal falls back to sendfile, which any regular file accepts.
void copyContent(int in, int out, const fs::path& from) {
  bool useCopyRange = true;
  for (;;) {
    ssize_t n;
    if (useCopyRange) {
      n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
        useCopyRange = false;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, size_t{1} << 30);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("copy", from, errno);
    }
    if (n == 0) return;
  }
}

}  // namespace

namespace {

void copyNew(const fs::path& from, const fs::path& to, bool durable) {
  // O_NONBLOCK keeps a FIFO planted at the source from blocking the open; it is refused below.
  Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw FileSystemError("open", from, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throw FileSystemError("stat", from, errno);
  if (!S_ISREG(st.st_mode)) throw FileSystemError("copy", from, EINVAL);
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FileSystemError("create", to, errno);
  try {
    copyContent(in.get(), out.get(), from);
    if (durable && ::fsync(out.get()) != 0) throw FileSystemError("fsync", to, errno);
  } catch (...) {
    // Only the file this call created is removed: O_EXCL guarantees it is ours.
    ::unlink(to.c_str());
    throw;
  }
}

}  // namespace

void FileSystem::copyFileNew(const fs::path& from, const fs::path& to) { copyNew(from, to, true); }

void FileSystem::copyFileNewUnsynced(const fs::path& from, const fs::path& to) { copyNew(from, to, false); }

void FileSystem::syncFileSystem(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError("open folder", folder, errno);
  if (::syncfs(fd.get()) != 0) throw FileSystemError("syncfs", folder, errno);
}

void FileSystem::copyFileReplacing(const fs::path& from, const fs::path& to) {
  const fs::path temporary = temporarySibling(to);
  copyFileNew(from, temporary);
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    throw FileSystemError("rename", to, code);
  }
  syncFolderQuietly(to.parent_path());
}

fs::path FileSystem::writeTemporary(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporarySibling(path);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw FileSystemError("create", temporary, errno);
  try {
    writeAll(fd.get(), bytes, temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

void FileSystem::syncFiles(const std::vector<fs::path>& files) {
  std::vector<std::string_view> names;
  names.reserve(files.size());
  for (const fs::path& file : files) names.emplace_back(file.native());
  syncFiles(names);
}

namespace {

std::string_view folderOf(std::string_view file) {
  const size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".")
         : slash == 0                    ? std::string_view("/")
                                         : file.substr(0, slash);
}

// Runs `sync` for every index on a few threads: a flush of the disk's cache asked for while
// another is under way joins it, so syncs made together cost little more than one. Every index is
// synced even after a failure, and the first failure is rethrown once all have ended.
void syncInParallel(size_t count, const std::function<void(size_t index)>& sync) {
  constexpr size_t maximumThreads = 8;
  std::atomic<size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto work = [&] {
    for (size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
      try {
        sync(index);
      } catch (...) {
        const std::lock_guard guard(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < std::min(count, maximumThreads); ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: this one syncs what the missing ones would have
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// An fdatasync of each file, an fsync of each folder. The writing of every file is started before
// the first is waited for, so that their blocks are allocated together and one journal commit
// covers them all rather than one commit each.
void syncTogether(std::span<const std::string_view> files) {
  std::vector<Descriptor> opened;
  opened.reserve(files.size());
  std::vector<bool> folders;
  folders.reserve(files.size());
  for (const std::string_view name : files) {
    const fs::path file(name);
    opened.emplace_back(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.back().get() < 0) throw FileSystemError("open", file, errno);
    struct stat status {};
    if (::fstat(opened.back().get(), &status) != 0) throw FileSystemError("stat", file, errno);
    folders.push_back(S_ISDIR(status.st_mode));
    // Only a head start: the sync below reports what goes wrong.
    if (!folders.back()) ::sync_file_range(opened.back().get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  syncInParallel(files.size(), [&](size_t i) {
    const int fd = opened[i].get();
    if ((folders[i] ? ::fsync(fd) : ::fdatasync(fd)) != 0) throw FileSystemError("fsync", fs::path(files[i]), errno);
  });
}

// The same a few files at a time, so that the descriptors held at once stay few however many
// files a folder holds where syncfs is missing.
void syncEach(const std::vector<std::string_view>& files) {
  const std::span<const std::string_view> all(files);
  for (size_t start = 0; start < all.size(); start += FileSystem::filesSyncedEach) {
    syncTogether(all.subspan(start, std::min(FileSystem::filesSyncedEach, all.size() - start)));
  }
}

}  // namespace

void FileSystem::syncFiles(const std::vector<std::string_view>& files) {
  if (files.size() <= filesSyncedEach) {
    syncEach(files);
    return;
  }
  // A mount point inside the vault puts the folders below it on another file system, so the
  // file systems are told apart by the device of each folder, looked at once per folder.
  std::map<std::string_view, std::vector<std::string_view>> byFolder;
  for (const std::string_view file : files) byFolder[folderOf(file)].push_back(file);
  std::vector<dev_t> synced;
  for (const auto& [folderText, inFolder] : byFolder) {
    const fs::path folder(folderText);
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw FileSystemError("open folder", folder, errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw FileSystemError("stat", folder, errno);
    if (std::find(synced.begin(), synced.end(), status.st_dev) != synced.end()) continue;
    if (::syncfs(fd.get()) == 0) {
      synced.push_back(status.st_dev);
      continue;
    }
    if (errno != ENOSYS) throw FileSystemError("syncfs", folder, errno);
    syncEach(inFolder);
  }
}

std::string readToEnd(int fd, const fs::path& path, size_t expected, std::optional<int64_t> limit) {
  std::string bytes;
  bytes.reserve(expected);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", path, errno);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    if (limit && static_cast<int64_t>(bytes.size()) > *limit) throw FileSystemError("read", path, EFBIG);
  }
}

FileSystem& localFileSystem() {
  static LocalFileSystem instance;
  return instance;
}

bool isPlainPathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // C1 controls, U+0080 to U+009F, are two bytes: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace quorvane
