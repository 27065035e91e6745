#include "core/memos/file_system_memo_store.h"

#include <algorithm>
#include <cerrno>

#include "core/common/path_text.h"
#include "core/memos/memo_metadata_coder.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// As the name's extension, from its last dot unless that starts a hidden name: a path object per
// name was most of a walk's time.
bool isMemoMetadataName(const std::string& name) {
  return name.ends_with(VaultLayout::metadataExtension) && name.size() > VaultLayout::metadataExtension.size() &&
         !VaultLayout::isConflictCopy(name);
}

bool startsInside(const std::string& path, const std::string& root) {
  const std::string prefix = root == "/" ? root : root + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool samePath(const stdfs::path& a, const stdfs::path& b) { return lexicalText(a) == lexicalText(b); }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool FileSystemMemoStore::isInsideVault(const stdfs::path& path) const {
  if (!startsInside(lexicalText(path), lexicalText(layout_.root()))) return false;
  try {
    return startsInside(lexicalText(fileSystem_.resolvedPath(path)), lexicalText(fileSystem_.resolvedPath(layout_.root())));
  } catch (const FileSystemError&) {
    return false;  // a link that cannot be followed is not known to stay inside
  }
}

void FileSystemMemoStore::requireInside(const MemoID& id, const std::vector<stdfs::path>& paths) const {
  for (const auto& path : paths) {
    if (!isInsideVault(path)) throw MemoStoreError::notFound(id);
  }
}

stdfs::path FileSystemMemoStore::audioPath(const stdfs::path& folder, const MemoMetadata& metadata) {
  // The decoder refuses such names already; metadata built in memory is held to the same rule.
  if (!isPlainPathComponent(metadata.audio.file)) throw MemoStoreError::notFound(metadata.id);
  return folder / metadata.audio.file;
}

void FileSystemMemoStore::moveNoReplace(const stdfs::path& from, const stdfs::path& to) {
  try {
    fileSystem_.renameNoReplace(from, to);
  } catch (const FileSystemError& error) {
    if (error.code() != EXDEV) throw;
    // A file from another file system: copied by the kernel, never through memory, then the
    // original removed, so that the move happens whole or not at all.
    fileSystem_.copyFileNew(from, to);
    try {
      fileSystem_.remove(from);
    } catch (...) {
      try {
        fileSystem_.remove(to);
      } catch (...) {
      }
      throw;
    }
  }
}

void FileSystemMemoStore::moveReplacing(const stdfs::path& from, const stdfs::path& to) {
  // One rename replaces the old audio, so a failed step never leaves the memo without any.
  if (fileSystem_.kind(to) == FileKind::directory) fileSystem_.removeAll(to);
  try {
    fileSystem_.rename(from, to);
  } catch (const FileSystemError& error) {
    if (error.code() != EXDEV) throw;
    fileSystem_.copyFileReplacing(from, to);
    fileSystem_.remove(from);
  }
}

// Scanning

bool FileSystemMemoStore::walked(const DirectoryEntry& entry) {
  return !isHidden(entry.name) && (entry.kind == FileKind::directory || isMemoMetadataName(entry.name));
}

void FileSystemMemoStore::walk(const std::string& folder, uint64_t device, const Listings* listings,
                               const MetadataVisitor& visit) const {
  std::vector<DirectoryEntry> listed;
  const auto known = listings ? listings->find(folder) : Listings::const_iterator();
  if (!listings || known == listings->end()) {
    try {
      listed = fileSystem_.listDirectory(folder);
    } catch (const FileSystemError&) {
      return;  // a folder that cannot be listed hides its memos but does not fail the scan
    }
  }
  const std::vector<DirectoryEntry>& entries = listings && known != listings->end() ? known->second : listed;
  for (const DirectoryEntry& entry : entries) {
    if (isHidden(entry.name)) continue;
    if (isMemoMetadataName(entry.name)) visit(folder, entry.name, entry.kind);
    if (entry.kind == FileKind::directory) {
      const std::string path = folder + "/" + entry.name;
      if (onDevice(path, device)) walk(path, device, listings, visit);
    }
  }
}

Memo FileSystemMemoStore::readMemo(const stdfs::path& path) const {
  // Never waits on a FIFO or a device planted under a metadata name.
  MemoMetadata metadata = MemoMetadataCoder::decode(fileSystem_.readRegularFile(path, maximumMetadataBytes));
  stdfs::path audio = path.parent_path() / metadata.audio.file;
  return Memo{std::move(metadata), std::move(audio), path};
}

bool FileSystemMemoStore::onDevice(const stdfs::path& folder, uint64_t device) const {
  try {
    return fileSystem_.device(folder) == device;
  } catch (const FileSystemError&) {
    return false;
  }
}

void FileSystemMemoStore::forEachMetadataFile(const stdfs::path& directory, const MetadataVisitor& visit,
                                              const Listings* listings) const {
  if (!fileSystem_.exists(directory) || !isInsideVault(directory)) return;
  // Memos live on the vault's own file system; a mount inside it is somebody else's.
  uint64_t device;
  try {
    device = fileSystem_.device(directory);
  } catch (const FileSystemError&) {
    return;
  }
  walk(directory.string(), device, listings, visit);
}

VaultContents FileSystemMemoStore::scan(const stdfs::path& directory, const Listings* listings) const {
  VaultContents out;
  forEachMetadataFile(
      directory,
      [&](const std::string& folder, const std::string& name, FileKind kind) {
        const stdfs::path path = folder + "/" + name;
        // A link is never read: it could lead to any file of the machine.
        if (kind == FileKind::symlink) {
          out.unreadable.push_back(path);
          return;
        }
        try {
          out.memos.push_back(readMemo(path));
        } catch (const std::exception&) {
          out.unreadable.push_back(path);
        }
      },
      listings);
  return out;
}

namespace {

VaultContents newestFirst(VaultContents contents) {
  std::stable_sort(contents.memos.begin(), contents.memos.end(),
                   [](const Memo& a, const Memo& b) { return a.metadata.createdAt > b.metadata.createdAt; });
  return contents;
}

}  // namespace

VaultContents FileSystemMemoStore::loadAll() const { return newestFirst(scan(layout_.memosDirectory(), nullptr)); }

VaultContents FileSystemMemoStore::loadTrash() const { return newestFirst(scan(layout_.trashDirectory(), nullptr)); }

VaultContents FileSystemMemoStore::loadAll(const Listings& listings) const {
  return newestFirst(scan(layout_.memosDirectory(), &listings));
}

VaultContents FileSystemMemoStore::loadTrash(const Listings& listings) const {
  return newestFirst(scan(layout_.trashDirectory(), &listings));
}

std::optional<Memo> FileSystemMemoStore::find(const MemoID& id, bool inTrash, const Listings* listings) const {
  // As text: most are never read, and a path object for each was most of a lookup's time.
  std::vector<std::string> named, others;
  forEachMetadataFile(
      inTrash ? layout_.trashDirectory() : layout_.memosDirectory(),
      [&](const std::string& folder, const std::string& name, FileKind kind) {
        // A link is never read, as in the scans.
        if (kind == FileKind::symlink) return;
        const std::optional<MemoID> fromName = VaultLayout::memoID(name);
        (fromName == id ? named : others).push_back(folder + "/" + name);
      },
      listings);
  // The newest, and among equals the first in walk order, as the scans' stable sort keeps them.
  const auto newest = [&](const std::vector<std::string>& paths) {
    std::optional<Memo> found;
    for (const std::string& path : paths) {
      try {
        Memo memo = readMemo(path);
        if (memo.metadata.id == id && (!found || memo.metadata.createdAt > found->metadata.createdAt)) {
          found = std::move(memo);
        }
      } catch (const std::exception&) {
      }
    }
    return found;
  };
  if (std::optional<Memo> memo = newest(named)) return memo;
  return newest(others);
}

// Writing

Memo FileSystemMemoStore::ingest(const stdfs::path& source, const MemoMetadata& metadata) {
  Memo memo = ingestCopy(source, metadata);
  fileSystem_.remove(source);
  return memo;
}

Memo FileSystemMemoStore::ingestCopy(const stdfs::path& source, const MemoMetadata& metadata) {
  const stdfs::path folder = layout_.monthDirectory(metadata.createdAt);
  const stdfs::path target = audioPath(folder, metadata);
  const stdfs::path metadataPath = layout_.metadataURL(metadata.id, metadata.createdAt);
  requireInside(metadata.id, {target, metadataPath});
  const std::string bytes = MemoMetadataCoder::encode(metadata);
  fileSystem_.createDirectories(folder);
  if (fileSystem_.exists(target)) throw MemoStoreError::duplicate(metadata.id);
  // Copied, not renamed: until the metadata is stored the recording stays where the recorder
  // left it, so a process killed here loses nothing (the copy is an orphan that the next
  // request removes). The copy is a new owner-only file whatever the source's mode, read by the
  // kernel in pieces whatever its size; a FIFO, a device or a link is refused unopened.
  fileSystem_.copyFileNew(source, target);
  try {
    fileSystem_.syncDirectory(folder);
    fileSystem_.writeAtomically(metadataPath, bytes);
  } catch (...) {
    try {
      fileSystem_.remove(target);
    } catch (...) {
    }
    throw;
  }
  return Memo{metadata, target, metadataPath};
}

Memo FileSystemMemoStore::update(const MemoMetadata& metadata) {
  const stdfs::path path = layout_.metadataURL(metadata.id, metadata.createdAt);
  const stdfs::path audio = audioPath(path.parent_path(), metadata);
  requireInside(metadata.id, {path});
  if (!fileSystem_.exists(path)) throw MemoStoreError::notFound(metadata.id);
  fileSystem_.writeAtomically(path, MemoMetadataCoder::encode(metadata));
  return Memo{metadata, audio, path};
}

Memo FileSystemMemoStore::replaceAudio(const Memo& memo, const stdfs::path& source, const MemoMetadata& metadata) {
  const stdfs::path folder = layout_.monthDirectory(metadata.createdAt);
  const stdfs::path newAudio = audioPath(folder, metadata);
  const stdfs::path metadataPath = layout_.metadataURL(metadata.id, metadata.createdAt);
  requireInside(metadata.id, {newAudio, memo.audioURL, metadataPath});
  const std::string bytes = MemoMetadataCoder::encode(metadata);
  fileSystem_.createDirectories(folder);
  if (!samePath(newAudio, source)) moveReplacing(source, newAudio);
  fileSystem_.writeAtomically(metadataPath, bytes);
  if (!samePath(memo.audioURL, newAudio) && fileSystem_.exists(memo.audioURL)) fileSystem_.removeAll(memo.audioURL);
  return Memo{metadata, newAudio, metadataPath};
}

Memo FileSystemMemoStore::writeMetadata(const MemoMetadata& metadata) {
  const stdfs::path folder = layout_.monthDirectory(metadata.createdAt);
  const stdfs::path audio = audioPath(folder, metadata);
  const stdfs::path path = layout_.metadataURL(metadata.id, metadata.createdAt);
  requireInside(metadata.id, {path});
  const std::string bytes = MemoMetadataCoder::encode(metadata);
  fileSystem_.createDirectories(folder);
  fileSystem_.writeAtomically(path, bytes);
  return Memo{metadata, audio, path};
}

Memo FileSystemMemoStore::attachAudio(const stdfs::path& source, const Memo& memo) {
  requireInside(memo.id(), {memo.audioURL});
  fileSystem_.createDirectories(memo.audioURL.parent_path());
  moveReplacing(source, memo.audioURL);
  return memo;
}

bool FileSystemMemoStore::hasAudio(const Memo& memo) const { return fileSystem_.exists(memo.audioURL); }

// Trash

void FileSystemMemoStore::moveToTrash(const Memo& memo, Date date) {
  const stdfs::path trash = layout_.trashDirectory(date);
  const std::vector<stdfs::path> copies = conflictCopies(memo);
  const stdfs::path audioTarget = trash / memo.audioURL.filename();
  const stdfs::path metadataTarget = trash / memo.metadataURL.filename();
  std::vector<stdfs::path> checked{memo.audioURL, memo.metadataURL, audioTarget, metadataTarget};
  for (const auto& copy : copies) {
    checked.push_back(copy);
    checked.push_back(trash / copy.filename());
  }
  requireInside(memo.id(), checked);
  fileSystem_.createDirectories(trash);
  const bool movedAudio = fileSystem_.exists(memo.audioURL);
  if (movedAudio) moveNoReplace(memo.audioURL, audioTarget);
  try {
    moveNoReplace(memo.metadataURL, metadataTarget);
  } catch (...) {
    // Audio alone in the trash would belong to no memo: it goes back beside its metadata.
    if (movedAudio) {
      try {
        moveNoReplace(audioTarget, memo.audioURL);
      } catch (...) {
      }
    }
    throw;
  }
  for (const auto& copy : copies) moveNoReplace(copy, trash / copy.filename());
}

Memo FileSystemMemoStore::restore(const Memo& memo) {
  const stdfs::path folder = layout_.monthDirectory(memo.metadata.createdAt);
  const stdfs::path newAudio = audioPath(folder, memo.metadata);
  const stdfs::path newMetadata = layout_.metadataURL(memo.metadata.id, memo.metadata.createdAt);
  const std::vector<stdfs::path> copies = conflictCopies(memo);
  std::vector<stdfs::path> checked{newAudio, memo.audioURL, memo.metadataURL, newMetadata};
  for (const auto& copy : copies) {
    checked.push_back(copy);
    checked.push_back(folder / copy.filename());
  }
  requireInside(memo.id(), checked);
  fileSystem_.createDirectories(folder);
  const bool movedAudio = fileSystem_.exists(memo.audioURL);
  if (movedAudio) moveNoReplace(memo.audioURL, newAudio);
  try {
    moveNoReplace(memo.metadataURL, newMetadata);
  } catch (...) {
    if (movedAudio) {
      try {
        moveNoReplace(newAudio, memo.audioURL);
      } catch (...) {
      }
    }
    throw;
  }
  for (const auto& copy : copies) moveNoReplace(copy, folder / copy.filename());
  return Memo{memo.metadata, newAudio, newMetadata};
}

void FileSystemMemoStore::purge(const Memo& memo) {
  std::vector<stdfs::path> paths{memo.audioURL, memo.metadataURL};
  for (auto& copy : conflictCopies(memo)) paths.push_back(std::move(copy));
  requireInside(memo.id(), paths);
  for (const auto& path : paths) {
    if (fileSystem_.exists(path)) fileSystem_.removeAll(path);
  }
}

int64_t FileSystemMemoStore::purgeTrash(Date before) {
  const stdfs::path trash = layout_.trashDirectory();
  // A trash that is a link out of the vault is not ours to empty.
  if (!fileSystem_.exists(trash) || !isInsideVault(trash)) return 0;
  int64_t total = 0;
  for (const DirectoryEntry& entry : fileSystem_.listDirectory(trash)) {
    if (isHidden(entry.name) || entry.kind != FileKind::directory) continue;
    const auto day = VaultLayout::trashDay(entry.name);
    if (!day || !(*day < before)) continue;
    const stdfs::path folder = trash / entry.name;
    for (const DirectoryEntry& inside : fileSystem_.listDirectory(folder)) {
      if (!isHidden(inside.name) && isMemoMetadataName(inside.name)) ++total;
    }
    fileSystem_.removeAll(folder);
  }
  return total;
}

// Conflict copies

std::vector<stdfs::path> FileSystemMemoStore::conflictCopies(const Memo& memo) const {
  if (!isInsideVault(memo.metadataURL)) throw MemoStoreError::notFound(memo.id());
  const stdfs::path folder = memo.metadataURL.parent_path();
  if (!fileSystem_.exists(folder)) return {};
  const std::string prefix = memo.metadataURL.stem().string() + std::string(VaultLayout::conflictMarker);
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : fileSystem_.listDirectory(folder)) {
    if (entry.name.compare(0, prefix.size(), prefix) == 0 && endsWith(entry.name, VaultLayout::metadataExtension)) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<stdfs::path> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(folder / name);
  return paths;
}

stdfs::path FileSystemMemoStore::writeConflictCopy(std::string_view data, std::string_view name, const Memo& memo) {
  if (!isPlainPathComponent(name)) throw MemoStoreError::notFound(memo.id());
  const stdfs::path folder = memo.metadataURL.parent_path();
  const std::string stem(endsWith(name, VaultLayout::metadataExtension)
                             ? name.substr(0, name.size() - VaultLayout::metadataExtension.size())
                             : name);
  stdfs::path candidate = folder / (stem + std::string(VaultLayout::metadataExtension));
  requireInside(memo.id(), {candidate});
  fileSystem_.createDirectories(folder);
  for (int n = 2; fileSystem_.exists(candidate); ++n) {
    candidate = folder / (stem + "-" + std::to_string(n) + std::string(VaultLayout::metadataExtension));
  }
  fileSystem_.createNewFile(candidate, data);
  return candidate;
}

}  // namespace quorvane
