// The archive scan: the store's only way of discovering revisions. It decides from names and
// file kinds alone and reads no revision content.
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/common/parallel_reads.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

JournalEntryStore::Contents JournalEntryStore::loadArchive(std::vector<std::optional<FileStamp>>* stamps) const {
  std::lock_guard lock(accessLock());
  recoverFolderMoves();
  Contents contents;
  if (stamps) stamps->clear();
  const FileKind rootKind = fileSystem_->kind(directory());
  if (rootKind == FileKind::none) return contents;
  if (rootKind == FileKind::symlink) throw JournalEntryError::invalidFilename();
  const std::set<std::string> purged = purgedFilenames();
  std::vector<std::string> checked;
  // Most of a stamped scan is waiting on the file system for thousands of one-revision folders:
  // they are listed side by side first, then walked in order as always.
  std::optional<FolderListings> listed;
  if (stamps) listed = listFolders(directory());
  walk(directory(), "", purged, contents, stamps, checked, listed ? &*listed : nullptr);
  noteCheckedFolders(std::move(checked));
  if (!stamps) {
    std::stable_sort(contents.files.begin(), contents.files.end(),
                     [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); });
    return contents;
  }
  // The stamps follow their files through the sort.
  std::vector<size_t> order(contents.files.size());
  for (size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return contents.files[a].filename() < contents.files[b].filename();
  });
  std::vector<JournalEntryFile> files;
  std::vector<std::optional<FileStamp>> sortedStamps;
  files.reserve(order.size());
  sortedStamps.reserve(order.size());
  for (const size_t index : order) {
    files.push_back(std::move(contents.files[index]));
    sortedStamps.push_back((*stamps)[index]);
  }
  contents.files = std::move(files);
  *stamps = std::move(sortedStamps);
  return contents;
}

JournalEntryStore::FolderListings JournalEntryStore::listFolders(const std::filesystem::path& root) const {
  FolderListings listed;
  std::vector<std::filesystem::path> level = {root};
  while (!level.empty()) {
    std::vector<std::optional<std::vector<DirectoryEntry>>> found(level.size());
    forEachInParallel(level.size(), [&](size_t index) {
      try {
        // Opened without following a link, as the walk never does.
        found[index] = fileSystem_->listDirectoryStamped(level[index]);
      } catch (const std::exception&) {
        // Left absent: the walk reports the folder.
      }
    });
    std::vector<std::filesystem::path> next;
    for (size_t index = 0; index < level.size(); ++index) {
      if (found[index]) {
        for (const DirectoryEntry& item : *found[index]) {
          if (item.kind == FileKind::directory && !JournalStoreLayout::isHidden(item.name)) {
            next.push_back(level[index] / item.name);
          }
        }
      }
      listed.emplace(level[index].string(), std::move(found[index]));
    }
    level = std::move(next);
  }
  return listed;
}

void JournalEntryStore::walk(const std::filesystem::path& folder, const std::string& relative,
                             const std::set<std::string>& purged, Contents& out,
                             std::vector<std::optional<FileStamp>>* stamps, std::vector<std::string>& checked,
                             FolderListings* listed) const {
  std::vector<DirectoryEntry> items;
  try {
    const auto found = listed ? listed->find(folder.string()) : FolderListings::iterator();
    if (listed && found != listed->end()) {
      if (!found->second) throw FileSystemError("list", folder, EACCES);
      items = std::move(*found->second);
    } else {
      // The stamped listing opens the folder without following a link, as the walk never does.
      items = stamps ? fileSystem_->listDirectoryStamped(folder) : fileSystem_->listDirectory(folder);
    }
  } catch (const std::exception&) {
    // Reported, never swallowed: callers that delete or move refuse to act on a partial view.
    out.unreadable.push_back(folder);
    return;
  }
  for (DirectoryEntry& item : items) {
    if (JournalStoreLayout::isHidden(item.name)) {
      // A write killed before its rename leaves its hidden temporary behind.
      const std::filesystem::path location = folder / item.name;
      if (item.kind == FileKind::regular && fileSystem_->isStaleTemporary(location)) {
        try {
          fileSystem_->remove(location);
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    // The walk never follows a link, so every path it yields lies under the store folder.
    switch (item.kind) {
      case FileKind::directory: {
        // Listed as a folder, so not a link: reads below it need not look again.
        std::filesystem::path location = folder / item.name;
        checked.push_back(location.string());
        walk(location, relative.empty() ? item.name : relative + "/" + item.name, purged, out, stamps, checked, listed);
        continue;
      }
      case FileKind::regular:
        break;
      default:  // links, devices, sockets, pipes, and items whose kind could not be read
        out.unreadable.push_back(folder / item.name);
        continue;
    }
    std::optional<JournalEntryFile> file;
    try {
      file.emplace(item.name, relative);
    } catch (const JournalEntryError&) {
      out.unreadable.push_back(folder / item.name);
      continue;
    }
    if (purged.count(file->filename())) {
      const std::filesystem::path location = folder / item.name;
      try {
        fileSystem_->remove(location);
      } catch (const std::exception&) {
        out.unreadable.push_back(location);
      }
      continue;
    }
    out.files.push_back(std::move(*file));
    if (stamps) stamps->push_back(item.stamp);
  }
}

}  // namespace quorvane
