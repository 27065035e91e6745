/*
 * Holds an flock on a folder through an open descriptor, for as long as the owning value lives.
 * Closing the descriptor is what gives the lock up, so a moved or adopted lock sets its source to
 * -1 and empties its list, leaving one owner to close each descriptor.
 */
#include "core/vault/vault_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/file_system.h"

namespace quorvane {
namespace {

int openFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError("open", folder, errno);
  return fd;
}

void lockOrThrow(int fd, int operation, const std::filesystem::path& folder) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close, which may overwrite errno. No VaultLock owns the descriptor yet, so it
    // is closed here.
    const int code = errno;
    ::close(fd);
    throw FileSystemError("flock", folder, code);
  }
}

// Device and inode together identify a folder whatever its name. A path that cannot be examined
// counts as another folder.
bool sameFolder(int fd, const std::filesystem::path& path) {
  struct stat held, there;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &there) != 0) return false;
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

}  // namespace

VaultLock::VaultLock(const std::filesystem::path& folder) {
  for (;;) {
    const int fd = openFolder(folder);
    lockOrThrow(fd, LOCK_EX, folder);
    // A swap during the wait means the lock won is on the old folder: it is dropped and the path
    // opened afresh, which throws if nothing is there any more.
    if (sameFolder(fd, folder)) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

VaultLock VaultLock::lockNew(const std::filesystem::path& folder) {
  VaultLock lock;
  const int fd = openFolder(folder);
  lockOrThrow(fd, LOCK_EX | LOCK_NB, folder);
  lock.fd_ = fd;
  return lock;
}

VaultLock::VaultLock(VaultLock&& other) noexcept : fd_(other.fd_), retained_(std::move(other.retained_)) {
  other.fd_ = -1;
  other.retained_.clear();
}

VaultLock::~VaultLock() {
  if (fd_ >= 0) ::close(fd_);
  for (const int fd : retained_) ::close(fd);
}

void VaultLock::adopt(VaultLock&& other) {
  if (fd_ >= 0) retained_.push_back(fd_);
  retained_.insert(retained_.end(), other.retained_.begin(), other.retained_.end());
  fd_ = other.fd_;
  other.fd_ = -1;
  other.retained_.clear();
}

bool VaultLock::guards(const std::filesystem::path& path) const { return fd_ >= 0 && sameFolder(fd_, path); }

}  // namespace quorvane
