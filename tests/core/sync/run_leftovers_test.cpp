// What a run clears from its state folder before it starts: only what killed runs left under the
// names runs give, only what is older than this process, and never through a link.
#include "core/sync/run_leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Chooses how a case's path is made on disk, and also how it is aged, since a link needs a
// different call from a file or folder.
enum class Kind { file, folder, link };

TEST(RunLeftovers, OnlyOldScratchOfRunNamesGoesAndLinksAreNeverFollowed) {
  testing::TempDir dir;
  const fs::path state = dir / "etat";
  const fs::path scratch = state / "scratch";
  fs::create_directories(scratch);
  fs::create_directories(dir / "ailleurs");
  testing::writeFile(dir / "ailleurs" / "garder", "x");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // A timestamp of 16 characters and a dash come before the identifier, so memo.substr(17) below
  // is "01JNB0Z8K3QW5E7R9T2Y4V0099" and the upload piece is named after that with "-3".
  const std::string memo = "20261217T000000Z-01JNB0Z8K3QW5E7R9T2Y4V0099";
  const struct {
    std::string label;
    fs::path path;
    Kind kind;
    bool aged, removed;
  } cases[] = {
      {"a download of the journal phase", scratch / "journal-entree", Kind::file, true, true},
      {"a bounded fetch's body", scratch / "fetched-body", Kind::file, true, true},
      {"a work folder of the transport", scratch / "quorvane-http-123-4-X", Kind::folder, true, true},
      {"a memo's audio fetched for checking", scratch / (memo + ".m4a"), Kind::file, true, true},
      {"a piece of a chunked upload", scratch / (memo.substr(17) + "-3"), Kind::file, true, true},
      {"a hidden temporary of a state write", state / ".quorvane-0123ABCD-0000-4000-8000-00000000ABCD.tmp",
       Kind::file, true, true},
      {"one made since this process started", scratch / "journal-neuf", Kind::file, false, false},
      {"a name runs never give", scratch / "notes.txt", Kind::file, true, false},
      {"the state itself", state / "sync.json", Kind::file, true, false},
      {"a link named like a download", scratch / "journal-lien", Kind::link, true, true},
  };
  for (const auto& c : cases) {
    switch (c.kind) {
      case Kind::file: testing::writeFile(c.path, "partiel"); break;
      case Kind::folder:
        fs::create_directories(c.path);
        testing::writeFile(c.path / "response", "corps");
        break;
      case Kind::link: fs::create_directory_symlink(dir / "ailleurs", c.path); break;
    }
    // Ageing comes after the contents are written, because creating "response" inside a folder
    // would refresh the folder's modification time. Links are left out here since last_write_time
    // follows them and would age "ailleurs" instead.
    if (c.aged && c.kind != Kind::link) fs::last_write_time(c.path, old);
    if (c.aged && c.kind == Kind::link) {
      // UTIME_OMIT leaves the access time alone, and 7200 seconds gives the link the same two
      // hours as the other aged cases. AT_SYMLINK_NOFOLLOW puts that time on the link itself.
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }

  FileSystem files;
  removeRunLeftovers(files, state);
  // symlink_status looks at the link rather than its target, so a link left dangling would still
  // count as present.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.label;
  EXPECT_EQ(testing::readFile(dir / "ailleurs" / "garder"), "x");
}

}  // namespace
}  // namespace quorvane
