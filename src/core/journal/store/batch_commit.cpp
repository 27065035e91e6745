// Batches: many new revisions that appear all together or not at all, across crashes. Every
// revision is staged in a private batch folder, unsynced; one flush makes them all durable before
// the manifest is written; recovery installs a batch that has a manifest, by moving its staged
// files into place, and deletes one that has none.
#include <algorithm>
#include <cerrno>
#include <set>

#include "core/common/json.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {
namespace {

// The batch folders this process is still staging, without their manifest yet: a recovery run
// meanwhile (a write or a scan between two staged revisions) must not take them for batches a
// crash abandoned. Guarded by accessLock.
std::set<std::filesystem::path>& batchesInFlight() {
  static std::set<std::filesystem::path> batches;
  return batches;
}

// Marks a batch folder in flight for as long as it lives.
class InFlight {
 public:
  explicit InFlight(std::filesystem::path batch) : batch_(std::move(batch)) { batchesInFlight().insert(batch_); }
  ~InFlight() { batchesInFlight().erase(batch_); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::filesystem::path batch_;
};

void removeQuietly(FileSystem& fileSystem, const std::filesystem::path& batch) {
  try {
    fileSystem.removeAll(batch);
  } catch (...) {
  }
}

}  // namespace

JournalEntryFile JournalEntryStore::stage(const std::filesystem::path& batch, const Uuid& id, const std::string& relative,
                                         std::string_view bytes, bool& named) const {
  const std::filesystem::path temporary =
      fileSystem_->writeTemporary(batch / JournalStoreLayout::stagingName, bytes);
  try {
    // The name comes from the bytes as they are on disk, not as they were meant to be.
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum_->sha256(temporary)), relative);
    const std::filesystem::path staged = batch / file.filename();
    // The same revision twice is staged once: recovery refuses a manifest naming a path twice,
    // and such a manifest would block every later scan and write.
    named = fileSystem_->kind(staged) == FileKind::none;
    if (named) {
      fileSystem_->rename(temporary, staged);
    } else {
      fileSystem_->remove(temporary);
    }
    return file;
  } catch (...) {
    try {
      if (fileSystem_->kind(temporary) != FileKind::none) fileSystem_->remove(temporary);
    } catch (...) {
    }
    throw;
  }
}

void JournalEntryStore::sealBatch(const std::filesystem::path& batch, const std::vector<std::filesystem::path>& staged,
                                  const std::vector<std::string>& paths) const {
  // Every staged byte, and every staged name, is durable before the manifest can be: recovery
  // moves the staged files into place as they are, so a manifest must never outlive the content
  // it names.
  std::vector<std::filesystem::path> flushed = staged;
  flushed.push_back(batch);
  fileSystem_->syncFiles(flushed);
  json::Object manifest = json::Object::array();
  for (const std::string& path : paths) manifest.push_back(path);
  fileSystem_->writeAtomically(batch / JournalStoreLayout::manifestName,
                               json::write(manifest, json::Style::compactEscaped));
}

void JournalEntryStore::syncInstalled(const std::vector<std::filesystem::path>& installed) const {
  if (installed.empty()) return;
  // The moved bytes were durable already: the moves are, once the folders they went to are. A
  // few folders are synced each, without waiting for every other write of the file system; many
  // by one syncfs.
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& file : installed) folders.push_back(file.parent_path());
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  if (folders.size() <= FileSystem::filesSyncedEach) {
    fileSystem_->syncFiles(folders);
    return;
  }
  try {
    fileSystem_->syncFileSystem(directory());
    return;
  } catch (const FileSystemError& error) {
    if (error.code() != ENOSYS) throw;
  }
  for (const std::filesystem::path& folder : folders) fileSystem_->syncDirectory(folder);
}

