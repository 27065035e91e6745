// The file system behind one seam. Stores reach files only through `FileSystem`, so a test can
// make a folder unreadable or a rename fail, even when it runs as root.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/common/error.h"

namespace quorvane {

namespace fs = std::filesystem;

// A failed file-system call: the operation, the path and the system's error number.
class FileSystemError : public Error {
 public:
  FileSystemError(std::string operation, const fs::path& path, int code);

  const std::string& operation() const { return operation_; }
  const fs::path& path() const { return path_; }
  int code() const { return code_; }
  bool isNotFound() const;
  bool isAlreadyExisting() const;

 private:
  std::string operation_;
  fs::path path_;
  int code_;
};

enum class FileKind { none, regular, directory, symlink, other };

// What stat(2) tells of a file, links followed.
struct FileAttributes {
  FileKind kind = FileKind::other;
  int64_t size = 0;
  std::optional<Date> creationDate;  // the birth time, where the file system keeps one
  std::optional<Date> modificationDate;  // the last change of the content
};

// What identifies one version of a file's content without reading it: a write, a truncation, a
// rename over it or a change of mode all change the inode or the change time (ctime), which no
// call can set back. Times in nanoseconds since 1970.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::other;  // of the entry itself; links are not followed
  std::optional<FileStamp> stamp;   // listDirectoryStamped only: a plain file's own stamp
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What is at the path itself (a symbolic link is reported as one). Never fails: an
  // unreachable path is `none`.
  virtual FileKind kind(const fs::path& path) const;
  bool exists(const fs::path& path) const { return kind(path) != FileKind::none; }

  // What the path leads to, links followed. FileSystemError when it cannot be examined.
  virtual FileAttributes attributes(const fs::path& path) const;

  // The absolute path with "." and ".." removed and every symbolic link of its existing part
  // resolved; the part that does not exist yet is kept as written. Containment checks compare
  // these, because a link inside a folder can lead anywhere. FileSystemError when a link cannot
  // be resolved (a loop, a component that is not a folder).
  virtual fs::path resolvedPath(const fs::path& path) const;

  // The whole file through read(2), never a memory map: a file truncated under us must not
  // kill the process. FileSystemError when it cannot be opened or read.
  virtual std::string readFile(const fs::path& path) const;

  // At most the first `maximumBytes` bytes of a file, for a signature check before hashing; with
  // the guards of readRegularFile (no final link, never waits, regular files only).
  virtual std::string readFilePrefix(const fs::path& path, size_t maximumBytes) const;

  // The whole of a regular file of at most `maximumBytes` bytes, for files a user or a peer may
  // have replaced: a final symbolic link is never followed (ELOOP) and a FIFO or device is never
  // waited on (EINVAL), whatever a check made just before saw; a larger file fails with EFBIG
  // before more than the limit is read.
  virtual std::string readRegularFile(const fs::path& path, int64_t maximumBytes) const;

  // The same guards for a file a request names, except that links are followed: the user may
  // keep a photo behind one, and following it reads nothing the process could not read anyway.
  virtual std::string readRequestedFile(const fs::path& path, int64_t maximumBytes) const;

  // The device of what is at the path itself (lstat), so that a walk can stay on the file system
  // it started on. FileSystemError when the path cannot be examined.
  virtual uint64_t device(const fs::path& path) const;

  // The stamp of a regular file at the path itself (lstat): nothing for a link, a folder or
  // anything else, and for a path that cannot be examined. Never fails.
  virtual std::optional<FileStamp> stamp(const fs::path& path) const;

  // Whether `path` is a leftover of a write this system began in an earlier process (one that
  // was killed before it could rename or remove it): its name is one of the hidden temporary
  // names of writeAtomically or of the journal store, and it was last changed before this
  // process started. A write still in flight in this process is never one.
  bool isStaleTemporary(const fs::path& path) const;

  // The entries of a folder, "." and ".." left out, in no set order.
  virtual std::vector<DirectoryEntry> listDirectory(const fs::path& path) const;

  // The same listing of a folder that is not itself a symbolic link (ENOTDIR otherwise), with the
  // stamp of every plain file examined relative to the open folder and never through a link:
  // what a walk that must tell changed files from unchanged ones needs, in one open per folder
  // and one look per file. An item whose stamp cannot be read, or that is no longer a plain file
  // when it is examined, has none. FileSystemError when the folder cannot be opened or read.
  // A test double that makes listings fail overrides this one too.
  virtual std::vector<DirectoryEntry> listDirectoryStamped(const fs::path& path) const;

  // Creates the folder and its missing parents; an existing folder is fine. The parent of every
  // folder made is synced, so that a new folder survives a power loss with what it holds.
  virtual void createDirectories(const fs::path& path);

  // The same, every folder it creates owner-only (0700) from the start; existing folders keep
  // their permissions. For folders holding private data such as drafts.
  virtual void createPrivateDirectories(const fs::path& path);

  // fsync(2) of a folder, so that a rename or a removal inside it survives a power loss.
  // FileSystemError when the folder cannot be opened or synced.
  virtual void syncDirectory(const fs::path& path);

