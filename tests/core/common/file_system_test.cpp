/*
 * Pins down what the file system layer promises its callers, using real files in temporary
 * folders. Writes replace whole files or fail, new files and guarded renames keep what is there,
 * and reads and listings turn away links and special files where they say so. Subclasses that
 * override the sync methods show when a write syncs and what a failed sync does. Most failures are
 * checked by errno, because callers tell the causes apart by it.
 */
#include "core/common/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

TEST(FileSystem, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.writeAtomically(dir / "a.json", "one");
  fs.writeAtomically(dir / "a.json", "two");
  EXPECT_EQ(fs.readFile(dir / "a.json"), "two");
  // The listing holds the destination alone, so neither write left its temporary.
  EXPECT_EQ(fs.listDirectory(dir.path()).size(), 1u);
}

TEST(FileSystem, AtomicWriteWithoutSyncReplacesAFileOrALinkAndSyncsNothing) {
  class CountingSync : public FileSystem {
   public:
    int syncs = 0;
    // The overrides count without calling the base class, so a sync requested through them shows
    // up as a number and does nothing else.
    void syncDirectory(const std::filesystem::path&) override { ++syncs; }
    void syncFiles(const std::vector<std::string_view>&) override { ++syncs; }
    void syncFileSystem(const std::filesystem::path&) override { ++syncs; }
  };
  TempDir dir;
  CountingSync fs;
  fs.writeAtomicallyWithoutSync(dir / "a.cache", "one");
  fs.writeAtomicallyWithoutSync(dir / "a.cache", "two");
  EXPECT_EQ(fs.readFile(dir / "a.cache"), "two");
  // A link at the name is replaced, never written through.
  fs.writeAtomically(dir / "target", "kept");
  // The cached write must replace this link itself. Writing through it would change "target",
  // which is read back below.
  std::filesystem::create_symlink(dir / "target", dir / "b.cache");
  fs.writeAtomicallyWithoutSync(dir / "b.cache", "new");
  EXPECT_EQ(fs.kind(dir / "b.cache"), FileKind::regular);
  EXPECT_EQ(fs.readFile(dir / "target"), "kept");
  // a.cache, target and b.cache, with no temporary beside them.
  EXPECT_EQ(fs.listDirectory(dir.path()).size(), 3u);
  EXPECT_EQ(fs.syncs, 1);  // the one atomic write among them
}

TEST(FileSystem, AtomicWriteFailsWhenItsFolderCannotBeSynced) {
  // The folder's sync is what makes the rename survive a power loss.
  class FailingSync : public FileSystem {
   public:
    std::vector<std::filesystem::path> synced;
    // Fails at the last step of an atomic write, when the bytes are already written, to show that
    // the error reaches the caller.
    void syncDirectory(const std::filesystem::path& path) override {
      synced.push_back(path);
      throw FileSystemError("fsync", path, EIO);
    }
  };
  TempDir dir;
  FailingSync fs;
  try {
    fs.writeAtomically(dir / "a.json", "one");
    // Does not leave the test, unlike FAIL, so the check of the synced folders still runs.
    ADD_FAILURE() << "a write whose folder was not synced reported success";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.code(), EIO);
  }
  // One attempt, on the parent folder. Whether a.json exists after the failure is left open here,
  // so a caller cannot conclude that nothing was written.
  EXPECT_EQ(fs.synced, std::vector<std::filesystem::path>{dir.path()});
}

TEST(FileSystem, NewFilesNeverReplaceAnythingNorFollowLinks) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.createNewFile(dir / "new", "x");
  EXPECT_EQ(fs.readFile(dir / "new"), "x");
  try {
    fs.createNewFile(dir / "new", "y");
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isAlreadyExisting());
  }
  // The refused call must not have truncated the file before noticing it.
  EXPECT_EQ(fs.readFile(dir / "new"), "x");

  std::filesystem::create_symlink(dir / "target", dir / "link");
  // The link dangles, so a create that followed it would find no file and make one at "target".
  EXPECT_THROW(fs.createNewFile(dir / "link", "y"), FileSystemError);
  EXPECT_FALSE(fs.exists(dir / "target"));
  EXPECT_EQ(fs.kind(dir / "link"), FileKind::symlink);
}

