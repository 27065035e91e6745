// Guarded access to the open journal's files.
#include "core/openjournal/open_journal_files.h"

#include <cerrno>

#include "core/common/cancellation.h"
#include "core/common/unicode_scalars.h"
#include "core/journal/journal_entry_error.h"
#include "core/memos/file_system_memo_store.h"
#include "core/openjournal/open_journal_document.h"
#include "core/vault/note_path.h"

namespace quorvane {
namespace {

// One name of a note path: never empty, a dot segment, a backslash or a control character.
void requirePlainComponent(std::string_view component) {
  if (component.empty() || component == "." || component == ".." || component.find('\\') != std::string_view::npos ||
      containsControlCharacter(component)) {
    throw JournalEntryError::invalidFilename();
  }
}

// Joins the plain components of `path` to `root` one at a time, calling `visit(location, last)`
// with each step, and answers the whole location.
template <class Visit>
std::filesystem::path joinNotePath(const std::filesystem::path& root, std::string_view path, Visit&& visit) {
  std::filesystem::path location = root;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    requirePlainComponent(component);
    location /= std::string(component);
    visit(location, slash == std::string_view::npos);
    if (slash == std::string_view::npos) return location;
    start = slash + 1;
  }
}

}  // namespace

OpenJournalFiles::OpenJournalFiles(const JournalEntryStore& store, FileSystem& fileSystem)
    : store_(&store), fileSystem_(&fileSystem), root_(store.directory().parent_path()) {}

std::filesystem::path OpenJournalFiles::openURL(std::string_view path) const {
  return joinNotePath(root_, path, [&](const std::filesystem::path& location, bool) {
    if (fileSystem_->kind(location) == FileKind::symlink) throw JournalEntryError::invalidFilename();
  });
}

std::optional<std::string> OpenJournalFiles::openData(const std::filesystem::path& location, int64_t limit) const {
  const FileKind kind = fileSystem_->kind(location);
  if (kind == FileKind::none) return std::nullopt;
  if (kind != FileKind::regular) throw JournalEntryError::tooLarge();
  try {
    // Opened without following a link: the note may have been swapped for one since the check.
    return fileSystem_->readRegularFile(location, limit);
  } catch (const FileSystemError& error) {
    if (error.code() == ELOOP || error.code() == EINVAL || error.code() == EFBIG) throw JournalEntryError::tooLarge();
    throw;
  }
}

std::filesystem::path OpenJournalFiles::checkedFolders(std::string_view path) const {
  return joinNotePath(root_, path, [&](const std::filesystem::path& location, bool last) {
    if (last) return;
    {
      std::lock_guard lock(seenFolders_->lock);
      if (seenFolders_->paths.count(location.string()) > 0) return;
    }
    const FileKind kind = fileSystem_->kind(location);
    if (kind == FileKind::symlink) throw JournalEntryError::invalidFilename();
    if (kind == FileKind::directory) {
      std::lock_guard lock(seenFolders_->lock);
      seenFolders_->paths.insert(location.string());
    }
  });
}

std::optional<std::string> OpenJournalFiles::readOpenData(std::string_view path, int64_t limit) const {
  const std::filesystem::path location = checkedFolders(path);
  try {
    // Never follows a final link and never waits on a FIFO: the kind is read from the descriptor.
    return fileSystem_->readRegularFile(location, limit);
  } catch (const FileSystemError& error) {
    if (error.code() == ELOOP) throw JournalEntryError::invalidFilename();
    if (error.isNotFound()) return std::nullopt;
    if (error.code() == EINVAL || error.code() == EFBIG) throw JournalEntryError::tooLarge();
  }
  // Anything rarer is answered by the checks one by one, as openData gives it.
  return openData(openURL(path), limit);
}

std::optional<FileStamp> OpenJournalFiles::openStamp(std::string_view path) const {
  try {
    return fileSystem_->stamp(checkedFolders(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void OpenJournalFiles::writeOpenData(std::string_view bytes, const std::filesystem::path& location) const {
  fileSystem_->createDirectories(location.parent_path());
  fileSystem_->writeAtomically(location, bytes);
}

std::set<std::string> OpenJournalFiles::openNotePaths(std::map<std::string, std::optional<FileStamp>>* stamps) const {
  std::set<std::string> out;
  if (stamps) stamps->clear();
  for (std::string_view root : OpenJournalDocument::roots) {
    const std::filesystem::path location = fileSystem_->resolvedPath(openURL(root));
    const FileKind kind = fileSystem_->kind(location);
    if (kind == FileKind::none) continue;
    if (kind != FileKind::directory) throw JournalEntryError::invalidFilename();
    std::vector<DirectoryEntry> entries;
    try {
      entries = list(location, stamps != nullptr);
    } catch (const FileSystemError&) {
      throw JournalEntryError::invalidFilename();
    }
    walk(location, std::string(root), entries, out, stamps);
  }
  return out;
}

void OpenJournalFiles::walk(const std::filesystem::path& folder, const std::string& relative,
                            std::vector<DirectoryEntry>& entries, std::set<std::string>& out,
                            std::map<std::string, std::optional<FileStamp>>* stamps) const {
  // The walk never follows a link: every location it builds lies below the resolved root by
  // construction, which is what keeps a planted link from leading outside the vault.
  for (DirectoryEntry& entry : entries) {
    checkCancellation();
    if (entry.name.empty()) continue;
    if (entry.name[0] == '.') {
      // A note write killed before its rename leaves its hidden temporary in the user's folder.
      if (entry.kind == FileKind::regular && fileSystem_->isStaleTemporary(folder / entry.name)) {
        try {
          fileSystem_->remove(folder / entry.name);
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    std::string path = relative + "/" + entry.name;
    if (entry.kind == FileKind::directory) {
      const std::filesystem::path location = folder / entry.name;
      std::vector<DirectoryEntry> inside = list(location, stamps != nullptr);
      walk(location, path, inside, out, stamps);
    } else if (entry.kind == FileKind::regular && isNotePath(path)) {
      if (stamps) stamps->emplace(path, entry.stamp);
      out.insert(std::move(path));
    }
  }
}

std::map<MemoID, std::string> OpenJournalFiles::openMemoPaths() const {
  const FileSystemMemoStore memos(VaultLayout(root_), *fileSystem_);
  const VaultContents contents = memos.loadAll();
  const std::string prefix = root_.string() + "/";
  std::map<MemoID, std::string> out;
  for (const Memo& memo : contents.memos) {
    const std::string audio = memo.audioURL.string();
    out.insert_or_assign(memo.metadata.id,
                         audio.compare(0, prefix.size(), prefix) == 0 ? audio.substr(prefix.size()) : audio);
  }
  return out;
}

}  // namespace quorvane