  // Writes through a hidden temporary file in the same folder (temporarySibling), fsynced,
  // renamed over the destination, then the folder fsynced (through syncDirectory): readers see
  // the old bytes or the new, never a mix. FileSystemError when any step fails, the folder's sync included (the
  // new bytes may then already be in place).
  virtual void writeAtomically(const fs::path& path, std::string_view bytes);
  // The same replacement, not made durable: only for files that check their own bytes when read
  // (the read cache's), which a power loss may leave old, missing or torn, never trusted as
  // something else. Spares a request the two flushes of each such file.
  virtual void writeAtomicallyWithoutSync(const fs::path& path, std::string_view bytes);

  // For batches of atomic writes made durable together (see AtomicWriteBatch): a new hidden
  // temporary beside `path` (O_EXCL, O_NOFOLLOW) holding the bytes, not yet synced; its path is
  // returned. FileSystemError, and nothing is left behind on failure.
  virtual fs::path writeTemporary(const fs::path& path, std::string_view bytes);

  // Makes the written files durable together; a folder named among them has its entries made
  // durable. Up to filesSyncedEach of them, by an fdatasync of each (an fsync of a folder);
  // beyond, by one syncfs(2) for each file system their folders lie on (or the first way where
  // syncfs is not available). FileSystemError. Named by their text: a batch of every note of a
  // large journal held as paths took tens of megabytes.
  virtual void syncFiles(const std::vector<std::string_view>& files);
  // A syncfs waits for every pending write of the file system, other programs' included, hundreds
  // of megabytes on a busy machine; a sync of each file costs what was written to it. Beyond
  // this many files, the one syncfs is the cheaper on a machine at rest.
  static constexpr size_t filesSyncedEach = 64;
  // The same for files named by paths.
  void syncFiles(const std::vector<fs::path>& files);

  // Creates a new file with O_EXCL and O_NOFOLLOW: anything already at the path, a symbolic
  // link included, fails with EEXIST (or ELOOP) and is left untouched.
  virtual void createNewFile(const fs::path& path, std::string_view bytes);

  // rename(2), replacing the destination.
  virtual void rename(const fs::path& from, const fs::path& to);

  // renameat2 with RENAME_NOREPLACE: an existing destination fails with EEXIST.
  virtual void renameNoReplace(const fs::path& from, const fs::path& to);

  // Removes a file, a link or an empty folder.
  virtual void remove(const fs::path& path);

  // Removes a folder and everything in it, links not followed; a missing path is fine.
  virtual void removeAll(const fs::path& path);

  // Creates one owner-only (0700) folder, its parent synced; the parent must exist. Anything
  // already at the path, a link included, fails with EEXIST: a folder made here is never one
  // that was there before.
  virtual void createDirectory(const fs::path& path);

  // Copies a regular file into a new file made with O_EXCL and O_NOFOLLOW, by the kernel's
  // copy (copy_file_range, else sendfile) rather than through memory. Never replaces: anything
  // at `to` fails with EEXIST (or ELOOP) and is left untouched. The source must be a regular
  // file and not a symbolic link (ELOOP, EINVAL otherwise). On any failure after `to` was
  // created, the partial copy is removed. FileSystemError in every case.
  virtual void copyFileNew(const fs::path& from, const fs::path& to);

  // copyFileNew without its fsync, for a copy that is only read back in this process or that
  // a later syncFileSystem makes durable before anything relies on it.
  virtual void copyFileNewUnsynced(const fs::path& from, const fs::path& to);

  // One syncfs(2) of the file system holding `folder`: every write, rename and removal made on
  // it so far is durable once this returns. FileSystemError, ENOSYS where the kernel has none.
  virtual void syncFileSystem(const fs::path& folder);

  // The same copy into a hidden temporary beside `to` (named like writeAtomically's), then
  // renamed over `to`: readers see the old file or the whole copy. FileSystemError.
  virtual void copyFileReplacing(const fs::path& from, const fs::path& to);

 private:
  std::string readGuarded(const fs::path& path, int64_t maximumBytes, int extraFlags) const;
};

// The real file system of this machine.
// Reads an open descriptor to its end with read(2), reserving `expected` bytes. With a limit,
// EFBIG as soon as more than that was read: a file may grow after its size was checked.
std::string readToEnd(int fd, const fs::path& path, size_t expected, std::optional<int64_t> limit = std::nullopt);

FileSystem& localFileSystem();

// Whether a file time (stat's st_mtim) lies before this process started: what a killed earlier
// request left, as opposed to what this one is writing.
bool predatesProcess(const timespec& changed);

// The hidden temporary of a write to `path`, beside it: ".quorvane-<uuid>.tmp", short and of
// fixed length whatever the final name, so that every name a folder accepts can be written.
fs::path temporarySibling(const fs::path& path);

// Removes the stale temporaries (isStaleTemporary) directly in `folder` and, `depth` levels
// down, in its subfolders; links are never followed. Failures are ignored: what is left is
// clutter the next request removes. Returns how many were removed.
size_t removeStaleTemporaries(FileSystem& fileSystem, const fs::path& folder, int depth);

// A name that came from a file, a request or a peer may be joined to a folder only when it is
// one plain component: not empty, not "." or "..", no "/", no "\", no NUL or other control
// character.
bool isPlainPathComponent(std::string_view name);

}  // namespace quorvane
