// The archive scan over stores built on disk: what is listed, what is reported, in which order.
#include <atomic>
#include <mutex>
#include <thread>

#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class ArchiveScan : public StoreTest {};

TEST_F(ArchiveScan, MissingStoreFolderIsEmptyAndStaysMissing) {
  const auto contents = store.loadArchive();
  EXPECT_TRUE(contents.files.empty());
  EXPECT_TRUE(contents.unreadable.empty());
  EXPECT_FALSE(fs::exists(entries()));
}

TEST_F(ArchiveScan, StoreFolderThatIsALinkIsRefusedEvenWithValidRevisionsBehindIt) {
  JournalEntryStore other(VaultLayout(dir / "other"), checksum);
  fs::create_directories(dir / "other");
  other.write(entry(uuid(1), "hello"));
  fs::create_directory_symlink(other.directory(), entries());
  ASSERT_EQ(other.loadArchive().files.size(), 1u);
  EXPECT_EQ(errorOf([&] { store.loadArchive(); }), JournalEntryError::Case::invalidFilename);
}

TEST_F(ArchiveScan, ReportsWhatIsNotARevisionAndSkipsHiddenItems) {
  const auto good = store.write(entry(uuid(1), "one", {.document = journalDocument()}));
  const std::string bytes = JournalEntry::encode(entry(uuid(2), "two"));
  const JournalEntryFile valid(JournalEntryFile::filename(uuid(2), checksum.sha256(std::string_view(bytes))), "");
  struct Item {
    std::string path;
    bool reported;
  };
  const std::vector<Item> items = {
      {"notes.txt", true},
      {uuid(3).lowerString() + ".abc.entry", true},               // not <id>.<digest>.entry
      {"ABCDEF00-0000-4000-8000-000000000003." + std::string(64, 'a') + ".entry", true},  // upper-case id
      {"journal/" + uuid(4).lowerString() + "/" + valid.filename(), true},   // folder of another id
      {"Pages/" + uuid(2).lowerString() + "/" + valid.filename(), true},
      {".hidden/" + valid.filename(), false},
      {"journal/." + valid.filename(), false},
      {".media/whatever", false},
      {".folder-moves-not/whatever", false},
  };
  for (const Item& item : items) writeFile(entries() / item.path, bytes);
  const auto contents = store.loadArchive();
  EXPECT_EQ(names(contents.files), std::vector<std::string>{good.relativePath()});
  std::set<std::string> reported;
  for (const fs::path& path : contents.unreadable) reported.insert(fs::relative(path, entries()).string());
  for (const Item& item : items) EXPECT_EQ(reported.count(item.path), item.reported ? 1u : 0u) << item.path;
  EXPECT_EQ(reported.size(), 5u);
}

TEST_F(ArchiveScan, LinksAreReportedOnceAndNeverFollowed) {
  const auto good = store.write(entry(uuid(1), "one", {.document = journalDocument()}));
  // A folder elsewhere holding a valid revision, reached through a link in journal/.
  const fs::path outside = dir / "outside";
  JournalEntryStore other(VaultLayout(outside), checksum);
  fs::create_directories(outside);
  const auto foreign = other.write(entry(uuid(2), "two"));
  fs::create_directory_symlink(outside / "entries", entries() / "journal" / "linked");
  fs::create_symlink(other.url(foreign), entries() / foreign.filename());
  const auto contents = store.loadArchive();
  EXPECT_EQ(names(contents.files), std::vector<std::string>{good.relativePath()});
  ASSERT_EQ(contents.unreadable.size(), 2u);
  const std::set<fs::path> reported(contents.unreadable.begin(), contents.unreadable.end());
  EXPECT_TRUE(reported.count(entries() / "journal" / "linked"));
  EXPECT_TRUE(reported.count(entries() / foreign.filename()));
}

TEST_F(ArchiveScan, StampedScanListsAndReportsTheSameAndStampsEachFileWhereItLies) {
  store.write(entry(uuid(3), "three", {.document = journalDocument()}));
  store.write(entry(uuid(1), "one", {.document = page()}));
  store.write(entry(uuid(2), "two"));
  const auto folder = store.write(entry(uuid(4), "folder", {.document = JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt}}));
  store.write(entry(uuid(5), "inside", {.document = page({uuid(4)})}));
  writeFile(entries() / "notes.txt", "x");
  fs::create_symlink(store.url(folder), entries() / "journal" / (uuid(6).lowerString() + ".link"));
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", entries() / "pages" / uuid(7).lowerString());

  std::vector<std::optional<FileStamp>> stamps = {FileStamp{}};  // replaced, never appended to
  const auto stamped = store.loadArchive(&stamps);
  const auto plain = store.loadArchive();
  EXPECT_EQ(stamped.files, plain.files);
  EXPECT_EQ(std::set<fs::path>(stamped.unreadable.begin(), stamped.unreadable.end()),
            std::set<fs::path>(plain.unreadable.begin(), plain.unreadable.end()));
  EXPECT_EQ(plain.unreadable.size(), 3u);
  ASSERT_EQ(stamps.size(), stamped.files.size());
  for (size_t index = 0; index < stamps.size(); ++index) {
    const fs::path location = store.layout().locate(stamped.files[index].relativePath());
    ASSERT_TRUE(stamps[index]) << location;
    EXPECT_EQ(*stamps[index], fileSystem.stamp(location)) << location;
  }
}

