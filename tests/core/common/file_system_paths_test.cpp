/*
 * Checks how paths are led through symbolic links, both when resolving a path whose end may not
 * exist yet and when reading attributes. Each test builds its own small tree, and errors are
 * expected for a link loop and for a missing file.
 */
#include <gtest/gtest.h>

#include "core/common/file_system.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;

TEST(FileSystemResolvedPath, FollowsLinksAlsoWhenTheyDangle) {
  testing::TempDir dir;
  // The temporary folder may itself lie behind a link. Without its canonical form the expected
  // paths below would not match the resolved ones.
  const stdfs::path base = stdfs::canonical(dir.path());
  stdfs::create_directories(base / "real" / "sub");
  stdfs::create_directory_symlink(base / "real", base / "link");
  // A relative target counts from the folder that holds the link, not from the working directory.
  stdfs::create_directory_symlink("real/sub", base / "relative");
  stdfs::create_directory_symlink(base / "missing" / "deeper", base / "dangling");
  stdfs::create_directory_symlink(base / "loop2", base / "loop1");
  stdfs::create_directory_symlink(base / "loop1", base / "loop2");
  FileSystem& fs = localFileSystem();
  // Links are followed before ".." is applied: relative/../y goes to real/sub, then up to real,
  // giving real/y. Shortening the text first would give y directly under the base.
  const std::pair<stdfs::path, stdfs::path> cases[] = {
      {base / "link" / "sub" / "x", base / "real" / "sub" / "x"},
      {base / "relative" / ".." / "y", base / "real" / "y"},
      {base / "dangling" / "z", base / "missing" / "deeper" / "z"},
      {base / "real" / "." / "sub" / ".." / ".." / "w", base / "w"},
      {base / "not-yet" / "a" / ".." / "b", base / "not-yet" / "b"},
  };
  for (const auto& [path, resolved] : cases) EXPECT_EQ(fs.resolvedPath(path), resolved) << path;
  EXPECT_THROW(fs.resolvedPath(base / "loop1" / "x"), FileSystemError);
}

TEST(FileSystemAttributes, SizeOfWhatThePathLeadsTo) {
  testing::TempDir dir;
  testing::writeFile(dir / "f", "12345");
  stdfs::create_symlink(dir / "f", dir / "l");
  FileSystem& fs = localFileSystem();
  // The 5 bytes of the file, not the length of the link's own target text.
  EXPECT_EQ(fs.attributes(dir / "l").size, 5);
  EXPECT_EQ(fs.attributes(dir / "f").kind, FileKind::regular);
  EXPECT_THROW(fs.attributes(dir / "missing"), FileSystemError);
}

}  // namespace
}  // namespace quorvane