TEST(FileSystem, RenameNoReplaceKeepsTheDestination) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.createNewFile(dir / "a", "a");
  fs.createNewFile(dir / "b", "b");
  // The source has to survive the refusal as well: the next rename moves the same file.
  EXPECT_THROW(fs.renameNoReplace(dir / "a", dir / "b"), FileSystemError);
  EXPECT_EQ(fs.readFile(dir / "b"), "b");
  fs.renameNoReplace(dir / "a", dir / "c");
  EXPECT_FALSE(fs.exists(dir / "a"));
  EXPECT_EQ(fs.readFile(dir / "c"), "a");
}

TEST(FileSystem, SyncedFilesMayBeFoldersAndAreNeverReachedThroughALink) {
  // Few files are synced each, by name; more by the file system they lie on. Either way the
  // bytes stay as written, and a folder among them is taken as one.
  TempDir dir;
  FileSystem& fs = localFileSystem();
  // The counts are one item, the largest number still synced one by one, and one more, which takes
  // the other route.
  for (const size_t count : {size_t{1}, FileSystem::filesSyncedEach, FileSystem::filesSyncedEach + 1}) {
    SCOPED_TRACE(count);
    const std::filesystem::path root = dir / std::to_string(count);
    for (const char* folder : {"0", "1", "2"}) fs.createDirectories(root / folder);
    // The folder is the first item and counts towards the total, so a count of 1 syncs the folder
    // alone.
    std::vector<std::filesystem::path> files{root / "0"};
    for (size_t i = 1; i < count; ++i) {
      // Several temporaries share a destination, since i = 1 and i = 4 both ask for 1/f. Each must
      // get its own name, or a later one would overwrite the bytes checked below.
      files.push_back(fs.writeTemporary(root / std::to_string(i % 3) / "f", std::to_string(i)));
    }
    EXPECT_NO_THROW(fs.syncFiles(files));
    // Starts at 1 because index 0 is the folder.
    for (size_t i = 1; i < count; ++i) EXPECT_EQ(fs.readFile(files[i]), std::to_string(i));
  }
  fs.createNewFile(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"missing", ENOENT}, {"link", ELOOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The good file comes first, so the error has to name the item that failed and not simply
      // the first of the list.
      fs.syncFiles(std::vector<std::filesystem::path>{dir / "target", dir / c.name});
      ADD_FAILURE() << "synced";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.code(), c.code);
      // The link's own path is reported, not the path it leads to.
      EXPECT_EQ(error.path(), dir / c.name);
    }
  }
}

TEST(FileSystem, ErrorsCarryTheCauseAndThePath) {
  TempDir dir;
  try {
    localFileSystem().readFile(dir / "missing");
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound());
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  // A missing folder is an error and must not look like an empty one.
  EXPECT_THROW(localFileSystem().listDirectory(dir / "missing"), FileSystemError);
}

