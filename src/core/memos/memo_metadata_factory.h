// Describes a finished recording as a new memo: examines and digests the audio file and fills
// schema-1 metadata with the defaults of a new memo.
#pragma once

#include <filesystem>
#include <string>

#include "core/common/checksum.h"
#include "core/common/file_system.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/audio_profile.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class MemoMetadataFactory {
 public:
  MemoMetadataFactory(VaultLayout layout, const ChecksumProvider& checksum, std::string deviceID, std::string appVersion,
                      FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)),
        checksum_(checksum),
        deviceID_(std::move(deviceID)),
        appVersion_(std::move(appVersion)),
        fileSystem_(fileSystem) {}

  const VaultLayout& layout() const { return layout_; }
  const std::string& deviceID() const { return deviceID_; }
  const std::string& appVersion() const { return appVersion_; }

  // New metadata: the audio description, the default title, no tags, an empty note, every
  // group dated `createdAt`. FileSystemError when the file cannot be examined (before any digest
  // is computed), the checksum provider's error when it cannot be read.
  MemoMetadata makeMetadata(const MemoID& id, Date createdAt, int64_t durationMs, AudioProfile profile,
                            const std::filesystem::path& finalizedAudio) const;

  // The audio description alone, with the same errors.
  AudioDescriptor makeAudioDescriptor(const MemoID& id, Date createdAt, AudioProfile profile,
                                      const std::filesystem::path& file) const;

  // The long date and short time of `date` in the process's current locale and time zone. Unlike
  // every name in the vault this is local time, so the words depend on the machine.
  static std::string defaultTitle(Date date);

 private:
  VaultLayout layout_;
  const ChecksumProvider& checksum_;
  std::string deviceID_;
  std::string appVersion_;
  FileSystem& fileSystem_;
};

}  // namespace quorvane