std::vector<JournalEntryFile> JournalEntryStore::commitSnapshots(
    const std::vector<std::pair<JournalEntryFile, JournalEntry>>& items) const {
  if (items.empty()) return {};
  if (items.size() > maximumBatchItems) throw JournalEntryError::tooLarge();
  // Located before the batch exists: finding a file known by its name alone scans the archive,
  // and the scan's recovery would discard a batch that has no manifest yet.
  std::vector<std::filesystem::path> locations;
  locations.reserve(items.size());
  for (const auto& item : items) locations.push_back(url(item.first));
  const std::filesystem::path batch = layout_.batchDirectory(Uuid::random());
  prepare(batch);
  std::vector<JournalEntryFile> identities;
  {
    const InFlight inFlight(batch);
    try {
      std::vector<std::string> manifest;
      std::vector<std::filesystem::path> staged;
      for (size_t i = 0; i < items.size(); ++i) {
        const auto& [replaced, entry] = items[i];
        const Record record = readRecord(replaced, locations[i]);
        const std::string bytes = storedBytes(entry, record.media);
        if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
        bool named = false;
        identities.push_back(stage(batch, entry.id, JournalStoreLayout::revisionDirectory(entry), bytes, named));
        if (named) {
          manifest.push_back(identities.back().relativePath());
          staged.push_back(batch / identities.back().filename());
        }
      }
      sealBatch(batch, staged, manifest);
    } catch (...) {
      removeQuietly(*fileSystem_, batch);
      throw;
    }
  }
  recoverFolderMoves();
  return identities;
}

JournalEntryStore::RevisionBatch::RevisionBatch(const JournalEntryStore& store)
    : store_(store), lock_(JournalEntryStore::accessLock()) {}

JournalEntryStore::RevisionBatch::~RevisionBatch() {
  if (folder_.empty()) return;
  batchesInFlight().erase(folder_);
  removeQuietly(*store_.fileSystem_, folder_);
}

JournalEntryFile JournalEntryStore::RevisionBatch::write(const JournalEntry& entry,
                                                         const std::optional<JournalEntryFile>& reusing,
                                                         const std::optional<JournalEntry>& original) {
  if (manifest_.size() >= maximumBatchItems) commit();
  // What a killed request left is settled first, as before any write.
  if (!held_ && folder_.empty()) store_.recoverFolderMoves();
  std::string bytes = store_.revisionBytes(entry, reusing, original);
  const std::string relative = JournalStoreLayout::revisionDirectory(entry);
  // The folder it goes to is checked now, as a plain write checks it: a revision refused there
  // fails alone, not the commit of the others.
  store_.prepare(store_.layout_.locate(relative));
  const JournalEntryFile named(JournalEntryFile::filename(entry.id, store_.checksum_->sha256(std::string_view(bytes))),
                               relative);
  if (records_.count(named)) return named;  // the same revision twice is written once
  const std::filesystem::path final = store_.url(named);
  if (store_.fileSystem_->kind(final) != FileKind::none) {
    // Already stored: kept and checked, never replaced, as a plain write does.
    records_.insert_or_assign(named, store_.readRecord(named, final));
    return named;
  }
  Record record = store_.decodeRecord(bytes, named);
  if (!held_ && folder_.empty()) {
    held_ = Held{named, std::move(bytes)};
  } else {
    if (held_) stageHeld();
    stageBytes(named, bytes);
  }
  records_.insert_or_assign(named, std::move(record));
  return named;
}

void JournalEntryStore::RevisionBatch::stageHeld() {
  if (folder_.empty()) {
    const std::filesystem::path folder = store_.layout_.batchDirectory(Uuid::random());
    store_.prepare(folder);
    folder_ = folder;
    batchesInFlight().insert(folder_);
  }
  // Held until it is staged: a failure here leaves it to the next attempt or to the commit.
  stageBytes(held_->file, held_->bytes);
  held_.reset();
}

void JournalEntryStore::RevisionBatch::stageBytes(const JournalEntryFile& file, std::string_view bytes) {
  bool named = false;
  // Named from the bytes on disk: what was staged must be what was meant.
  if (store_.stage(folder_, file.id(), file.directory(), bytes, named) != file) {
    throw JournalEntryError::checksumMismatch();
  }
  if (named) {
    manifest_.push_back(file.relativePath());
    staged_.push_back(folder_ / file.filename());
  }
}

const JournalEntryStore::Record* JournalEntryStore::RevisionBatch::record(const JournalEntryFile& file) const {
  const auto found = records_.find(file);
  return found == records_.end() ? nullptr : &found->second;
}

