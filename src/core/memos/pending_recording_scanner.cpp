#include "core/memos/pending_recording_scanner.h"

#include <algorithm>

namespace quorvane {
namespace {

// The identifier a capture file is named after, when its name is "<26 alphabet characters>.caf".
std::optional<MemoID> captureIdentifier(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.substr(dot + 1) != PendingRecording::captureFileExtension) return std::nullopt;
  return MemoID::fromRawValue(name.substr(0, dot));
}

}  // namespace

void PendingRecordingScanner::claim(const MemoID& id) {
  std::lock_guard guard(claims_->lock);
  claims_->ids.insert(id);
}

void PendingRecordingScanner::release(const MemoID& id) {
  std::lock_guard guard(claims_->lock);
  claims_->ids.erase(id);
}

bool PendingRecordingScanner::isClaimed(const MemoID& id) const {
  std::lock_guard guard(claims_->lock);
  return claims_->ids.count(id) > 0;
}

std::vector<PendingRecording> PendingRecordingScanner::scan(AudioProfile fallbackProfile) const {
  const std::filesystem::path pending = layout_.pendingDirectory();
  if (!fileSystem_->exists(pending)) return {};
  std::vector<PendingRecording> recordings;
  for (const DirectoryEntry& entry : fileSystem_->listDirectory(pending)) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    const auto id = captureIdentifier(entry.name);
    if (!id || isClaimed(*id)) continue;
    try {
      const std::filesystem::path descriptor = pending / PendingRecording::descriptorFilename(*id);
      PendingRecording recording =
          PendingRecordingCoder::decode(fileSystem_->readRegularFile(descriptor, maximumDescriptorBytes));
      if (isPlainPathComponent(recording.captureFile)) {
        recordings.push_back(std::move(recording));
        continue;
      }
    } catch (const std::exception&) {
      // A missing or unusable descriptor is rebuilt from the capture file below.
    }
    PendingRecording rebuilt;
    rebuilt.id = *id;
    rebuilt.profile = fallbackProfile;
    rebuilt.captureFile = entry.name;
    try {
      rebuilt.startedAt = fileSystem_->attributes(pending / entry.name).creationDate.value_or(Date::now());
    } catch (const FileSystemError&) {
      rebuilt.startedAt = Date::now();
    }
    recordings.push_back(std::move(rebuilt));
  }
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const PendingRecording& a, const PendingRecording& b) { return a.startedAt < b.startedAt; });
  return recordings;
}

void PendingRecordingScanner::write(const PendingRecording& recording) {
  const std::filesystem::path pending = layout_.pendingDirectory();
  fileSystem_->createDirectories(pending);
  const std::string bytes = PendingRecordingCoder::encode(recording);
  fileSystem_->writeAtomically(pending / PendingRecording::descriptorFilename(recording.id), bytes);
}

void PendingRecordingScanner::discard(const PendingRecording& recording) {
  const std::filesystem::path pending = layout_.pendingDirectory();
  // A descriptor is outside input: its captureFile could name another recording's capture,
  // which must survive the discard of this one.
  if (recording.captureFile == PendingRecording::captureFilename(recording.id)) {
    try {
      fileSystem_->remove(pending / recording.captureFile);
    } catch (const std::exception&) {
    }
  }
  try {
    fileSystem_->remove(pending / PendingRecording::descriptorFilename(recording.id));
  } catch (const std::exception&) {
  }
  // The scan hands back a descriptor as it reads it, even when the identifier inside differs
  // from the file's name; such a pair is found again by its content, and only its own two files
  // (named after the capture the scan found) go.
  try {
    for (const DirectoryEntry& entry : fileSystem_->listDirectory(pending)) {
      const auto id = captureIdentifier(entry.name);
      if (!id || *id == recording.id) continue;
      const std::filesystem::path descriptor = pending / PendingRecording::descriptorFilename(*id);
      try {
        const std::string bytes = fileSystem_->readRegularFile(descriptor, maximumDescriptorBytes);
        if (!(PendingRecordingCoder::decode(bytes) == recording)) continue;
      } catch (const std::exception&) {
        continue;
      }
      try {
        fileSystem_->remove(pending / entry.name);
      } catch (const std::exception&) {
      }
      try {
        fileSystem_->remove(descriptor);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  release(recording.id);
}

std::filesystem::path PendingRecordingScanner::captureURL(const PendingRecording& recording) const {
  if (!isPlainPathComponent(recording.captureFile)) {
    return layout_.pendingDirectory() / PendingRecording::captureFilename(recording.id);
  }
  return layout_.pendingDirectory() / recording.captureFile;
}

}  // namespace quorvane
