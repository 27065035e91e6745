// Writing revisions: the stored form of an entry (plain JSON, or a media snapshot over a shared
// payload), the folders the store writes into, and the write itself: payload first, then the
// revision in a hidden temporary file hashed from disk and renamed to its digest name without
// ever replacing a file already there.
#include <mutex>

#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_media_payload.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {
namespace {

// Removes a temporary file on every way out, ignoring a failure to do so.
class TemporaryFile {
 public:
  TemporaryFile(FileSystem& fileSystem, std::filesystem::path path) : fileSystem_(fileSystem), path_(std::move(path)) {}
  ~TemporaryFile() {
    try {
      if (fileSystem_.kind(path_) != FileKind::none) fileSystem_.remove(path_);
    } catch (...) {
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  FileSystem& fileSystem_;
  std::filesystem::path path_;
};

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void JournalEntryStore::prepare(const std::filesystem::path& url) const {
  // "." and ".." are refused rather than resolved: the folder created is the folder checked.
  for (const std::filesystem::path& component : url) {
    if (component == "." || component == "..") throw JournalEntryError::invalidFilename();
  }
  const std::string root = withoutTrailingSlashes(directory().string());
  const std::string target = withoutTrailingSlashes(url.string());
  if (target != root && !(target.size() > root.size() + 1 && target.compare(0, root.size(), root) == 0 &&
                          target[root.size()] == '/')) {
    throw JournalEntryError::invalidFilename();
  }
  if (fileSystem_->kind(root) == FileKind::symlink) throw JournalEntryError::invalidFilename();
  std::vector<std::filesystem::path> chain{root};
  std::filesystem::path current = root;
  for (const std::filesystem::path& part : std::filesystem::path(target.substr(root.size()))) {
    if (part.empty() || part == "/") continue;
    current /= part;
    if (fileSystem_->kind(current) == FileKind::symlink) throw JournalEntryError::invalidFilename();
    chain.push_back(current);
  }
  // The folders about to be made, outermost first: the store's own folder may be new too, and
  // so may the folders above it.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = current; !folder.empty() && fileSystem_->kind(folder) == FileKind::none;
       folder = folder.parent_path()) {
    missing.insert(missing.begin(), folder);
    if (folder == folder.parent_path()) break;
  }
  fileSystem_->createDirectories(current);
  // Nothing on the way may have turned into a link while the folders were made.
  for (const std::filesystem::path& folder : chain) {
    if (fileSystem_->kind(folder) != FileKind::directory) throw JournalEntryError::invalidFilename();
  }
  // A new folder is an entry of its parent: until the parent is synced, a power loss can take
  // the folder, and every revision later written and synced inside it, away.
  for (const std::filesystem::path& folder : missing) fileSystem_->syncDirectory(folder.parent_path());
}

std::string JournalEntryStore::storedBytes(const JournalEntry& entry,
                                           const std::optional<JournalMediaReference>& reuse) const {
  // Media made only of empty lists would give a snapshot with an empty inventory, which no reader
  // accepts: such an entry is stored in its plain form, which keeps the lists as they are.
  const JournalMediaInventory inventory = JournalMediaInventory::of(entry);
  const bool emptyMedia = inventory.photoCount == 0 && inventory.attachmentNames.empty() && !inventory.hasHandwriting &&
                          !inventory.audioDuration;
  if (!entry.hasMedia() || emptyMedia) return JournalEntry::encode(entry);
  entry.validate();
  const JournalMediaPayload payload = JournalMediaPayload::of(entry);
  std::string digest;
  if (reuse) {
    verifyMedia(reuse->digest);
    digest = reuse->digest;
  } else {
    const std::string payloadBytes = payload.encode();
    if (static_cast<int64_t>(payloadBytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
    digest = checksum_->sha256(std::string_view(payloadBytes));
    prepare(layout_.mediaDirectory());
    const std::filesystem::path location = layout_.payloadURL(digest);
    if (fileSystem_->kind(location) != FileKind::none) {
      verifyMedia(digest);  // a damaged payload of that name is an error, never overwritten
    } else {
      fileSystem_->writeAtomically(location, payloadBytes);
    }
  }
  const JournalMediaSnapshot snapshot = JournalMediaSnapshot::splitting(entry, digest);
  // Never store what no reader would take back.
  snapshot.validate();
  std::string bytes = snapshot.encode();
  if (static_cast<int64_t>(bytes.size()) + payload.approximateBase64Bytes() + inlineEstimateMargin > maximumFileBytes) {
    JournalEntry::encode(entry);  // the plain form must fit too, or be estimated to
  }
  return bytes;
}

JournalEntryFile JournalEntryStore::write(const JournalEntry& entry, const std::optional<JournalEntryFile>& reusing,
                                          const std::optional<JournalEntry>& original) const {
  std::lock_guard lock(accessLock());
  recoverFolderMoves();
  return writeBytes(JournalStoreLayout::revisionDirectory(entry), entry.id, revisionBytes(entry, reusing, original));
}

std::string JournalEntryStore::revisionBytes(const JournalEntry& entry, const std::optional<JournalEntryFile>& reusing,
                                             const std::optional<JournalEntry>& original) const {
  std::optional<JournalMediaReference> reuse;
  if (reusing && original && JournalMediaPayload::of(entry) == JournalMediaPayload::of(*original)) {
    reuse = readRecord(*reusing).media;
  }
  std::string bytes = storedBytes(entry, reuse);
  if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  return bytes;
}

JournalEntryFile JournalEntryStore::writeBytes(const std::string& relative, const Uuid& id,
                                               std::string_view bytes) const {
  const std::filesystem::path folder = layout_.locate(relative);
  prepare(folder);
  TemporaryFile temporary(*fileSystem_, folder / JournalStoreLayout::pendingName());
  fileSystem_->createNewFile(temporary.path(), bytes);
  return installTemporary(relative, id, temporary.path());
}

JournalEntryFile JournalEntryStore::installTemporary(const std::string& relative,
                                                     const Uuid& id, const std::filesystem::path& temporary) const {
  // The name comes from the bytes as they are on disk, not as they were meant to be.
  const JournalEntryFile file(JournalEntryFile::filename(id, checksum_->sha256(temporary)), relative);
  const std::filesystem::path final = url(file);
  if (fileSystem_->kind(final) == FileKind::none) {
    try {
      fileSystem_->renameNoReplace(temporary, final);
      fileSystem_->syncDirectory(final.parent_path());
      return file;
    } catch (const FileSystemError& error) {
      if (!error.isAlreadyExisting()) throw;
    }
  }
  // Same name, so the same bytes if it is sound: checked and kept, never replaced.
  readRecord(file, final);
  return file;
}

}  // namespace quorvane
