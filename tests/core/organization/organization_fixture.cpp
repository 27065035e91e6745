/*
 * Builds small, repeatable journals for the tests of organization edits and reads back what the
 * store holds. Ids come from small numbers and times from offsets to a fixed second, so tests can
 * name an entry without keeping its id. The builders write through the store and return the new
 * file, which a test hands to the edit it checks. Heads and snapshots are then read from the store
 * again, and errors become strings that fit in a table of expected results.
 */
#include "organization_fixture.h"

#include <cerrno>

namespace quorvane::testing {

Uuid uuid(int n) {
  char text[37];
  // uuid(100) is 00000064-0000-4000-8000-000000000064: 36 characters, which fill the buffer with
  // the closing zero.
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return *Uuid::parse(text);
}

std::vector<DirectoryEntry> ListingFileSystem::listDirectory(const std::filesystem::path& path) const {
  // With no failListing set, folders are listed normally. Otherwise the paths it picks fail as if
  // access were denied.
  if (failListing && failListing(path)) throw FileSystemError("list", path, EACCES);
  return FileSystem::listDirectory(path);
}

Date at(int n) { return Date{1'714'550'400.0 + n}; }

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
    return "none";
  } catch (const JournalEntryError& e) {
    return JournalEntryError::caseName(e.errorCase());
  } catch (const std::exception& e) {
    // The prefix keeps an unexpected exception from looking like a case name that a test expects.
    return std::string("other: ") + e.what();
  }
}

JournalEntryFile OrganizationTest::journalEntry(int n, const std::string& text,
                                                std::optional<JournalOrganization> organization) {
  return store.create(uuid(n), text, std::nullopt, at(), {}, {}, {},
                      JournalDocument{JournalDocument::Kind::journal, {}, std::nullopt}, std::move(organization));
}

JournalEntryFile OrganizationTest::page(int n, std::vector<Uuid> folders, std::optional<int64_t> position,
                                        std::optional<JournalOrganization> organization) {
  return store.create(uuid(n), "Page " + std::to_string(n), std::nullopt, at(), {}, {}, {},
                      JournalDocument{JournalDocument::Kind::page, std::move(folders), position},
                      std::move(organization));
}

JournalEntryFile OrganizationTest::folder(int n, std::vector<Uuid> folders, const std::string& name) {
  return store.create(uuid(n), name, std::nullopt, at(), {}, {}, {},
                      JournalDocument{JournalDocument::Kind::folder, std::move(folders), std::nullopt});
}

std::vector<JournalEntryFile> OrganizationTest::heads(const Uuid& id) const {
  std::vector<JournalEntryFile> out;
  // The archive is loaded anew on each call. Two files for one id are a conflict, and an unknown
  // id gives an empty list.
  for (const JournalEntryFile& file : store.currentFiles(store.loadArchive().files)) {
    if (file.id() == id) out.push_back(file);
  }
  return out;
}

JournalEntryFile OrganizationTest::head(const Uuid& id) const {
  const std::vector<JournalEntryFile> found = heads(id);
  if (found.size() != 1) {
    // ADD_FAILURE records the failure but does not stop the test. The throw does.
    ADD_FAILURE() << found.size() << " heads for " << id.lowerString();
    throw std::runtime_error("not one head");
  }
  return found.front();
}

std::map<std::string, uintmax_t> OrganizationTest::snapshot() const {
  std::map<std::string, uintmax_t> out;
  if (!std::filesystem::exists(store.directory())) return out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(store.directory())) {
    const std::string path = std::filesystem::relative(item.path(), store.directory()).string();
    // Sizes are kept, not contents, with 0 for folders and for links that lead nowhere.
    out[path] = item.is_regular_file() ? item.file_size() : 0;
  }
  return out;
}

}  // namespace quorvane::testing
