// Recovery of the memo files that a killed request left half changed: a trash or restore
// stopped between its moves, an ingest stopped before its metadata, an atomic write stopped
// before its rename. Decided from names alone; no metadata is read.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>
#include <string_view>

#include "core/memos/file_system_memo_store.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;

// Names kept as text beside the index of their folder: a path object holds each of its components
// apart, and building one per file took most of the recovery's time, which every request pays.
struct MemoFile {
  uint32_t folder;
  std::string name;
};

struct MemoFiles {
  std::vector<MemoFile> metadata;  // "<base>.json"
  std::vector<MemoFile> copies;    // "<base>.conflict-….json"
  std::vector<MemoFile> audio;     // "<base>.m4a" or "<base>.wav"
};

// The name's extension, from its last dot; the names looked at here never start with one.
std::string_view extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// The name without its extension.
std::string_view stemOf(std::string_view name) { return name.substr(0, name.size() - extensionOf(name).size()); }

bool isAudioName(std::string_view name) {
  const std::string_view extension = extensionOf(name);
  return extension.size() > 1 && (extension.substr(1) == AudioProfile::voice().fileExtension() ||
                                   extension.substr(1) == AudioProfile::archive().fileExtension());
}

// A conflict copy "<base>.conflict-…" belongs to the metadata "<base>.json".
bool isCopyOf(std::string_view copy, std::string_view metadata) {
  const std::string_view stem = stemOf(metadata);
  return copy.starts_with(stem) && copy.substr(stem.size()).starts_with(VaultLayout::conflictMarker);
}

}  // namespace

void FileSystemMemoStore::recoverInterruptedChanges(Listings* listings) {
  // By identifier; the order they are settled in does not matter, as no two share a file.
  std::unordered_map<std::string, MemoFiles> found;
  std::vector<std::string> folders;  // the folders walked, as text, named by their index
  const std::function<void(const std::string&, uint64_t)> collect = [&](const std::string& folderText, uint64_t device) {
    std::vector<DirectoryEntry> entries;
    try {
      entries = fileSystem_.listDirectory(folderText);
    } catch (const FileSystemError&) {
      return;
    }
    const uint32_t folder = static_cast<uint32_t>(folders.size());
    folders.push_back(folderText);
    const std::string prefix = folderText + "/";
    for (const DirectoryEntry& entry : entries) {
      if (!entry.name.empty() && entry.name.front() == '.') {
        if (entry.kind == FileKind::regular && fileSystem_.isStaleTemporary(prefix + entry.name)) {
          try {
            fileSystem_.remove(prefix + entry.name);
          } catch (const FileSystemError&) {
          }
        }
        continue;
      }
      if (entry.kind == FileKind::directory) {
        const std::string path = prefix + entry.name;
        if (onDevice(path, device)) collect(path, device);
        continue;
      }
      if (entry.kind != FileKind::regular) continue;
      std::optional<MemoID> id = VaultLayout::memoID(entry.name);
      if (!id) continue;
      MemoFiles& files = found[id->rawValue()];
      if (VaultLayout::isConflictCopy(entry.name)) {
        files.copies.push_back({folder, entry.name});
      } else if (extensionOf(entry.name) == VaultLayout::metadataExtension) {
        files.metadata.push_back({folder, entry.name});
      } else if (isAudioName(entry.name)) {
        files.audio.push_back({folder, entry.name});
      }
    }
    // Kept as listed, before anything below moves or removes a file: what is moved or removed
    // here is never what a listing reads. The audio, half the entries, is not kept: no listing
    // walks it.
    if (listings) {
      std::vector<DirectoryEntry>& kept = (*listings)[folderText];
      for (DirectoryEntry& entry : entries) {
        if (walked(entry)) kept.push_back(std::move(entry));
      }
    }
  };
  for (const stdfs::path& root : {layout_.memosDirectory(), layout_.trashDirectory()}) {
    if (fileSystem_.kind(root) != FileKind::directory || !isInsideVault(root)) continue;
    try {
      collect(root.string(), fileSystem_.device(root));
    } catch (const FileSystemError&) {
    }
  }

  const std::string memos = layout_.memosDirectory().string();
  const auto pathOf = [&](const MemoFile& file) { return stdfs::path(folders[file.folder] + "/" + file.name); };
  const auto moveBeside = [&](const MemoID& id, const MemoFile& file, const MemoFile& metadata) {
    if (file.folder == metadata.folder) return;
    const stdfs::path target = pathOf({metadata.folder, file.name});
    if (fileSystem_.exists(target)) return;
    const stdfs::path source = pathOf(file);
    try {
      requireInside(id, {source, target});
      fileSystem_.renameNoReplace(source, target);
    } catch (const std::exception&) {
    }
  };
  for (const auto& [idText, files] : found) {
    const MemoID id = *MemoID::fromRawValue(idText);
    if (files.metadata.empty() && files.copies.empty()) {
      // Metadata is always stored after the audio and removed after it, so audio without any
      // is a copy an ingest made before it was killed; its source was kept.
      for (const MemoFile& audio : files.audio) {
        const std::string& folder = folders[audio.folder];
        if (folder != memos && !folder.starts_with(memos + "/")) continue;
        try {
          const stdfs::path path = pathOf(audio);
          requireInside(id, {path});
          fileSystem_.remove(path);
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    // Where two metadata files claim one memo, which one the audio belongs with is not known.
    if (files.metadata.size() != 1) continue;
    const MemoFile& metadata = files.metadata.front();
    for (const MemoFile& audio : files.audio) {
      if (stemOf(audio.name) == stemOf(metadata.name)) moveBeside(id, audio, metadata);
    }
    for (const MemoFile& copy : files.copies) {
      if (isCopyOf(copy.name, metadata.name)) moveBeside(id, copy, metadata);
    }
  }
}

}  // namespace quorvane
