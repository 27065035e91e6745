/*
 * Builds the store's names and paths by joining strings; no folder is created and no digest or
 * relative path is checked here.
 */
#include "core/journal/store/store_layout.h"

namespace quorvane {

std::filesystem::path JournalStoreLayout::payloadURL(std::string_view digest) const {
  return mediaDirectory() / (std::string(digest) + std::string(mediaExtension));
}

std::filesystem::path JournalStoreLayout::batchDirectory(const Uuid& batch) const {
  return folderMovesDirectory() / batch.lowerString();
}

std::string JournalStoreLayout::revisionDirectory(const JournalEntry& entry) {
  return entry.document ? entry.document->directory(entry.id) : std::string();
}

std::filesystem::path JournalStoreLayout::locate(std::string_view relativePath) const {
  // std::filesystem joins "a" and "" to "a/", so the empty path is answered with the store folder
  // itself, without a trailing slash.
  return relativePath.empty() ? directory_ : directory_ / relativePath;
}

std::string JournalStoreLayout::pendingName() { return "." + Uuid::random().upperString() + ".pending"; }

}  // namespace quorvane
