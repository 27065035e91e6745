// The checks a revision file or a media payload passes before anything trusts it, and the
// installation and collection of payloads.
#include <cerrno>
#include <mutex>
#include <set>

#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {
namespace {

// Whether the path lies below the folder, at any depth. The slash test keeps "/s/entries-old/x"
// out of "/s/entries", and the folder itself does not count as inside. The folder is expected
// without a trailing slash.
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Whether a snapshot decode could succeed at all: a JSON object with a "header" member spells that
// key either literally or with a \u escape. Plain entries, most revisions, then parse only once.
bool mayBeSnapshot(std::string_view data) {
  return data.find("\"header\"") != std::string_view::npos || data.find("\\u") != std::string_view::npos;
}

}  // namespace

// To be called only when the folder and its parents up to the store folder have been checked:
// requireNoLinkedFolder stops climbing at the first folder noted here.
void JournalEntryStore::noteCheckedFolder(const std::filesystem::path& folder) const {
  std::lock_guard lock(checkedFolders_->lock);
  checkedFolders_->paths.insert(folder.string());
}

void JournalEntryStore::noteCheckedFolders(std::vector<std::string> folders) const {
  std::lock_guard lock(checkedFolders_->lock);
  // The lock is taken once for the whole list, and each folder in it carries the same promise as
  // in noteCheckedFolder.
  for (std::string& folder : folders) checkedFolders_->paths.insert(std::move(folder));
}

// Climbs from the file's folder towards the store folder, which is not examined itself. For
// /s/a/b/f in the store /s it looks at /s/a/b, then /s/a. A file directly in the store folder, or
// outside it, has nothing to check.
void JournalEntryStore::requireNoLinkedFolder(const std::filesystem::path& url) const {
  const std::string root = directory().string();
  std::filesystem::path folder = url.parent_path();
  while (isInside(folder.string(), root)) {
    {
      std::lock_guard lock(checkedFolders_->lock);
      // A checked folder's own parents were checked with it.
      if (checkedFolders_->paths.count(folder.string())) return;
    }
    if (fileSystem_->kind(folder) == FileKind::symlink) throw JournalEntryError::invalidFilename();
    folder = folder.parent_path();
  }
  // Reached only when the climb met no link up to the store folder, so noting every folder on the
  // way keeps the promise made for checked folders. A climb that throws notes nothing.
  for (folder = url.parent_path(); isInside(folder.string(), root); folder = folder.parent_path()) noteCheckedFolder(folder);
}

int64_t JournalEntryStore::checkStoredFileAttributes(const std::filesystem::path& url) const {
  requireNoLinkedFolder(url);
  const FileKind kind = fileSystem_->kind(url);
  if (kind == FileKind::symlink) throw JournalEntryError::invalidFilename();
  const FileAttributes attributes = fileSystem_->attributes(url);  // a missing file throws here
  if (kind != FileKind::regular || attributes.kind != FileKind::regular) throw JournalEntryError::invalidFilename();
  // An empty file gets the same error as an oversized one. A file of exactly maximumFileBytes
  // still passes.
  if (attributes.size <= 0 || attributes.size > maximumFileBytes) throw JournalEntryError::tooLarge();
  return attributes.size;
}

// Hashes the file without decoding it: a match proves the bytes belong to the name, not that they
// form a valid entry.
void JournalEntryStore::validateStoredFile(const JournalEntryFile& file, const std::filesystem::path& url) const {
  checkStoredFileAttributes(url);
  if (checksum_->sha256(url) != file.digest()) throw JournalEntryError::checksumMismatch();
}

JournalEntryStore::Record JournalEntryStore::readRecord(const JournalEntryFile& file,
                                                        const std::filesystem::path& location) const {
  requireNoLinkedFolder(location);
  // The file itself is examined on its open descriptor, not by path before opening: one look,
  // and the bytes read are those of the file examined. The refusals are those of the stat checks.
  std::string bytes;
  try {
    bytes = fileSystem_->readRegularFile(location, maximumFileBytes);
  } catch (const FileSystemError& error) {
    // A link or something other than a regular file gives ELOOP or EINVAL, an oversized one EFBIG.
    // They become the errors checkStoredFileAttributes would throw, so callers see one set of
    // refusals.
    if (error.code() == ELOOP || error.code() == EINVAL) throw JournalEntryError::invalidFilename();
    if (error.code() == EFBIG) throw JournalEntryError::tooLarge();
    // Anything rarer (a missing file above all) is answered by the stat checks, as before.
    checkStoredFileAttributes(location);
    // The stat checks normally throw the more fitting error. If they find nothing wrong, the
    // original failure goes on to the caller.
    throw;
  }
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
  // The digest is compared before decoding, so the parser sees only bytes that match the file's
  // name.
  if (checksum_->sha256(std::string_view(bytes)) != file.digest()) throw JournalEntryError::checksumMismatch();
  return decodeRecord(bytes, file);
}

bool JournalEntryStore::isGoodStoredFile(const JournalEntryFile& file, const std::filesystem::path& location) const {
  try {
    readRecord(file, location);
    return true;
  } catch (const std::exception&) {
    // Any failure counts as not good, a missing or unreadable file as much as a damaged one; a
    // caller that needs the reason uses readRecord.
    return false;
  }
}

