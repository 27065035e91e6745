/*
 * Turns a vault argument into an absolute path, expanding "~" from HOME and dropping repeated
 * slashes, "." and trailing slashes. Parent references are the part that depends on the disk,
 * because ".." after a symbolic link leads to the parent of its target.
 */
#include "bridge/vault_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

TEST(VaultPath, NormalisesWithoutTouchingTheDisk) {
  const testing::ScopedEnv home("HOME", "/home/u");
  struct Case {
    const char* argument;
    const char* path;
  } cases[] = {
      {"/a//b///c/", "/a/b/c"}, {"/a/./b/.", "/a/b"}, {"~", "/home/u"}, {"~/Coffre/", "/home/u/Coffre"},
      {"/", "/"},               {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedVaultPath(c.argument), c.path) << c.argument;
}

TEST(VaultPath, RelativePathsStartAtTheWorkingFolder) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(normalizedVaultPath("x/y"), cwd / "x/y");
}

TEST(VaultPath, ParentReferencesFollowSymbolicLinks) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "real/inner");
  std::filesystem::create_directory_symlink(dir / "real/inner", dir / "link");
  // The temporary folder may itself be reached through a link, so expectations start from its
  // resolved path.
  const auto base = std::filesystem::canonical(dir.path());
  // link/.. is the parent of the link's target, not the folder holding the link.
  EXPECT_EQ(normalizedVaultPath((dir / "link/../vault").string()), base / "real/vault");
  // A folder that does not exist has no link to follow, so "missing/.." simply cancels out.
  EXPECT_EQ(normalizedVaultPath((dir / "missing/../other/./v").string()), base / "other/v");
  EXPECT_EQ(normalizedVaultPath("/../.."), "/");
}

}  // namespace
}  // namespace quorvane
