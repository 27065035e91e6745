// Reading every note of the vault takes a shorter way than the per-file checks (folders looked
// at once, the note only on its open descriptor); it must refuse and accept exactly what they do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <map>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry_error.h"
#include "core/openjournal/open_journal_files.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using testing::writeFile;

// Turns a result, an absence or an exception into one string, so two ways of reading compare in a
// single check, down to the case of the error. The prefix keeps a file containing the word nothing
// apart from no file at all.
std::string outcome(const std::function<std::optional<std::string>()>& read) {
  try {
    const std::optional<std::string> bytes = read();
    return bytes ? "bytes " + *bytes : "nothing";
  } catch (const JournalEntryError& error) {
    return "JournalEntryError " + std::string(JournalEntryError::caseName(error.errorCase()));
  } catch (const std::exception& error) {
    return std::string("other ") + error.what();
  }
}

TEST(OpenJournalFiles, ReadingANoteTheShortWayRefusesWhatTheChecksRefuse) {
  TempDir dir;
  // The vault is a folder inside the temporary one, which leaves room beside it for files that lie
  // outside the vault.
  const std::filesystem::path root = dir / "vault";
  std::filesystem::create_directories(root / "entries");
  std::filesystem::create_directories(root / "Notes" / "Voyages");
  std::filesystem::create_directories(dir / "outside");
  writeFile(dir / "outside" / "secret.md", "secret");
  writeFile(root / "Notes" / "Voyages" / "Lyon.md", "Lyon");
  writeFile(root / "Notes" / "plain.md", "plain");
  writeFile(root / "Notes" / "big.md", std::string(100, 'x'));
  writeFile(root / "Notes" / "file", "not a folder");
  std::filesystem::create_directories(root / "Notes" / "folder.md");
  std::filesystem::create_symlink(dir / "outside" / "secret.md", root / "Notes" / "link.md");
  std::filesystem::create_symlink(dir / "outside", root / "Notes" / "Dehors");
  // Opening a FIFO to read normally waits for a writer. A read that did not guard against it would
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo((root / "Notes" / "fifo.md").c_str(), 0600), 0);

  const LinuxChecksum checksum;
  const JournalEntryStore store(VaultLayout(root), checksum);
  // The same object serves both rounds, since what it has learned about the folders lives in it.
  const OpenJournalFiles files(store, localFileSystem());
  // Twice: the second time the folders are known, and the answers must not change.
  for (int round = 0; round < 2; ++round) {
    for (const char* path : {"Notes/Voyages/Lyon.md", "Notes/plain.md", "Notes/big.md", "Notes/missing.md",
                             "Notes/Absent/missing.md", "Notes/file/x.md", "Notes/folder.md", "Notes/link.md",
                             "Notes/Dehors/secret.md", "Notes/Dehors/none.md", "Notes/fifo.md", "Notes/../x.md",
                             "Notes//x.md", "Notes/a\\b.md"}) {
      // Only big.md, with its 100 bytes, is over this limit, so it alone tests the refusal by
      // size.
      const int64_t limit = 50;
      EXPECT_EQ(outcome([&] { return files.readOpenData(path, limit); }),
                outcome([&] { return files.openData(files.openURL(path), limit); }))
          << path;
    }
  }
  // The loop only shows that the two ways agree. These two checks fix the answers themselves, one
  // refusal and one success, in case both ways were wrong together.
  EXPECT_EQ(outcome([&] { return files.readOpenData("Notes/Dehors/secret.md", 50); }), "JournalEntryError invalidFilename");
  EXPECT_EQ(outcome([&] { return files.readOpenData("Notes/Voyages/Lyon.md", 50); }), "bytes Lyon");
}

TEST(OpenJournalFiles, NotePathsListedWithStampsGiveWhatOpenStampGives) {
  TempDir dir;
  const std::filesystem::path root = dir / "vault";
  std::filesystem::create_directories(root / "entries");
  std::filesystem::create_directories(root / "Notes" / "Voyages" / "Lyon");
  std::filesystem::create_directories(root / "Journal");
  std::filesystem::create_directories(dir / "outside");
  writeFile(dir / "outside" / "secret.md", "secret");
  writeFile(root / "Notes" / "Voyages" / "Lyon" / "Vieux Lyon.md", "Lyon");
  writeFile(root / "Notes" / "plain.md", "plain");
  writeFile(root / "Notes" / "other.txt", "other");
  // Has an extension that is not listed, while other.txt above is expected in the result beside
  // the .md files.
  writeFile(root / "Notes" / "image.png", "not a note");
  writeFile(root / "Journal" / "2024-05-01.md", "jour");
  std::filesystem::create_symlink(dir / "outside" / "secret.md", root / "Notes" / "link.md");
  std::filesystem::create_symlink(dir / "outside", root / "Notes" / "Dehors");
  ASSERT_EQ(::mkfifo((root / "Journal" / "fifo.md").c_str(), 0600), 0);

  const LinuxChecksum checksum;
  const JournalEntryStore store(VaultLayout(root), checksum);
  const OpenJournalFiles files(store, localFileSystem());
  // The map starts with a path that does not exist in the vault, to show that the listing discards
  // what the map held before.
  std::map<std::string, std::optional<FileStamp>> stamps = {{"stale", std::nullopt}};
  const std::set<std::string> listed = files.openNotePaths(&stamps);
  EXPECT_EQ(listed, files.openNotePaths());
  // Neither the linked file, nor the one behind the linked folder, nor the FIFO appears, although
  // two of their names end in .md directly under a listed folder.
  EXPECT_EQ(listed, (std::set<std::string>{"Journal/2024-05-01.md", "Notes/Voyages/Lyon/Vieux Lyon.md",
                                           "Notes/other.txt", "Notes/plain.md"}));
  // With equal sizes and every listed path present in the map, the keys are exactly the listed
  // paths, and the stale one is gone.
  ASSERT_EQ(stamps.size(), listed.size());
  for (const std::string& path : listed) {
    ASSERT_TRUE(stamps.count(path)) << path;
    EXPECT_TRUE(stamps.at(path).has_value()) << path;
    // The stamp taken during the listing must equal the one asked for path by path, so that either
    // can be compared with the other later.
    EXPECT_EQ(stamps.at(path), files.openStamp(path)) << path;
  }
}

}  // namespace
}  // namespace quorvane
