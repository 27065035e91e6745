// The memo paths the Markdown refresh takes from the listing's memo rows: the same map the memo
// scan gives, whether the read cache is empty, full, or holds rows of files changed behind its
// back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <utility>
#include <vector>

#include "bridge/linux_checksum.h"
#include "bridge/listing_cache.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/openjournal/open_journal_files.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class CachedMemoPaths : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_ / "Coffre"; }
  VaultLayout layout() const { return VaultLayout(vault()); }

  // A memo's metadata file and its audio in the month folder of `date`, or of `folderDate`.
  fs::path memo(const std::string& id, double date, std::optional<double> folderDate = std::nullopt) {
    MemoMetadata metadata;
    metadata.id = *MemoID::fromRawValue(id);
    metadata.createdAt = Date{date};
    metadata.durationMs = 1000;
    metadata.audio = {id + ".m4a", "aac-lc", 48000, 1, 96000, 5, std::string(64, 'a')};
    metadata.title = "Mémo";
    metadata.origin = {"test", "1.0"};
    metadata.updatedAt = FieldTimestamps::all(Date{date});
    const fs::path folder = layout().monthDirectory(Date{folderDate.value_or(date)});
    writeFile(folder / metadata.audio.file, "audio");
    const fs::path path = folder / (id + ".json");
    writeFile(path, MemoMetadataCoder::encode(metadata));
    return path;
  }

  // What the scan gives, and what the cached walk gives through a cache made now and saved, then
  // through the saved cache; every stamp counts as old enough to keep.
  void expectSameAsTheScan(const char* stage) {
    SCOPED_TRACE(stage);
    const JournalEntryStore store(layout(), checksum_);
    const std::map<MemoID, std::string> scanned = OpenJournalFiles(store, localFileSystem()).openMemoPaths();
    const FileSystemMemoStore memos(layout());
    const Date later{Date::now().secondsSince1970 + 60};
    for (const char* pass : {"cache as found", "cache as the first pass left it"}) {
      SCOPED_TRACE(pass);
      ReadCache cache(layout(), checksum_, localFileSystem(), later);
      EXPECT_EQ(cachedMemoPaths(memos, cache), scanned);
      cache.save();
    }
  }

  TempDir dir_;
  LinuxChecksum checksum_;
};

TEST_F(CachedMemoPaths, GiveWhatTheMemoScanGives) {
  fs::create_directories(layout().settingsDirectory());
  const fs::path first = memo("01JP9E0Y3W0123456789ABCDEF", 1.74e9);
  memo("01JP9E0Y3W0123456789ABCDEG", 1.70e9);
  expectSameAsTheScan("two memos");

  const struct {
    const char* change;
    std::function<void()> make;
  } cases[] = {
      {"the same memo in two folders: the newest wins, as in the scan",
       [&] { memo("01JP9E0Y3W0123456789ABCDEG", 1.75e9, 1.60e9); }},
      {"a metadata file that cannot be decoded names no memo",
       [&] { writeFile(layout().monthDirectory(Date{1.74e9}) / "01JP9E0Y3W0123456789ABCDEH.json", "{"); }},
      {"a metadata file that is a link is never read",
       [&] { fs::create_symlink(first, layout().monthDirectory(Date{1.70e9}) / "01JP9E0Y3W0123456789ABCDEJ.json"); }},
      {"a memo in the trash is not among the memos",
       [&] {
         const fs::path trashed = memo("01JP9E0Y3W0123456789ABCDEK", 1.73e9);
         fs::create_directories(layout().trashDirectory() / "2026-01-02");
         fs::rename(trashed, layout().trashDirectory() / "2026-01-02" / trashed.filename());
       }},
      {"a metadata file rewritten in place with another audio name, its modification time put back",
       [&] {
         struct stat before {};
         ASSERT_EQ(::lstat(first.c_str(), &before), 0);
         std::string bytes = readFile(first);
         const size_t at = bytes.find(".m4a");
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 4, ".aac");
         writeFile(first, bytes);
         const timespec times[2] = {before.st_mtim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
      {"a metadata file removed", [&] { fs::remove(first); }},
  };
  for (const auto& c : cases) {
    c.make();
    expectSameAsTheScan(c.change);
  }
}

}  // namespace
}  // namespace quorvane
