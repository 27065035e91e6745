// VaultLock: the exclusive lock a request holds on its vault folder for its whole duration, so
// that two processes never work in one vault at once. The lock is flock(2) on the folder itself,
// which follows the folder when it is renamed: whoever swaps another folder in at the vault path
// must lock that one too (adopt) before the swap, or a second process could enter it at once.
#pragma once

#include <filesystem>
#include <vector>

namespace quorvane {

class VaultLock {
 public:
  // Waits as long as another process holds the folder. When the folder at `folder` was swapped
  // for another while this waited, the lock is taken again on the one now there. FileSystemError
  // when the folder cannot be opened or locked.
  explicit VaultLock(const std::filesystem::path& folder);

  // The lock of a folder nobody else may hold (a folder this request just made), taken without
  // waiting: FileSystemError (EWOULDBLOCK) when another holds it.
  static VaultLock lockNew(const std::filesystem::path& folder);

  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&&) = delete;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  ~VaultLock();

  // From now on this guards `other`'s folder. The folder held so far stays locked until this
  // value ends: a process already waiting on it would otherwise get it, find the vault path and
  // walk into the folder this request is still working in.
  void adopt(VaultLock&& other);

  // Whether the folder now at `path` is the one this lock guards.
  bool guards(const std::filesystem::path& path) const;

 private:
  VaultLock() = default;

  int fd_ = -1;
  std::vector<int> retained_;  // folders guarded earlier in this request
};

}  // namespace quorvane
