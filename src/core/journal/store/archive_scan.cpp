// The archive scan: the store's only way of discovering revisions. It decides from names and
// file kinds alone and reads no revision content.
#include <algorithm>
#include <mutex>

#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

JournalEntryStore::Contents JournalEntryStore::loadArchive() const {
  std::lock_guard lock(accessLock());
  recoverFolderMoves();
  Contents contents;
  const FileKind rootKind = fileSystem_->kind(directory());
  if (rootKind == FileKind::none) return contents;
  if (rootKind == FileKind::symlink) throw JournalEntryError::invalidFilename();
  const std::set<std::string> purged = purgedFilenames();
  walk(directory(), "", purged, contents);
  std::stable_sort(contents.files.begin(), contents.files.end(),
                   [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); });
  return contents;
}

void JournalEntryStore::walk(const std::filesystem::path& folder, const std::string& relative,
                             const std::set<std::string>& purged, Contents& out) const {
  std::vector<DirectoryEntry> items;
  try {
    items = fileSystem_->listDirectory(folder);
  } catch (const std::exception&) {
    // Reported, never swallowed: callers that delete or move refuse to act on a partial view.
    out.unreadable.push_back(folder);
    return;
  }
  for (const DirectoryEntry& item : items) {
    const std::filesystem::path location = folder / item.name;
    if (JournalStoreLayout::isHidden(item.name)) {
      // A write killed before its rename leaves its hidden temporary behind.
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
      case FileKind::directory:
        // Listed as a folder, so not a link: reads below it need not look again.
        noteCheckedFolder(location);
        walk(location, relative.empty() ? item.name : relative + "/" + item.name, purged, out);
        continue;
      case FileKind::regular:
        break;
      default:  // links, devices, sockets, pipes, and items whose kind could not be read
        out.unreadable.push_back(location);
        continue;
    }
    std::optional<JournalEntryFile> file;
    try {
      file.emplace(item.name, relative);
    } catch (const JournalEntryError&) {
      out.unreadable.push_back(location);
      continue;
    }
    if (purged.count(file->filename())) {
      try {
        fileSystem_->remove(location);
      } catch (const std::exception&) {
        out.unreadable.push_back(location);
      }
      continue;
    }
    out.files.push_back(std::move(*file));
  }
}

}  // namespace quorvane
