// Recovery of the memo files that a killed request left half changed: a trash or restore
// stopped between its moves, an ingest stopped before its metadata, an atomic write stopped
// before its rename. Decided from names alone; no metadata is read.
#include <functional>
#include <map>

#include "core/memos/file_system_memo_store.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;

// Paths kept as text: a path object holds each of its components apart, and tens of thousands
// of them took more memory than the whole listing that follows the recovery.
struct MemoFiles {
  std::vector<std::string> metadata;  // "<base>.json"
  std::vector<std::string> copies;    // "<base>.conflict-….json"
  std::vector<std::string> audio;     // "<base>.m4a" or "<base>.wav"
};

bool isAudioName(const stdfs::path& name) {
  const std::string extension = name.extension().string();
  return extension == "." + std::string(AudioProfile::voice().fileExtension()) ||
         extension == "." + std::string(AudioProfile::archive().fileExtension());
}

// A conflict copy "<base>.conflict-…" belongs to the metadata "<base>.json".
bool isCopyOf(const stdfs::path& copy, const stdfs::path& metadata) {
  const std::string prefix = metadata.stem().string() + std::string(VaultLayout::conflictMarker);
  return copy.filename().string().compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void FileSystemMemoStore::recoverInterruptedChanges(Listings* listings) {
  std::map<MemoID, MemoFiles> found;
  const std::function<void(const stdfs::path&, uint64_t)> collect = [&](const stdfs::path& folder, uint64_t device) {
    std::vector<DirectoryEntry> entries;
    try {
      entries = fileSystem_.listDirectory(folder);
    } catch (const FileSystemError&) {
      return;
    }
    // Kept as listed, before anything below moves or removes a file: what is moved or removed
    // here is never what a listing reads. The audio, half the entries, is not kept: no listing
    // walks it.
    if (listings) {
      std::vector<DirectoryEntry>& kept = (*listings)[folder.string()];
      for (const DirectoryEntry& entry : entries) {
        if (walked(entry)) kept.push_back(entry);
      }
    }
    for (const DirectoryEntry& entry : entries) {
      const stdfs::path path = folder / entry.name;
      if (!entry.name.empty() && entry.name.front() == '.') {
        if (entry.kind == FileKind::regular && fileSystem_.isStaleTemporary(path)) {
          try {
            fileSystem_.remove(path);
          } catch (const FileSystemError&) {
          }
        }
        continue;
      }
      if (entry.kind == FileKind::directory) {
        if (onDevice(path, device)) collect(path, device);
        continue;
      }
      if (entry.kind != FileKind::regular) continue;
      const std::optional<MemoID> id = VaultLayout::memoID(entry.name);
      if (!id) continue;
      MemoFiles& files = found[*id];
      if (VaultLayout::isConflictCopy(entry.name)) {
        files.copies.push_back(path.string());
      } else if (stdfs::path(entry.name).extension() == VaultLayout::metadataExtension) {
        files.metadata.push_back(path.string());
      } else if (isAudioName(entry.name)) {
        files.audio.push_back(path.string());
      }
    }
  };
  for (const stdfs::path& root : {layout_.memosDirectory(), layout_.trashDirectory()}) {
    if (fileSystem_.kind(root) != FileKind::directory || !isInsideVault(root)) continue;
    try {
      collect(root, fileSystem_.device(root));
    } catch (const FileSystemError&) {
    }
  }

  const std::string memos = layout_.memosDirectory().string() + "/";
  const auto moveBeside = [&](const MemoID& id, const stdfs::path& file, const stdfs::path& metadata) {
    const stdfs::path target = metadata.parent_path() / file.filename();
    if (file.parent_path() == metadata.parent_path() || fileSystem_.exists(target)) return;
    try {
      requireInside(id, {file, target});
      fileSystem_.renameNoReplace(file, target);
    } catch (const std::exception&) {
    }
  };
  for (const auto& [id, files] : found) {
    if (files.metadata.empty() && files.copies.empty()) {
      // Metadata is always stored after the audio and removed after it, so audio without any
      // is a copy an ingest made before it was killed; its source was kept.
      for (const std::string& audio : files.audio) {
        if (audio.compare(0, memos.size(), memos) != 0) continue;
        try {
          requireInside(id, {audio});
          fileSystem_.remove(audio);
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    // Where two metadata files claim one memo, which one the audio belongs with is not known.
    if (files.metadata.size() != 1) continue;
    const stdfs::path metadata = files.metadata.front();
    for (const std::string& audio : files.audio) {
      if (stdfs::path(audio).stem() == metadata.stem()) moveBeside(id, audio, metadata);
    }
    for (const std::string& copy : files.copies) {
      if (isCopyOf(copy, metadata)) moveBeside(id, copy, metadata);
    }
  }
}

}  // namespace quorvane
