// Writing revisions: stored forms, shared payloads, the existing final file, the folders a write
// may create, and no temporary file left behind after any failure.
#include "core/journal/journal_media_payload.h"
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class RevisionWriter : public StoreTest {
 public:
  std::set<std::string> payloads() const {
    std::set<std::string> out;
    for (const std::string& path : filesOnDisk()) {
      if (path.starts_with(".media/")) out.insert(path);
    }
    return out;
  }
};

TEST_F(RevisionWriter, SameEntryTwiceGivesOneFileAndNoTemporaryFile) {
  const JournalEntry e = entry(uuid(1), "same", {.document = journalDocument()});
  const auto first = store.write(e);
  const auto second = store.write(e);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.directory(), "journal/" + uuid(1).lowerString());
  EXPECT_EQ(filesOnDisk(), std::set<std::string>{first.relativePath()});
  EXPECT_EQ(store.read(first), e);
}

TEST_F(RevisionWriter, TextAloneIsPlainJsonAndMediaGoToASharedPayload) {
  const auto plain = store.write(entry(uuid(1), "text only"));
  EXPECT_EQ(readFile(store.url(plain)), JournalEntry::encode(entry(uuid(1), "text only")));
  EXPECT_TRUE(payloads().empty());

  const JournalEntry withPhoto = entry(uuid(2), "photo", {.photo = jpeg()});
  const auto snapshot = store.write(withPhoto);
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(readFile(entries() / *payloads().begin()).substr(0, 8), "bplist00");
  EXPECT_EQ(store.read(snapshot), withPhoto);
  // Another entry with the same media shares the payload file.
  store.write(entry(uuid(3), "same photo", {.photo = jpeg()}));
  EXPECT_EQ(payloads().size(), 1u);
}