JournalEntryStore::Record JournalEntryStore::decodeRecord(std::string_view data, const JournalEntryFile& file) const {
  std::optional<JournalMediaSnapshot> snapshot;
  if (mayBeSnapshot(data)) {
    try {
      snapshot = JournalMediaSnapshot::decode(data);
    } catch (const std::exception&) {
      // A failed snapshot decode is not an error yet, since the bytes may be a plain entry. If
      // they are not that either, the error from JournalEntry::decode is the one reported.
      snapshot.reset();
    }
  }
  if (!snapshot) {
    JournalEntry entry = JournalEntry::decode(data);
    validateRelationship(entry, file);
    return Record{std::move(entry), std::nullopt, std::nullopt};
  }
  // Once the bytes decode as a snapshot there is no way back to the plain form: a snapshot that
  // fails validation is refused.
  snapshot->validate();
  validateRelationship(snapshot->header, file);
  return Record{std::move(snapshot->header), std::move(snapshot->media), std::move(snapshot->inventory)};
}

void JournalEntryStore::validateRelationship(const JournalEntry& entry, const JournalEntryFile& file) {
  if (entry.id != file.id()) throw JournalEntryError::invalidEntry();
  // The folder is compared only when the file names one. A file given by its name alone may have
  // been found in a document folder by url, so an empty directory proves nothing.
  if (!file.directory().empty()) {
    if (!entry.document || entry.document->directory(entry.id) != file.directory()) {
      throw JournalEntryError::invalidEntry();
    }
  }
  if (entry.supersedes) {
    // A revision may replace only revisions of its own entry; otherwise it could hide another
    // entry's revision from the current heads.
    for (const std::string& name : *entry.supersedes) {
      if (JournalEntryFile(name, "").id() != entry.id) throw JournalEntryError::invalidEntry();
    }
  }
}

// Looks at kind and size only, which is cheap enough for listings. The content is left to
// verifyMedia and materialize. The smallest size accepted is that of the signature alone.
void JournalEntryStore::validateMediaPath(const std::filesystem::path& url) const {
  const FileKind kind = fileSystem_->kind(url);
  const FileAttributes attributes = fileSystem_->attributes(url);
  if (kind != FileKind::regular || attributes.kind != FileKind::regular) throw JournalEntryError::invalidEntry();
  if (fileSystem_->kind(url.parent_path()) == FileKind::symlink) throw JournalEntryError::invalidEntry();
  if (attributes.size < static_cast<int64_t>(JournalMediaSnapshot::magic.size()) || attributes.size > maximumFileBytes) {
    throw JournalEntryError::invalidEntry();
  }
}

void JournalEntryStore::verifyMedia(std::string_view digest, const std::optional<std::filesystem::path>& url) const {
  if (!JournalMediaReference::isDigest(digest)) throw JournalEntryError::invalidFilename();
  const std::filesystem::path location = url ? *url : layout_.payloadURL(digest);
  validateMediaPath(location);
  // The signature is read first, so a file of another type is refused without hashing all of it.
  if (fileSystem_->readFilePrefix(location, JournalMediaSnapshot::magic.size()) != JournalMediaSnapshot::magic) {
    throw JournalEntryError::invalidEntry();
  }
  if (checksum_->sha256(location) != digest) throw JournalEntryError::checksumMismatch();
}

void JournalEntryStore::adoptMedia(std::string_view digest, const std::filesystem::path& url) const {
  std::lock_guard lock(accessLock());
  // Checked before the media folder is prepared, so a bad download changes nothing in the store.
  verifyMedia(digest, url);
  const std::filesystem::path target = layout_.payloadURL(digest);
  prepare(layout_.mediaDirectory());
  if (fileSystem_->kind(target) == FileKind::symlink) throw JournalEntryError::invalidFilename();
  // What is installed is what was hashed, whatever happens to the download meanwhile.
  const std::string bytes = fileSystem_->readRegularFile(url, maximumFileBytes);
  if (checksum_->sha256(std::string_view(bytes)) != digest) throw JournalEntryError::checksumMismatch();
  // Unlike storedBytes, this does not verify a payload already under that name; the write goes
  // ahead with bytes that match the digest.
  fileSystem_->writeAtomically(target, bytes);
}

void JournalEntryStore::discardUnreferencedMedia() const {
  // Held to the end, because write stores a payload before the revision that refers to it, under
  // the same lock. Between those two steps the payload would look unreferenced and be removed.
  std::lock_guard lock(accessLock());
  const std::filesystem::path media = layout_.mediaDirectory();
  if (!fileSystem_->exists(media)) return;
  prepare(media);
  const Contents contents = loadArchive();
  // A partial view of the archive could miss the revision that still needs a payload.
  if (!contents.unreadable.empty()) return;
  std::set<std::string> referenced;
  // Every file in contents counts, not just the current heads, so a payload needed only by a
  // replaced revision stays. Removal starts after this loop, so a revision that cannot be read or
  // decoded ends the call with all payloads in place.
  for (const JournalEntryFile& file : contents.files) {
    const Record record = decodeRecord(fileSystem_->readRegularFile(url(file), maximumFileBytes), file);
    if (record.media) referenced.insert(record.media->digest);
  }
  for (const DirectoryEntry& item : fileSystem_->listDirectory(media)) {
    if (JournalStoreLayout::isHidden(item.name)) continue;
    const std::string_view name = item.name;
    const std::string_view extension = JournalStoreLayout::mediaExtension;
    // The name must be longer than the extension, so the digest cut from it is never empty:
    // "ab.media" has 8 characters, the extension 6, which leaves "ab".
    if (name.size() <= extension.size() || name.substr(name.size() - extension.size()) != extension) continue;
    const std::string digest(name.substr(0, name.size() - extension.size()));
    // Only regular files named like a payload are candidates; whatever else lies in the folder is
    // left alone.
    if (!JournalMediaReference::isDigest(digest) || item.kind != FileKind::regular) continue;
    if (referenced.count(digest)) continue;
    fileSystem_->remove(media / item.name);
  }
}

}  // namespace quorvane