void JournalEntryStore::RevisionBatch::commit() {
  if (held_ && folder_.empty()) {
    // One revision alone appears whole by its rename: written as a plain write writes it.
    if (store_.writeBytes(held_->file.directory(), held_->file.id(), held_->bytes) != held_->file) {
      throw JournalEntryError::checksumMismatch();
    }
    held_.reset();
    return;
  }
  if (held_) stageHeld();
  if (folder_.empty()) return;
  const std::filesystem::path folder = folder_;
  if (manifest_.empty()) {
    batchesInFlight().erase(folder);
    folder_.clear();
    store_.fileSystem_->removeAll(folder);
    return;
  }
  store_.sealBatch(folder, staged_, manifest_);
  // Sealed: from here on the batch is the recovery's to complete, now or after a crash.
  batchesInFlight().erase(folder);
  folder_.clear();
  manifest_.clear();
  staged_.clear();
  store_.recoverBatch(folder, true);
}

void JournalEntryStore::recoverFolderMoves() const {
  const std::filesystem::path moves = layout_.folderMovesDirectory();
  if (!fileSystem_->exists(moves)) return;
  prepare(moves);
  for (const DirectoryEntry& item : fileSystem_->listDirectory(moves)) {
    if (!Uuid::parse(item.name) || item.kind != FileKind::directory) throw JournalEntryError::invalidFilename();
    if (batchesInFlight().count(moves / item.name)) continue;
    recoverBatch(moves / item.name);
  }
}

void JournalEntryStore::recoverBatch(const std::filesystem::path& batch, bool stagedHere) const {
  const std::filesystem::path manifestURL = batch / JournalStoreLayout::manifestName;
  const FileKind manifestKind = fileSystem_->kind(manifestURL);
  if (manifestKind == FileKind::none) {
    // Abandoned before its manifest: the commit never happened.
    fileSystem_->removeAll(batch);
    return;
  }
  const FileAttributes attributes = fileSystem_->attributes(manifestURL);
  if (manifestKind != FileKind::regular || attributes.kind != FileKind::regular ||
      attributes.size > maximumManifestBytes) {
    throw JournalEntryError::invalidFilename();
  }
  const json::Value document = json::parse(fileSystem_->readRegularFile(manifestURL, maximumManifestBytes));
  const std::vector<std::string> paths = json::Reader(document).array(json::asString);
  if (paths.empty() || paths.size() > maximumBatchItems) throw JournalEntryError::invalidEntry();
  if (std::set<std::string>(paths.begin(), paths.end()).size() != paths.size()) throw JournalEntryError::invalidEntry();
  std::vector<JournalEntryFile> files;
  files.reserve(paths.size());
  std::set<std::string> names;
  for (const std::string& path : paths) {
    files.push_back(JournalEntryFile::fromRelativePath(path));
    // One staged file per name: a revision's bytes decide its folder, so one name in two folders
    // is no batch this store wrote.
    if (!names.insert(files.back().filename()).second) throw JournalEntryError::invalidEntry();
  }

  // Check everything before changing anything, so a batch that cannot be completed is left as
  // it was for the next attempt.
  // A file not there is not looked into: a batch's revisions are new, and a check that fails
  // costs an exception each. The staging of a batch this process just sealed named every file
  // from its bytes on disk, and decoded them: they are not read again.
  const auto isGood = [&](const JournalEntryFile& file, const std::filesystem::path& final) {
    return fileSystem_->kind(final) != FileKind::none && isGoodStoredFile(file, final);
  };
  std::vector<bool> good;
  good.reserve(files.size());
  for (const JournalEntryFile& file : files) {
    good.push_back(isGood(file, layout_.locate(file.relativePath())));
    if (!good.back() && !stagedHere) readRecord(file, batch / file.filename());
  }
  // Every file the batch names, those an earlier attempt moved included: that attempt may have
  // ended before its moves were made durable.
  std::vector<std::filesystem::path> installed;
  for (size_t i = 0; i < files.size(); ++i) {
    const JournalEntryFile& file = files[i];
    const std::filesystem::path final = layout_.locate(file.relativePath());
    installed.push_back(final);
    if (good[i] || isGood(file, final)) continue;
    prepare(final.parent_path());
    if (fileSystem_->kind(final) == FileKind::symlink) throw JournalEntryError::invalidFilename();
    // The staged copy was durable before the manifest was written and has just been checked:
    // moving it into place installs it whole, over a damaged file of that name if there is one.
    // A crash among the moves leaves each file staged or installed, and the next recovery
    // finishes the rest.
    fileSystem_->rename(batch / file.filename(), final);
  }
  syncInstalled(installed);
  fileSystem_->removeAll(batch);
  fileSystem_->syncDirectory(batch.parent_path());
}

}  // namespace quorvane
