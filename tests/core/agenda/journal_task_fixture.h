// What the journal task tests share: a vault with its journal store, short ways to write notes,
// and a calendar collection kept in memory that answers like a CalDAV server (conditional
// writes, entity tags that change with every write).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/agenda/journal_task_links.h"
#include "core/agenda/journal_task_sync.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/vault_layout.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

class MemoryCollection : public JournalTaskServer {
 public:
  struct Resource {
    std::string etag;
    std::string icalendar;
  };
  std::map<std::string, Resource> resources;
  int64_t requests = 0;
  // Runs before each write, as another client could act between the listing and the write.
  std::function<void()> beforeWrite;

  // Stores as another client would; returns the new entity tag.
  std::string store(const std::string& path, std::string icalendar) {
    const std::string etag = "e" + std::to_string(++version_);
    resources[path] = Resource{etag, std::move(icalendar)};
    return etag;
  }

  std::vector<Object> list() override {
    ++requests;
    std::vector<Object> objects;
    for (const auto& [path, resource] : resources) objects.push_back({path, resource.etag, resource.icalendar});
    return objects;
  }

  CalendarFeed::WriteOutcome put(const std::string& path, const std::string& icalendar,
                                 const std::optional<std::string>& etag, bool isCreation) override {
    ++requests;
    if (beforeWrite) beforeWrite();
    using Case = CalendarFeed::WriteOutcome::Case;
    const auto found = resources.find(path);
    if (isCreation && found != resources.end()) return {Case::conflicted, found->second.etag, found->second.icalendar};
    if (!isCreation && found == resources.end()) return {Case::vanished, std::nullopt, std::nullopt};
    if (!isCreation && etag && *etag != found->second.etag) {
      return {Case::conflicted, found->second.etag, found->second.icalendar};
    }
    return {Case::written, store(path, icalendar), std::nullopt};
  }

  CalendarFeed::WriteOutcome remove(const std::string& path, const std::optional<std::string>& etag) override {
    ++requests;
    if (beforeWrite) beforeWrite();
    using Case = CalendarFeed::WriteOutcome::Case;
    const auto found = resources.find(path);
    if (found == resources.end()) return {Case::removed, std::nullopt, std::nullopt};
    if (etag && *etag != found->second.etag) return {Case::conflicted, found->second.etag, found->second.icalendar};
    resources.erase(found);
    return {Case::removed, std::nullopt, std::nullopt};
  }

 private:
  int64_t version_ = 0;
};

class JournalTaskTest : public ::testing::Test {
 public:
  JournalTaskTest() : vault(dir.path() / "vault"), store(vault, checksum), links(vault) {
    std::filesystem::create_directories(vault.root());
  }

  JournalEntryFile create(const Uuid& id, std::string text, std::optional<JournalKnowledge> knowledge,
                          std::optional<JournalOrganization> organization = std::nullopt,
                          std::optional<std::string> photo = std::nullopt) {
    return store.create(id, std::move(text), std::move(photo), Date{1'700'000'000}, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::move(organization), std::nullopt, std::nullopt,
                        std::move(knowledge));
  }

  // The current heads of a note.
  std::vector<JournalEntryFile> heads(const Uuid& id) const {
    std::vector<JournalEntryFile> result;
    for (const JournalEntryFile& file : store.currentFiles(store.load().files)) {
      if (file.id() == id) result.push_back(file);
    }
    return result;
  }
  JournalEntry head(const Uuid& id) const { return store.read(heads(id).at(0)); }
  size_t revisionCount() const { return store.load().files.size(); }

  TempDir dir;
  VaultLayout vault;
  LinuxChecksum checksum;
  JournalEntryStore store;
  JournalTaskLinkStore links;
};

inline std::string jpeg(size_t bytes = 64, char fill = 'p') {
  std::string data(std::max<size_t>(bytes, 4), fill);
  data[0] = '\xFF';
  data[1] = '\xD8';
  data[data.size() - 2] = '\xFF';
  data[data.size() - 1] = '\xD9';
  return data;
}

}  // namespace quorvane::testing