TEST_F(ArchiveScan, FilesSortByNameWhateverTheirFoldersAndCopiesAreAllListed) {
  const Uuid early = *Uuid::parse("0a000000-0000-4000-8000-000000000000");
  const Uuid late = *Uuid::parse("b1000000-0000-4000-8000-000000000000");
  const auto rootFile = store.write(entry(late, "root"));
  const auto pageFile = store.write(entry(early, "page", {.document = page()}));
  const auto contents = store.loadArchive();
  EXPECT_EQ(names(contents.files), (std::vector<std::string>{pageFile.relativePath(), rootFile.relativePath()}));

  // The same revision under its journal folder and at the root: both listed.
  const std::string bytes = JournalEntry::encode(entry(uuid(7), "copy", {.document = journalDocument()}));
  plant(uuid(7), bytes, "journal/" + uuid(7).lowerString());
  plant(uuid(7), bytes, "");
  const auto again = store.loadArchive();
  ASSERT_EQ(again.files.size(), 4u);
  size_t copies = 0;
  for (const auto& file : again.files) copies += file.id() == uuid(7);
  EXPECT_EQ(copies, 2u);
  EXPECT_TRUE(std::is_sorted(again.files.begin(), again.files.end(),
                             [](const auto& a, const auto& b) { return a.filename() < b.filename(); }));
}

TEST_F(ArchiveScan, PurgedRevisionsAreDeletedWhereverTheyLie) {
  const auto kept = store.write(entry(uuid(1), "kept"));
  const auto purged = store.write(entry(uuid(2), "gone", {.document = journalDocument()}));
  const std::string record = "{\"names\":[\"" + purged.filename() + "\"]}";
  ASSERT_TRUE(store.adoptPurgeRecord(checksum.sha256(std::string_view(record)) + ".purge", record));
  const auto contents = store.loadArchive();
  EXPECT_EQ(names(contents.files), std::vector<std::string>{kept.relativePath()});
  EXPECT_FALSE(fs::exists(store.url(purged)));
}

// A folder that cannot be read must be reported: the operations that delete or move act only on
// a complete view of the archive. Running as root, an injected failing walker stands in for
// permissions.
TEST_F(ArchiveScan, FolderThatCannotBeListedIsReportedNotSwallowed) {
  const auto visible = store.write(entry(uuid(1), "visible"));
  const auto hidden = store.write(entry(uuid(2), "in journal", {.document = journalDocument()}));
  const fs::path blocked = entries() / "journal" / uuid(2).lowerString();
  fileSystem.failListing = [&](const fs::path& path) { return path == blocked; };
  const auto contents = store.loadArchive();
  EXPECT_EQ(names(contents.files), std::vector<std::string>{visible.relativePath()});
  EXPECT_EQ(contents.unreadable, std::vector<fs::path>{blocked});

  // Whatever would act on that partial view refuses or holds back.
  EXPECT_EQ(errorOf([&] { store.purgeTrash({}); }), JournalEntryError::Case::invalidEntry);
  const auto trashed = [&] {
    fileSystem.failListing = nullptr;
    return store.moveToTrash(hidden, Date{1'700'000'100});
  }();
  fileSystem.failListing = [&](const fs::path& path) { return path == entries(); };
  EXPECT_EQ(store.loadArchive().unreadable, std::vector<fs::path>{entries()});
  EXPECT_EQ(errorOf([&] { store.purgeTrash({}); }), JournalEntryError::Case::invalidEntry);
  fileSystem.failListing = nullptr;
  EXPECT_TRUE(fs::exists(store.url(trashed)));
}

TEST_F(ArchiveScan, NestedScanUnderTheLockDoesNotBlock) {
  store.write(entry(uuid(1), "one"));
  std::lock_guard outer(JournalEntryStore::accessLock());
  EXPECT_EQ(store.loadArchive().files.size(), 1u);
  // Another thread waits for the lock rather than scanning at the same time.
  std::atomic<bool> scanned = false;
  std::thread other([&] {
    std::lock_guard inner(JournalEntryStore::accessLock());
    scanned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(scanned);
  JournalEntryStore::accessLock().unlock();
  other.join();
  JournalEntryStore::accessLock().lock();
  EXPECT_TRUE(scanned);
}

}  // namespace
}  // namespace quorvane::testing
