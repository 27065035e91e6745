// Finds the recordings in progress left in the vault's .pending folder, writes their descriptors
// and discards them. Captures that this process is still recording are claimed and skipped by
// the scan; the claims live in memory only, shared by every copy of one scanner.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/common/file_system.h"
#include "core/memos/pending_recording.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class PendingRecordingScanner {
 public:
  // Far above any real descriptor (a few markers and a place); a larger file is not one.
  static constexpr int64_t maximumDescriptorBytes = 1'048'576;

  explicit PendingRecordingScanner(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(&fileSystem), claims_(std::make_shared<CaptureClaims>()) {}

  const VaultLayout& layout() const { return layout_; }

  void claim(const MemoID& id);
  void release(const MemoID& id);

  // The unclaimed captures ("<identifier>.caf") in .pending, oldest first, each with its
  // descriptor or, when that is missing or unusable, one rebuilt from the capture file with
  // `fallbackProfile`. An empty list when .pending does not exist; FileSystemError when it
  // exists and cannot be listed.
  std::vector<PendingRecording> scan(AudioProfile fallbackProfile) const;

  // Replaces the recording's descriptor atomically, creating .pending when needed. Throws the
  // error of the failed step.
  void write(const PendingRecording& recording);

  // Removes the capture file and the descriptor and releases the claim; never fails. Only files
  // named after the recording's own identifier are removed, whatever its descriptor says, and
  // the files of a capture whose descriptor holds exactly this recording under another
  // identifier (the pair the scan returned it from).
  void discard(const PendingRecording& recording);

  // .pending / captureFile; the identifier's own capture name when `captureFile` is not one
  // plain file name.
  std::filesystem::path captureURL(const PendingRecording& recording) const;

 private:
  struct CaptureClaims {
    std::mutex lock;
    std::set<MemoID> ids;
  };

  bool isClaimed(const MemoID& id) const;

  VaultLayout layout_;
  FileSystem* fileSystem_;
  std::shared_ptr<CaptureClaims> claims_;
};

}  // namespace quorvane
