// The journal's Markdown export: every current, untrashed entry and page of the journal written
// into a plain folder as raw text, Markdown with links made relative, the entry's JSON and its
// media, in a tree that mirrors the page folders ("Journal", "Pages/<folders…>").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/common/file_system.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/journal_links.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/memo_id.h"

namespace quorvane {

struct JournalExport {
  // The notes and memos a Markdown text links to.
  using LinksInText = std::function<std::unordered_set<JournalLinkedContent>(std::string_view text)>;
  // The text with every link destination that is a key of the map replaced by its value.
  using RewriteLinks = std::function<std::string(std::string_view text, const std::map<std::string, std::string>&)>;

  // Longest folder name: 80 characters, and never over what a file system takes once the
  // identifier suffix is added (255 bytes).
  static constexpr size_t maximumFolderCharacters = 80;
  static constexpr size_t maximumFolderBytes = 255 - 9;

  // Exports the current revisions among `files` into `folder` (which the vault export created)
  // and returns the number of entries written (folders and trashed entries not counted). Files
  // of the same name inside `folder` are replaced. Links are made relative only when both
  // functions are given. Errors: the revision read errors, FileSystemError, the entry encoder's
  // errors, CancellationError; files already written stay.
  static int64_t exportJournal(const JournalEntryStore& store, const std::vector<JournalEntryFile>& files,
                               const std::filesystem::path& folder, const std::map<MemoID, std::string>& memoPaths,
                               const LinksInText& linksInText, const RewriteLinks& rewriteLinks,
                               FileSystem& fileSystem = localFileSystem());

  // A folder entry's directory name: forbidden characters as "_", dots and spaces trimmed,
  // "Folder" when empty, 80 characters and 246 bytes at most, then "-" and 8 identifier digits.
  static std::string folderDirectoryName(std::string_view text, const Uuid& id);
};

}  // namespace quorvane