TEST(FileSystem, PlainPathComponents) {
  // Three dots are an ordinary name; only "." and ".." have a special meaning.
  for (const char* good : {"a", "memo.json", "é t é", "...", ".hidden", "a b"}) {
    EXPECT_TRUE(isPlainPathComponent(good)) << good;
  }
  // The backslash is refused along with the slash, and so are control characters up to U+0085,
  // written here as two UTF-8 bytes. The name with a zero byte states its length, or it would
  // shrink to the harmless "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", "a\\b", std::string("a\0b", 3), "a\nb", "\x7f", "a\xc2\x85"}) {
    EXPECT_FALSE(isPlainPathComponent(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(FileSystem, RegularFileReadsRefuseLinksSpecialFilesAndOversizedFiles) {
  testing::TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.createNewFile(dir / "note.md", "texte");
  // The limit is inclusive: 5 bytes pass with a limit of 5 and, below, fail with 4.
  EXPECT_EQ(fs.readRegularFile(dir / "note.md", 5), "texte");

  // Returns 0 for a successful read, so a guard that let a file through would show as 0 against
  // the expected errno.
  const auto codeOf = [&](const std::filesystem::path& path, int64_t limit) {
    try {
      fs.readRegularFile(path, limit);
      return 0;
    } catch (const FileSystemError& e) {
      return e.code();
    }
  };
  EXPECT_EQ(codeOf(dir / "note.md", 4), EFBIG);
  std::filesystem::create_symlink(dir / "note.md", dir / "link.md");
  // Unlike readRequestedFile, this read refuses a link even when it leads to a plain file within
  // the limit.
  EXPECT_EQ(codeOf(dir / "link.md", 100), ELOOP);
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(codeOf(dir / "pipe.md", 100), EINVAL);  // never waits for a writer
  // A folder can be opened for reading on POSIX systems, so its kind has to be checked separately.
  EXPECT_EQ(codeOf(dir.path(), 100), EINVAL);
  EXPECT_EQ(codeOf(dir / "missing.md", 100), ENOENT);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(FileSystem, StampedListingStampsPlainFilesOnlyAndRefusesALinkedFolder) {
  testing::TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directories(folder / "inside");
  testing::writeFile(folder / "plain", "bytes");
  fs::create_symlink(folder / "plain", folder / "link");
  // Stands for the special files, which are listed as "other" and carry no stamp.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Names long enough that the listing takes several reads of the folder.
  std::set<std::string> many;
  // 400 names of 121 to 123 characters come to about 48 KB of names alone.
  for (int i = 0; i < 400; ++i) many.insert(std::string(120, 'n') + std::to_string(i));
  for (const std::string& name : many) testing::writeFile(folder / name, "");

  FileSystem& files = localFileSystem();
  const std::vector<DirectoryEntry> plain = files.listDirectory(folder);
  const std::vector<DirectoryEntry> stamped = files.listDirectoryStamped(folder);
  // The 400 long names plus inside, plain, link and fifo.
  ASSERT_EQ(plain.size(), 404u);
  ASSERT_EQ(stamped.size(), plain.size());
  std::set<std::string> listed;
  for (size_t index = 0; index < stamped.size(); ++index) {
    const DirectoryEntry& item = stamped[index];
    SCOPED_TRACE(item.name);
    // Comparing by index also requires both listings to use the same order.
    EXPECT_EQ(item.name, plain[index].name);
    EXPECT_EQ(item.kind, plain[index].kind);
    EXPECT_FALSE(plain[index].stamp);
    // The stamp is the one the file's own lstat gives; nothing for a link, a folder or a FIFO.
    EXPECT_EQ(item.stamp, files.stamp(folder / item.name));
    EXPECT_EQ(item.stamp.has_value(), item.kind == FileKind::regular);
    if (many.count(item.name)) listed.insert(item.name);
  }
  // Together with the total of 404 this shows that no name was lost or listed twice between two
  // reads of the folder.
  EXPECT_EQ(listed, many);
  const auto kindOf = [&](const std::string& name) {
    for (const DirectoryEntry& item : stamped) {
      if (item.name == name) return item.kind;
    }
    // A missing name gives a kind that none of the checks below expects.
    return FileKind::none;
  };
  EXPECT_EQ(kindOf("link"), FileKind::symlink);
  EXPECT_EQ(kindOf("inside"), FileKind::directory);
  EXPECT_EQ(kindOf("fifo"), FileKind::other);

  // A folder reached through a link: listed as before, but never walked into when stamped.
  fs::create_directory_symlink(folder / "inside", dir / "linked");
  // The folder behind the link is empty, so an empty result here means the link was followed, not
  // that the listing failed.
  EXPECT_TRUE(files.listDirectory(dir / "linked").empty());
  EXPECT_THROW(files.listDirectoryStamped(dir / "linked"), FileSystemError);
  // The second path exists but is a plain file, which is no more listable than a missing folder.
  for (const fs::path& missing : {dir / "missing", folder / "plain"}) {
    EXPECT_THROW(files.listDirectory(missing), FileSystemError) << missing;
    EXPECT_THROW(files.listDirectoryStamped(missing), FileSystemError) << missing;
  }
}

}  // namespace
}  // namespace quorvane
