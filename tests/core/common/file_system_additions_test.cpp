// The seam's folder sync, owner-only folders, bounded reads and modification dates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/common/file_system.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

TEST(FileSystemAdditions, PrivateFoldersAreCreatedOwnerOnlyAndExistingOnesKeepTheirMode) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  std::filesystem::create_directories(dir / "open");
  // Opened to everyone so that its mode differs from the owner-only mode of the new folders; a
  // call that reset existing folders would be noticed.
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  fs.createPrivateDirectories(dir / "open" / "a" / "b");
  for (const char* created : {"open/a", "open/a/b"}) {
    // The mask leaves the nine permission bits, so a set-group-ID bit inherited from the parent
    // does not disturb the comparison.
    EXPECT_EQ(std::filesystem::status(dir / created).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << created;
  }
  EXPECT_EQ(std::filesystem::status(dir / "open").permissions() & std::filesystem::perms::all, std::filesystem::perms::all);
  fs.createPrivateDirectories(dir / "open" / "a" / "b");  // an existing folder is fine
  testing::writeFile(dir / "file", "x");
  // A plain file stands where a folder is needed, so the path cannot be completed.
  EXPECT_THROW(fs.createPrivateDirectories(dir / "file" / "sub"), FileSystemError);
}

TEST(FileSystemAdditions, PrefixReadsAtMostWhatIsAskedAndDatesAreReported) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  testing::writeFile(dir / "f", "bplist00 and more");
  EXPECT_EQ(fs.readFilePrefix(dir / "f", 8), "bplist00");
  // A limit beyond the end of the file is no error; the whole content comes back.
  EXPECT_EQ(fs.readFilePrefix(dir / "f", 100), "bplist00 and more");
  EXPECT_THROW(fs.readFilePrefix(dir / "missing", 8), FileSystemError);
  EXPECT_TRUE(fs.attributes(dir / "f").modificationDate.has_value());
  EXPECT_NO_THROW(fs.syncDirectory(dir.path()));
  // A missing folder must be reported, since a caller would otherwise take its rename as durable.
  EXPECT_THROW(fs.syncDirectory(dir / "missing"), FileSystemError);
}

TEST(FileSystemAdditions, RequestedFilesFollowLinksButKeepEveryOtherGuard) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  testing::writeFile(dir / "photo.jpg", "jpeg");
  std::filesystem::create_symlink(dir / "photo.jpg", dir / "link.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "link-to-pipe");
  // Returns 0 when the read succeeds, else the errno carried by the error.
  const auto codeOf = [&](const char* name, int64_t limit) {
    try {
      fs.readRequestedFile(dir / name, limit);
      return 0;
    } catch (const FileSystemError& e) {
      return e.code();
    }
  };
  // The limit is inclusive and applies to the file behind the link: 4 bytes pass with a limit of 4
  // and fail with 3.
  EXPECT_EQ(fs.readRequestedFile(dir / "link.jpg", 4), "jpeg");
  EXPECT_EQ(codeOf("link.jpg", 3), EFBIG);
  EXPECT_EQ(codeOf("pipe", 100), EINVAL);  // never waits for a writer
  // Following the link does not skip the check of the kind: what it leads to is still a FIFO.
  EXPECT_EQ(codeOf("link-to-pipe", 100), EINVAL);
  EXPECT_EQ(codeOf("missing", 100), ENOENT);
}

TEST(FileSystemAdditions, DevicesAndStaleTemporaries) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  std::filesystem::create_directories(dir / "sub");
  // Both lie on one file system because the subfolder was just made inside the other.
  EXPECT_EQ(fs.device(dir / "sub"), fs.device(dir.path()));
  EXPECT_THROW(fs.device(dir / "missing"), FileSystemError);

  // Staleness needs both a fitting name and enough age. The fitting names start with a dot, hold a
  // full UUID and end in .tmp or .pending. The near misses lack the UUID or the dot, add a suffix,
  // change the ending, or have 11 or 13 digits in the last group.
  struct Case {
    const char* name;
    bool old;
    bool stale;
  } cases[] = {
      {".note.md.0123abcd-0000-4000-8000-00000000abcd.tmp", true, true},
      {".0123ABCD-0000-4000-8000-00000000ABCD.pending", true, true},
      {".note.md.0123abcd-0000-4000-8000-00000000abce.tmp", false, false},  // written by this process
      {".note.md.tmp", true, false},
      {"note.md.0123abcd-0000-4000-8000-00000000abcd.tmp", true, false},
      {".0123ABCD-0000-4000-8000-00000000ABCD.pending.bak", true, false},
      {".quorvane-0123abcd-0000-4000-8000-00000000abcd.tmp", true, true},
      {".quorvane-0123abcd-0000-4000-8000-00000000abcf.tmp", false, false},  // written by this process
      {".quorvane-0123abcd-0000-4000-8000-00000000abc.tmp", true, false},
      {".quorvane-0123abcd-0000-4000-8000-00000000abcdx.tmp", true, false},
      {".quorvane-0123abcd-0000-4000-8000-00000000abcd.part", true, false},
  };
  for (const Case& c : cases) {
    testing::writeFile(dir / c.name, "x");
    // An hour back is old enough to count as left over; the other rows keep the time at which they
    // were just written.
    if (c.old) std::filesystem::last_write_time(dir / c.name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(fs.isStaleTemporary(dir / c.name), c.stale) << c.name;
  }
}

TEST(FileSystemAdditions, NamesOfEveryLengthAreWrittenThroughShortTemporaries) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  testing::writeFile(dir / "source", "copied");
  // 255 bytes is the usual longest file name. A temporary of the form .name.UUID.tmp would add 42
  // characters, so a name of 213 would still fit and one of 214 would not. The lengths therefore
  // lie on both sides of that point and at the very end.
  for (const size_t length : {1u, 200u, 214u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::filesystem::path temporary = temporarySibling(dir / name);
    // The temporary has to share the destination's folder: a rename is atomic only within one file
    // system.
    EXPECT_EQ(temporary.parent_path(), dir.path());
    // 10 characters for the prefix, 36 for the UUID and 4 for the ending, whatever the length of
    // the destination's name.
    EXPECT_EQ(temporary.filename().string().size(), 50u);
    // The name of every atomic write, whatever its length, is a temporary of this system.
    EXPECT_TRUE(temporary.filename().string().starts_with(".quorvane-"));

    fs.writeAtomically(dir / name, "written");
    EXPECT_EQ(testing::readFile(dir / name), "written");
    fs.copyFileReplacing(dir / "source", dir / name);
    EXPECT_EQ(testing::readFile(dir / name), "copied");
    // Cleared each round, so the count below sees only the source and any temporary left behind.
    std::filesystem::remove(dir / name);
  }
  size_t items = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++items;
  EXPECT_EQ(items, 1u);
}

TEST(FileSystemAdditions, CopyReplacingIsOwnerOnlyAndLeavesNoTemporary) {
  TempDir dir;
  FileSystem& fs = localFileSystem();
  testing::writeFile(dir / "from", "new");
  // Readable by everyone on purpose: the copy must not take over the mode of its source.
  std::filesystem::permissions(dir / "from", std::filesystem::perms(0644));
  testing::writeFile(dir / "to", "old");
  fs.copyFileReplacing(dir / "from", dir / "to");
  EXPECT_EQ(testing::readFile(dir / "to"), "new");
  // The full mode is compared, so it must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(dir / "to").permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  size_t items = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++items;
  // Just "from" and "to"; a third item would be a leftover temporary.
  EXPECT_EQ(items, 2u);
}

}  // namespace
}  // namespace quorvane
