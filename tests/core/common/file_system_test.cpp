#include "core/common/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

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
  EXPECT_EQ(fs.listDirectory(dir.path()).size(), 1u);
}

TEST(FileSystem, AtomicWriteFailsWhenItsFolderCannotBeSynced) {
  // The folder's sync is what makes the rename survive a power loss.
  class FailingSync : public FileSystem {
   public:
    std::vector<std::filesystem::path> synced;
    void syncDirectory(const std::filesystem::path& path) override {
      synced.push_back(path);
      throw FileSystemError("fsync", path, EIO);
    }
  };
  TempDir dir;
  FailingSync fs;
  try {
    fs.writeAtomically(dir / "a.json", "one");
    ADD_FAILURE() << "a write whose folder was not synced reported success";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.code(), EIO);
  }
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
  EXPECT_EQ(fs.readFile(dir / "new"), "x");

  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_THROW(fs.createNewFile(dir / "link", "y"), FileSystemError);
  EXPECT_FALSE(fs.exists(dir / "target"));
  EXPECT_EQ(fs.kind(dir / "link"), FileKind::symlink);
}

TEST(FileSystem, RenameNoReplaceKeepsTheDestination) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.createNewFile(dir / "a", "a");
  fs.createNewFile(dir / "b", "b");
  EXPECT_THROW(fs.renameNoReplace(dir / "a", dir / "b"), FileSystemError);
  EXPECT_EQ(fs.readFile(dir / "b"), "b");
  fs.renameNoReplace(dir / "a", dir / "c");
  EXPECT_FALSE(fs.exists(dir / "a"));
  EXPECT_EQ(fs.readFile(dir / "c"), "a");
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
  EXPECT_THROW(localFileSystem().listDirectory(dir / "missing"), FileSystemError);
}

TEST(FileSystem, PlainPathComponents) {
  for (const char* good : {"a", "memo.json", "é t é", "...", ".hidden", "a b"}) {
    EXPECT_TRUE(isPlainPathComponent(good)) << good;
  }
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
  EXPECT_EQ(fs.readRegularFile(dir / "note.md", 5), "texte");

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
  EXPECT_EQ(codeOf(dir / "link.md", 100), ELOOP);
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(codeOf(dir / "pipe.md", 100), EINVAL);  // never waits for a writer
  EXPECT_EQ(codeOf(dir.path(), 100), EINVAL);
  EXPECT_EQ(codeOf(dir / "missing.md", 100), ENOENT);
}

}  // namespace
}  // namespace quorvane
