// Recovery of the memo files that a killed request left half changed: a trash or restore
// stopped between its moves, an ingest stopped before its metadata, an atomic write stopped
// before its rename. Decided from names alone; no metadata is read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/memos/file_system_memo_store.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;

// One file named after a memo, found by the walk: its folder's listing and its place in it, so
// that no name is copied. The files are sorted by memo and kind, then in walk order: a map of
// vectors allocated per memo was most of the recovery's own time.
struct MemoFile {
  enum Kind : uint8_t { metadata, copy, audio };  // "<base>.json", "<base>.conflict-….json", "<base>.m4a"/".wav"
  std::array<char, MemoID::length> id;
  Kind kind;
  uint32_t order;  // in the walk
  uint32_t folder;
  uint32_t entry;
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
  std::vector<MemoFile> found;
  // The folders walked, as text, and their listings, named by their index.
  std::vector<std::string> folders;
  std::vector<std::vector<DirectoryEntry>> listed;
  const std::function<void(const std::string&, uint64_t)> collect = [&](const std::string& folderText, uint64_t device) {
    std::vector<DirectoryEntry> entries;
    try {
      entries = fileSystem_.listDirectory(folderText);
    } catch (const FileSystemError&) {
      return;
    }
    const uint32_t folder = static_cast<uint32_t>(folders.size());
    folders.push_back(folderText);
    listed.push_back(std::move(entries));
    const std::string prefix = folderText + "/";
    for (size_t index = 0; index < listed[folder].size(); ++index) {
      const DirectoryEntry& entry = listed[folder][index];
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
      const std::optional<std::string_view> id = VaultLayout::memoIDText(entry.name);
      if (!id) continue;
      MemoFile::Kind kind;
      if (VaultLayout::isConflictCopy(entry.name)) {
        kind = MemoFile::copy;
      } else if (extensionOf(entry.name) == VaultLayout::metadataExtension) {
        kind = MemoFile::metadata;
      } else if (isAudioName(entry.name)) {
        kind = MemoFile::audio;
      } else {
        continue;
      }
      MemoFile& file = found.emplace_back();
      std::copy(id->begin(), id->end(), file.id.begin());
      file.kind = kind;
      file.order = static_cast<uint32_t>(found.size());
      file.folder = folder;
      file.entry = static_cast<uint32_t>(index);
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
  const auto nameOf = [&](const MemoFile& file) -> const std::string& { return listed[file.folder][file.entry].name; };
  const auto pathOf = [&](uint32_t folder, const std::string& name) { return stdfs::path(folders[folder] + "/" + name); };
  const auto moveBeside = [&](const MemoID& id, const MemoFile& file, const MemoFile& metadata) {
    if (file.folder == metadata.folder) return;
    const stdfs::path target = pathOf(metadata.folder, nameOf(file));
    if (fileSystem_.exists(target)) return;
    const stdfs::path source = pathOf(file.folder, nameOf(file));
    try {
      requireInside(id, {source, target});
      fileSystem_.renameNoReplace(source, target);
    } catch (const std::exception&) {
    }
  };
  std::sort(found.begin(), found.end(), [](const MemoFile& a, const MemoFile& b) {
    return std::tie(a.id, a.kind, a.order) < std::tie(b.id, b.kind, b.order);
  });
  for (size_t begin = 0; begin < found.size();) {
    size_t end = begin;
    while (end < found.size() && found[end].id == found[begin].id) ++end;
    // The memo's files, by kind, each kind in walk order.
    const auto ofKind = [&](MemoFile::Kind kind) {
      size_t first = begin;
      while (first < end && found[first].kind < kind) ++first;
      size_t last = first;
      while (last < end && found[last].kind == kind) ++last;
      return std::span<const MemoFile>(found.data() + first, last - first);
    };
    const std::span<const MemoFile> metadata = ofKind(MemoFile::metadata), copies = ofKind(MemoFile::copy),
                                    audio = ofKind(MemoFile::audio);
    const MemoID id = *MemoID::fromRawValue(std::string_view(found[begin].id.data(), MemoID::length));
    begin = end;
    if (metadata.empty() && copies.empty()) {
      // Metadata is always stored after the audio and removed after it, so audio without any
      // is a copy an ingest made before it was killed; its source was kept.
      for (const MemoFile& file : audio) {
        const std::string& folder = folders[file.folder];
        if (folder != memos && !folder.starts_with(memos + "/")) continue;
        try {
          const stdfs::path path = pathOf(file.folder, nameOf(file));
          requireInside(id, {path});
          fileSystem_.remove(path);
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    // Where two metadata files claim one memo, which one the audio belongs with is not known.
    if (metadata.size() != 1) continue;
    const MemoFile& kept = metadata.front();
    for (const MemoFile& file : audio) {
      if (stemOf(nameOf(file)) == stemOf(nameOf(kept))) moveBeside(id, file, kept);
    }
    for (const MemoFile& file : copies) {
      if (isCopyOf(nameOf(file), nameOf(kept))) moveBeside(id, file, kept);
    }
  }

  // Kept as listed, before anything above moved or removed a file: what is moved or removed here
  // is never what a listing reads. The audio, half the entries, is not kept: no listing walks it.
  if (listings) {
    for (size_t folder = 0; folder < folders.size(); ++folder) {
      std::vector<DirectoryEntry>& kept = (*listings)[folders[folder]];
      for (DirectoryEntry& entry : listed[folder]) {
        if (walked(entry)) kept.push_back(std::move(entry));
      }
    }
  }
}

}  // namespace quorvane