TEST_F(RevisionWriter, UnchangedMediaReuseThePayloadWithoutEncodingIt) {
  const JournalEntry first = entry(uuid(1), "v1", {.audio = audio(5)});
  const auto v1 = store.write(first);
  const auto before = payloads();
  const std::string payloadPath = (entries() / *before.begin()).string();
  // Reuse must not re-encode: a payload that no longer matches the entry is still referenced.
  JournalEntry next(uuid(1), first.createdAt, "v2",
                    {.audio = audio(5)}, {.updatedAt = Date{1'700'000'100}, .supersedes = std::vector{v1.filename()}});
  const auto v2 = store.write(next, v1, first);
  EXPECT_EQ(payloads(), before);
  EXPECT_EQ(store.read(v2), next);
  // Without `original`, the payload is encoded anew; the existing one is verified and kept.
  const auto mtime = fs::last_write_time(payloadPath);
  JournalEntry third(uuid(1), first.createdAt, "v3",
                     {.audio = audio(5)}, {.updatedAt = Date{1'700'000'200}, .supersedes = std::vector{v2.filename()}});
  store.write(third, v2, std::nullopt);
  EXPECT_EQ(payloads(), before);
  EXPECT_EQ(fs::last_write_time(payloadPath), mtime);
  // A damaged payload of that digest is an error, never silently kept or overwritten.
  writeFile(payloadPath, "bplist00 damaged");
  JournalEntry fourth(uuid(1), first.createdAt, "v4",
                      {.audio = audio(5)}, {.updatedAt = Date{1'700'000'300}, .supersedes = std::vector{v2.filename()}});
  EXPECT_EQ(errorOf([&] { store.write(fourth); }), JournalEntryError::Case::checksumMismatch);
  EXPECT_EQ(readFile(payloadPath), "bplist00 damaged");
}

TEST_F(RevisionWriter, DamagedFileAtTheFinalNameIsAnErrorAndIsKept) {
  const JournalEntry e = entry(uuid(1), "content");
  const auto file = store.write(e);
  writeFile(store.url(file), "not the bytes the name promises");
  EXPECT_EQ(errorOf([&] { store.write(e); }), JournalEntryError::Case::checksumMismatch);
  EXPECT_EQ(readFile(store.url(file)), "not the bytes the name promises");
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(RevisionWriter, NoTemporaryFileIsLeftAfterAnyFailure) {
  const JournalEntry e = entry(uuid(1), "content", {.document = journalDocument()});
  struct Fault {
    const char* name;
    std::function<void(FaultyFileSystem&)> inject;
  };
  const std::vector<Fault> faults = {
      {"rename fails", [](FaultyFileSystem& f) { f.failRename = [](const fs::path&) { return true; }; }},
      {"write fails halfway", [](FaultyFileSystem& f) { f.failWrite = [](const fs::path&) { return true; }; }},
  };
  for (const Fault& fault : faults) {
    fault.inject(fileSystem);
    EXPECT_THROW(store.write(e), FileSystemError) << fault.name;
    fileSystem = FaultyFileSystem();
    EXPECT_TRUE(temporaryFiles().empty()) << fault.name;
    EXPECT_TRUE(store.loadArchive().files.empty()) << fault.name;
  }
  // A refused entry leaves nothing either.
  EXPECT_EQ(errorOf([&] { store.write(entry(uuid(1), "  ")); }), JournalEntryError::Case::invalidEntry);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(RevisionWriter, NewFoldersAreMadeDurableInTheirParents) {
  const auto count = [&](const fs::path& folder) {
    return std::count(fileSystem.syncs.begin(), fileSystem.syncs.end(), folder);
  };
  const fs::path journal = entries() / "journal";
  const fs::path own = journal / uuid(1).lowerString();
  // The first revision makes the store folder, "journal" and the entry's folder: each parent is
  // synced once, then the entry's folder once for the revision's name.
  const auto first = store.write(entry(uuid(1), "v1", {.document = journalDocument()}));
  EXPECT_EQ(count(vault.root()), 1);
  EXPECT_EQ(count(entries()), 1);
  EXPECT_EQ(count(journal), 1);
  EXPECT_EQ(count(own), 1);
  // A later revision in the same folder makes no folder.
  fileSystem.syncs.clear();
  store.write(entry(uuid(1), "v2", {.document = journalDocument()}));
  EXPECT_EQ(fileSystem.syncs, std::vector<fs::path>{own});
  // The shared payload folder is new once: the store folder is synced for it, and the payload's
  // atomic write syncs the payload folder.
  fileSystem.syncs.clear();
  store.write(entry(uuid(2), "photo", {.photo = jpeg()}));
  EXPECT_EQ(count(entries()), 2);  // for ".media", then for the revision's name
  EXPECT_EQ(count(entries() / ".media"), 1);

  // A failed sync fails the write: for a new entry's folder, and for the payload's atomic write.
  fileSystem.failSync = [&](const fs::path& path) { return path == journal; };
  EXPECT_EQ(failureOf([&] { store.write(entry(uuid(3), "x", {.document = journalDocument()})); }), "FileSystemError");
  fileSystem.failSync = [&](const fs::path& path) { return path == entries() / ".media"; };
  EXPECT_EQ(failureOf([&] { store.write(entry(uuid(4), "y", {.photo = jpeg(32)})); }), "FileSystemError");
  fileSystem.failSync = nullptr;
  EXPECT_EQ(store.loadArchive().files.size(), 3u);
}

TEST_F(RevisionWriter, PrepareCreatesExactlyTheFolderItCheckedInsideTheStore) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const std::string root = entries().string();
  const std::vector<Case> cases = {
      {root, true},
      {root + "/journal/abc", true},
      {root + "/journal/abc/", true},
      {root + "/journal/../pages", false},  // refused, not resolved
      {root + "/journal/./x", false},
      {root + "/../outside", false},
      {root + "-sibling/x", false},
      {dir.path().string(), false},
      {"/tmp/elsewhere", false},
  };
  for (const Case& c : cases) {
    const auto error = errorOf([&] { store.prepare(c.path); });
    if (c.accepted) {
      EXPECT_EQ(error, std::nullopt) << c.path;
      EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
    } else {
      EXPECT_EQ(error, JournalEntryError::Case::invalidFilename) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(entries() / "pages"));
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST_F(RevisionWriter, LinkOnTheWayRefusesEveryWriteThroughIt) {
  fs::create_directories(dir / "target");
  fs::create_directories(entries());
  fs::create_directory_symlink(dir / "target", entries() / "journal");
  EXPECT_EQ(errorOf([&] { store.write(entry(uuid(1), "x", {.document = journalDocument()})); }),
            JournalEntryError::Case::invalidFilename);
  EXPECT_TRUE(fs::is_empty(dir / "target"));
  // Entries in other folders are still written.
  EXPECT_EQ(errorOf([&] { store.write(entry(uuid(2), "x")); }), std::nullopt);
}

TEST_F(RevisionWriter, OversizedPlainFormIsRefusedEvenWhenTheSnapshotWouldFit) {
  // Nine extra photos of 6 MiB each: the snapshot is small, the plain JSON would exceed the cap.
  std::vector<std::string> extras(9, jpeg(6 * 1024 * 1024));
  JournalEntry big = entry(uuid(1), "big", {.photo = jpeg(6 * 1024 * 1024), .extraPhotos = extras});
  EXPECT_EQ(errorOf([&] { store.write(big); }), JournalEntryError::Case::tooLarge);
  EXPECT_TRUE(store.loadArchive().files.empty());
}

TEST_F(RevisionWriter, MediaMadeOfEmptyListsAreStoredInAFormThatReadsBack) {
  // A later revision may hold an empty attachment list, as a decoded revision does.
  const auto first = store.write(entry(uuid(1), "first"));
  JournalEntry later(uuid(1), Date{1'700'000'000}, "",
                     {}, {.updatedAt = Date{1'700'000'100}, .supersedes = std::vector{first.filename()}});
  later.attachments = std::vector<JournalAttachment>{};
  const auto file = store.write(later);
  EXPECT_EQ(store.read(file), later);
  EXPECT_EQ(store.currentFiles(store.loadArchive().files), std::vector{file});
}

}  // namespace
}  // namespace quorvane::testing
