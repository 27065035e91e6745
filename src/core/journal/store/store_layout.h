// Every name inside the journal store folder, in one place: revision folders, the hidden working
// area (payloads, purge records, batches) and the temporary names of writes in progress. No
// other code of the store builds a path inside the folder by hand.
//
// Every name that begins with "." belongs to the working area and is never listed as a revision.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/uuid.h"
#include "core/journal/journal_entry.h"

namespace quorvane {

class JournalStoreLayout {
 public:
  static constexpr std::string_view entriesFolderName = "entries";
  static constexpr std::string_view mediaFolderName = ".media";
  static constexpr std::string_view purgedFolderName = ".purged";
  static constexpr std::string_view folderMovesFolderName = ".folder-moves";
  static constexpr std::string_view mediaExtension = ".media";
  static constexpr std::string_view purgeExtension = ".purge";
  static constexpr std::string_view manifestName = "manifest.json";
  // The revision being staged in a batch, before it gets its digest name.
  static constexpr std::string_view stagingName = "snapshot.pending";

  explicit JournalStoreLayout(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // .media/<digest>.media: a payload shared by every revision whose media are those bytes.
  std::filesystem::path mediaDirectory() const { return directory_ / mediaFolderName; }
  std::filesystem::path payloadURL(std::string_view digest) const;

  // .purged/<sha256>.purge
  std::filesystem::path purgedDirectory() const { return directory_ / purgedFolderName; }

  // .folder-moves/<batch id in lower case>/
  std::filesystem::path folderMovesDirectory() const { return directory_ / folderMovesFolderName; }
  std::filesystem::path batchDirectory(const Uuid& batch) const;

  // The folder of an entry's revisions relative to the store: its document directory, or ""
  // (the store folder itself) without a document.
  static std::string revisionDirectory(const JournalEntry& entry);

  // The store folder plus a store-relative path; "" gives the store folder.
  std::filesystem::path locate(std::string_view relativePath) const;

  // ".<UUID, upper case>.pending": hidden, so a scan never lists a write in progress.
  static std::string pendingName();

  static bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

 private:
  std::filesystem::path directory_;
};

}  // namespace quorvane
