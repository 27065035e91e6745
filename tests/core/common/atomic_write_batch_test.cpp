// Batches of atomic writes: one sync for the lot, each folder synced once, a destination the
// caller no longer wants left alone, and nothing half-done after a failure.
#include "core/common/atomic_write_batch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Records the syncs and fails the rename onto one destination.
class RecordingFileSystem : public FileSystem {
 public:
  std::vector<std::vector<fs::path>> fileSyncs;
  std::vector<fs::path> folderSyncs;
  std::vector<fs::path> renamed;
  fs::path failingDestination;

  void syncFiles(const std::vector<std::string_view>& files) override {
    fileSyncs.emplace_back(files.begin(), files.end());
    FileSystem::syncFiles(files);
  }
  void syncDirectory(const fs::path& path) override {
    folderSyncs.push_back(path);
    FileSystem::syncDirectory(path);
  }
  void rename(const fs::path& from, const fs::path& to) override {
    if (to == failingDestination) throw FileSystemError("rename", to, EIO);
    // Nothing may be renamed before every temporary was synced.
    if (fileSyncs.empty()) throw FileSystemError("rename before sync", to, EINVAL);
    renamed.push_back(to);
    FileSystem::rename(from, to);
  }
};

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& item : fs::directory_iterator(folder)) out.insert(item.path().filename().string());
  return out;
}

TEST(AtomicWriteBatch, OneSyncForAllFilesEachFolderOnceAndUnwantedDestinationsKept) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  writeFile(dir / "a/kept.md", "user");
  writeFile(dir / "a/old.md", "old");
  RecordingFileSystem files;
  {
    AtomicWriteBatch batch(files);
    for (const char* name : {"a/1.md", "a/2.md", "a/old.md", "a/kept.md", "b/3.md"}) batch.add(dir / name, name);
    EXPECT_EQ(readFile(dir / "a/old.md"), "old") << "nothing is replaced before the commit";
    const std::vector<fs::path> skipped = batch.commit([&](const fs::path& path) { return path != dir / "a/kept.md"; });
    EXPECT_EQ(skipped, std::vector<fs::path>{dir / "a/kept.md"});
  }
  ASSERT_EQ(files.fileSyncs.size(), 1u);
  EXPECT_EQ(files.fileSyncs[0].size(), 5u);
  EXPECT_EQ(std::set<fs::path>(files.folderSyncs.begin(), files.folderSyncs.end()),
            (std::set<fs::path>{dir / "a", dir / "b"}));
  EXPECT_EQ(files.folderSyncs.size(), 2u);
  EXPECT_EQ(readFile(dir / "a/1.md"), "a/1.md");
  EXPECT_EQ(readFile(dir / "a/old.md"), "a/old.md");
  EXPECT_EQ(readFile(dir / "a/kept.md"), "user");
  EXPECT_EQ(namesIn(dir / "a"), (std::set<std::string>{"1.md", "2.md", "kept.md", "old.md"}));
  EXPECT_EQ(namesIn(dir / "b"), (std::set<std::string>{"3.md"}));
}

TEST(AtomicWriteBatch, AFailureOrAnAbandonedBatchLeavesNoTemporaryAndNoPartialFile) {
  TempDir dir;
  writeFile(dir / "x.md", "old");
  RecordingFileSystem files;
  files.failingDestination = dir / "x.md";
  {
    AtomicWriteBatch batch(files);
    batch.add(dir / "x.md", "new x");
    batch.add(dir / "y.md", "new y");
    EXPECT_THROW(batch.commit(), FileSystemError);
  }
  EXPECT_EQ(readFile(dir / "x.md"), "old");
  // The one renamed before the failure is whole; nothing else is there.
  for (const std::string& name : namesIn(dir.path())) {
    EXPECT_TRUE(name == "x.md" || (name == "y.md" && readFile(dir / name) == "new y")) << name;
  }
  {
    AtomicWriteBatch batch(files);
    batch.add(dir / "z.md", "z");
  }
  EXPECT_FALSE(fs::exists(dir / "z.md"));
  for (const std::string& name : namesIn(dir.path())) EXPECT_NE(name.front(), '.') << name;
  // A temporary whose folder is missing fails without leaving anything.
  EXPECT_THROW(files.writeTemporary(dir / "missing/w.md", "w"), FileSystemError);
}

}  // namespace
}  // namespace quorvane
