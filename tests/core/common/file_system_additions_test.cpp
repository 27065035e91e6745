// The seam's folder sync, owner-only folders, bounded reads and modification dates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/file_system.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

TEST(FileSystemAdditions, PrivateFoldersAreCreatedOwnerOnlyAndExistingOnesKeepTheirMode) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  std::filesystem::create_directories(dir / "open");
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  fs.createPrivateDirectories(dir / "open" / "a" / "b");
  for (const char* created : {"open/a", "open/a/b"}) {
    EXPECT_EQ(std::filesystem::status(dir / created).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << created;
  }
  EXPECT_EQ(std::filesystem::status(dir / "open").permissions() & std::filesystem::perms::all, std::filesystem::perms::all);
  fs.createPrivateDirectories(dir / "open" / "a" / "b");  // an existing folder is fine
  testing::writeFile(dir / "file", "x");
  EXPECT_THROW(fs.createPrivateDirectories(dir / "file" / "sub"), FileSystemError);
}

TEST(FileSystemAdditions, PrefixReadsAtMostWhatIsAskedAndDatesAreReported) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  testing::writeFile(dir / "f", "bplist00 and more");
  EXPECT_EQ(fs.readFilePrefix(dir / "f", 8), "bplist00");
  EXPECT_EQ(fs.readFilePrefix(dir / "f", 100), "bplist00 and more");
  EXPECT_THROW(fs.readFilePrefix(dir / "missing", 8), FileSystemError);
  EXPECT_TRUE(fs.attributes(dir / "f").modificationDate.has_value());
  EXPECT_NO_THROW(fs.syncDirectory(dir.path()));
  EXPECT_THROW(fs.syncDirectory(dir / "missing"), FileSystemError);
}

}  // namespace
}  // namespace quorvane
