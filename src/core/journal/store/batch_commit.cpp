// Batches: many new revisions that appear all together or not at all, across crashes. Every
// revision is staged in a private batch folder, the manifest is written last, and recovery
// installs a batch that has a manifest and deletes one that has none.
#include <set>

#include "core/common/json.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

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
  try {
    json::Object manifest = json::Object::array();
    std::set<std::string> stagedNames;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& [replaced, entry] = items[i];
      const Record record = readRecord(replaced, locations[i]);
      const std::string bytes = storedBytes(entry, record.media);
      if (static_cast<int64_t>(bytes.size()) > maximumFileBytes) throw JournalEntryError::tooLarge();
      const std::filesystem::path staging = batch / JournalStoreLayout::stagingName;
      fileSystem_->writeAtomically(staging, bytes);
      const JournalEntryFile file(JournalEntryFile::filename(entry.id, checksum_->sha256(staging)),
                                  JournalStoreLayout::revisionDirectory(entry));
      // The same revision twice is staged once: recovery refuses a manifest naming a path twice,
      // and such a manifest would block every later scan and write.
      if (stagedNames.insert(file.filename()).second) {
        fileSystem_->rename(staging, batch / file.filename());
        manifest.push_back(file.relativePath());
      } else {
        fileSystem_->remove(staging);
      }
      identities.push_back(file);
    }
    fileSystem_->writeAtomically(batch / JournalStoreLayout::manifestName, json::write(manifest, json::Style::compactEscaped));
  } catch (...) {
    try {
      fileSystem_->removeAll(batch);
    } catch (...) {
    }
    throw;
  }
  recoverFolderMoves();
  return identities;
}

void JournalEntryStore::recoverFolderMoves() const {
  const std::filesystem::path moves = layout_.folderMovesDirectory();
  if (!fileSystem_->exists(moves)) return;
  prepare(moves);
  for (const DirectoryEntry& item : fileSystem_->listDirectory(moves)) {
    if (!Uuid::parse(item.name) || item.kind != FileKind::directory) throw JournalEntryError::invalidFilename();
    recoverBatch(moves / item.name);
  }
}

void JournalEntryStore::recoverBatch(const std::filesystem::path& batch) const {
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
  for (const std::string& path : paths) files.push_back(JournalEntryFile::fromRelativePath(path));

  // Check everything before changing anything, so a batch that cannot be completed is left as
  // it was for the next attempt.
  std::vector<bool> good;
  good.reserve(files.size());
  for (const JournalEntryFile& file : files) {
    good.push_back(isGoodStoredFile(file, layout_.locate(file.relativePath())));
    if (!good.back()) readRecord(file, batch / file.filename());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (good[i]) continue;
    const JournalEntryFile& file = files[i];
    const std::filesystem::path final = layout_.locate(file.relativePath());
    if (isGoodStoredFile(file, final)) continue;
    prepare(final.parent_path());
    if (fileSystem_->kind(final) == FileKind::symlink) throw JournalEntryError::invalidFilename();
    const std::string bytes = fileSystem_->readRegularFile(batch / file.filename(), maximumFileBytes);
    if (checksum_->sha256(std::string_view(bytes)) != file.digest()) throw JournalEntryError::checksumMismatch();
    fileSystem_->writeAtomically(final, bytes);
    readRecord(file, final);
  }
  fileSystem_->removeAll(batch);
  fileSystem_->syncDirectory(batch.parent_path());
}

}  // namespace quorvane
