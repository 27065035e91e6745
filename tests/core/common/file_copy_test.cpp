/*
 * Runs the copy and folder-creation calls of the local file system against real files, links,
 * folders and a FIFO. Both calls must make something new and owner-only, or fail with a precise
 * errno and leave what was there untouched. Failures are compared through errorOf, which turns a
 * thrown error into its code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/common/file_system.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Gives 0 when the action succeeds. An exception of another type passes through and fails the
// test.
int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileSystemError& error) {
    return error.code();
  }
  return 0;
}

TEST(FileSystemCopy, CopiesEveryByteIntoANewOwnerOnlyFile) {
  TempDir dir;
  std::string bytes;
  // Just over 3 MiB, with a pattern that repeats every 251 bytes. As 251 divides no power of two,
  // a block lost or written twice at a usual buffer size shifts the pattern and shows up.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>(i * 31 % 251);
  writeFile(dir / "source", bytes);
  localFileSystem().copyFileNew(dir / "source", dir / "copy");
  EXPECT_EQ(readFile(dir / "copy"), bytes);
  struct stat st;
  ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
  // Only the group and other bits are tested; the owner's bits are left open here.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  writeFile(dir / "empty", "");
  localFileSystem().copyFileNew(dir / "empty", dir / "empty copy");
  EXPECT_EQ(readFile(dir / "empty copy"), "");
}

TEST(FileSystemCopy, NeverReplacesNorFollowsAndLeavesNothingOnFailure) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  writeFile(dir / "source", "new");
  writeFile(dir / "existing", "old");
  // Its target does not exist, so an open that followed the link would create "elsewhere", which
  // is checked for below.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
  std::filesystem::create_symlink(dir / "source", dir / "source link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* label;
    const char* from;
    const char* to;
    int code;
  } cases[] = {
      {"existing target", "source", "existing", EEXIST},
      {"link at the target", "source", "dangling", EEXIST},
      {"missing source", "missing", "out1", ENOENT},
      {"source is a link", "source link", "out2", ELOOP},
      {"source is a folder", "folder", "out3", EINVAL},
      {"source is a FIFO, which must not block", "fifo", "out4", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { fs.copyFileNew(dir / c.from, dir / c.to); }), c.code) << c.label;
  }
  EXPECT_EQ(readFile(dir / "existing"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  // The refused copies must not leave an empty or partial target behind.
  for (const char* name : {"out1", "out2", "out3", "out4"}) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

TEST(FileSystemCopy, CreateDirectoryMakesOneNewOwnerOnlyFolder) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  fs.createDirectory(dir / "new");
  struct stat st;
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::create_symlink(dir / "new", dir / "link");
  EXPECT_EQ(errorOf([&] { fs.createDirectory(dir / "new"); }), EEXIST);
  // A link to a folder counts as something already there, although it leads to a directory.
  EXPECT_EQ(errorOf([&] { fs.createDirectory(dir / "link"); }), EEXIST);
  // One level only: a missing parent is an error and is not created on the way.
  EXPECT_EQ(errorOf([&] { fs.createDirectory(dir / "missing" / "child"); }), ENOENT);
}

}  // namespace
}  // namespace quorvane
