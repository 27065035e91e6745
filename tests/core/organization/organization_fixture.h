// What the organisation tests share: a temporary vault with its journal store, short ways to
// create journal entries, pages and folders, to find an entry's heads and to see whether the
// store folder changed at all.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/vault_layout.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

Uuid uuid(int n);
Date at(int n = 0);  // a fixed day plus n seconds

// "none", or the case name of the JournalEntryError thrown, or "other: <what>".
std::string errorOf(const std::function<void()>& call);

// The real file system, except that listing a folder fails where `failListing` says.
class ListingFileSystem : public FileSystem {
 public:
  std::function<bool(const std::filesystem::path&)> failListing;
  std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& path) const override;
};

class OrganizationTest : public ::testing::Test {
 public:
  OrganizationTest() : vault(dir.path()), store(vault, checksum, {}, fileSystem) {}

  JournalEntryFile journalEntry(int n, const std::string& text = "Journée",
                                std::optional<JournalOrganization> organization = std::nullopt);
  JournalEntryFile page(int n, std::vector<Uuid> folders = {}, std::optional<int64_t> position = std::nullopt,
                        std::optional<JournalOrganization> organization = std::nullopt);
  JournalEntryFile folder(int n, std::vector<Uuid> folders = {}, const std::string& name = "Dossier");

  // The only head of the entry (a test failure when there is not exactly one).
  JournalEntryFile head(const Uuid& id) const;
  std::vector<JournalEntryFile> heads(const Uuid& id) const;
  JournalEntry current(const Uuid& id) const { return store.read(head(id)); }
  std::vector<Uuid> foldersOf(const Uuid& id) const { return current(id).document->folders; }

  // Every file under the store folder, hidden ones included, with its size: equal sets mean
  // that nothing was written.
  std::map<std::string, uintmax_t> snapshot() const;

  TempDir dir;
  VaultLayout vault;
  LinuxChecksum checksum;
  ListingFileSystem fileSystem;
  JournalEntryStore store;
};

}  // namespace quorvane::testing
