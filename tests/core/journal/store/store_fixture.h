// What the journal store tests share: a temporary vault with its store, entries of every stored
// form, a file system that fails where a test says, and short ways to look at the store folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/common/file_system.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/vault_layout.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

// The real file system, with failures injected by path.
class FaultyFileSystem : public FileSystem {
 public:
  std::function<bool(const fs::path&)> failListing;
  std::function<bool(const fs::path&)> failRename;
  std::function<bool(const fs::path&)> failWrite;
  std::function<bool(const fs::path&)> failSync;
  mutable std::vector<fs::path> reads;  // every file read whole
  std::vector<fs::path> syncs;          // every folder synced
  std::vector<fs::path> flushes;        // every syncFiles (its first file) and syncFileSystem (its folder)

  std::string readFile(const fs::path& path) const override;
  std::string readRegularFile(const fs::path& path, int64_t maximumBytes) const override;
  std::vector<DirectoryEntry> listDirectory(const fs::path& path) const override;
  void renameNoReplace(const fs::path& from, const fs::path& to) override;
  void rename(const fs::path& from, const fs::path& to) override;
  void writeAtomically(const fs::path& path, std::string_view bytes) override;
  void createNewFile(const fs::path& path, std::string_view bytes) override;
  void syncDirectory(const fs::path& path) override;
  fs::path writeTemporary(const fs::path& path, std::string_view bytes) override;
  void syncFiles(const std::vector<std::string_view>& files) override;
  void syncFileSystem(const fs::path& folder) override;
};

// A minimal JPEG and an ISO media file: what the entry's checks look at, nothing more.
std::string jpeg(size_t bytes = 16, char fill = 'p');
JournalAudio audio(double duration = 3, char fill = 'a');
Uuid uuid(int n);

// The error case thrown by `body`, or nothing when it throws no JournalEntryError.
std::optional<JournalEntryError::Case> errorOf(const std::function<void()>& body);
// What `body` throws: "" for nothing, a JournalEntryError case name, "FileSystemError", or the
// description of any other error.
std::string failureOf(const std::function<void()>& body);

class StoreTest : public ::testing::Test {
 public:
  StoreTest() : vault(dir.path() / "vault"), store(vault, checksum, {}, fileSystem) {
    std::filesystem::create_directories(vault.root());
  }

  const std::filesystem::path& entries() const { return store.directory(); }

  // Every non-hidden file under the store folder and every hidden one below it, relative.
  std::set<std::string> filesOnDisk() const;
  // Hidden temporary files anywhere in the store folder.
  std::vector<std::string> temporaryFiles() const;
  std::vector<std::string> names(const std::vector<JournalEntryFile>& files) const;

  static JournalEntry entry(const Uuid& id, std::string text, JournalEntry::Content content = {});
  static JournalDocument journalDocument() { return JournalDocument{JournalDocument::Kind::journal, {}, std::nullopt}; }
  static JournalDocument page(std::vector<Uuid> folders = {}) {
    return JournalDocument{JournalDocument::Kind::page, std::move(folders), std::nullopt};
  }

  // Writes bytes as a revision of `id` named by their digest, in `directory`.
  JournalEntryFile plant(const Uuid& id, std::string_view bytes, const std::string& directory = "");

  TempDir dir;
  VaultLayout vault;
  LinuxChecksum checksum;
  FaultyFileSystem fileSystem;
  JournalEntryStore store;
};

}  // namespace quorvane::testing
