// The first publication of a journal killed with SIGKILL at random moments: after each kill the
// state file, when there is one, names only notes that are on disk in full.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry.h"
#include "core/openjournal/open_journal.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;

TEST(OpenJournalCrash, FirstPublicationKilledNeverLeavesAStateNamingAnIncompleteNote) {
  TempDir dir;
  const LinuxChecksum checksum;
  const VaultLayout layout(dir.path());
  const JournalEntryStore store(layout, checksum);
  // Revisions written straight into the store: the test is about the publication.
  for (int i = 0; i < 120; ++i) {
    const Uuid id = Uuid::random();
    const JournalEntry entry(id, Date::fromSeconds(1.7e9 + i * 3600.0),
                             "Titre " + std::to_string(i) + "\n\n" + std::string(200 + i * 37, 'x'),
                             {.document = JournalDocument{i % 2 ? JournalDocument::Kind::page : JournalDocument::Kind::journal,
                                                          {}, std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    fs::create_directories((layout.entriesDirectory() / file.relativePath()).parent_path());
    writeFile(layout.entriesDirectory() / file.relativePath(), bytes);
  }
  const fs::path state = dir / ".quorvane/open-journal.json";
  const auto unpublish = [&] {
    fs::remove_all(dir / "Notes");
    fs::remove_all(dir / "Journal");
    fs::remove(state);
  };
  // How long a whole publication takes here, once the files are in the page cache, so that the
  // kills land all along it.
  std::chrono::steady_clock::duration whole = std::chrono::hours(1);
  for (int run = 0; run < 2; ++run) {
    unpublish();
    const auto start = std::chrono::steady_clock::now();
    const size_t published = OpenJournal(store).refreshOpenJournal().state.notes.size();
    whole = std::min(whole, std::chrono::steady_clock::now() - start);
    ASSERT_EQ(published, 120u);
  }

  std::mt19937 random(20261217);
  int kills = 0;
  int statesSeen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (kills < 8 || (std::chrono::steady_clock::now() < deadline && kills < 100)) {
    unpublish();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        OpenJournal(store).refreshOpenJournal();
      } catch (...) {
        _exit(2);
      }
      // Finished before the kill: wait for it, as a process killed later would have.
      for (;;) ::pause();
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) * (random() % 1500) / 1000;
    std::this_thread::sleep_for(wait);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the refresh stopped by itself with status " << WEXITSTATUS(status);
    ++kills;

    if (!fs::exists(state)) continue;
    ++statesSeen;
    const std::optional<OpenJournalState> decoded = OpenJournalState::decode(localFileSystem().readFile(state));
    ASSERT_TRUE(decoded) << "a state file cut short after kill " << kills;
    for (const auto& [path, publication] : decoded->notes) {
      const fs::path note = dir / path;
      ASSERT_TRUE(fs::is_regular_file(note)) << path << " missing after kill " << kills;
      ASSERT_EQ(checksum.sha256(std::string_view(localFileSystem().readFile(note))), publication.digest)
          << path << " incomplete after kill " << kills;
    }
  }
  RecordProperty("kills", kills);
  RecordProperty("statesSeen", statesSeen);
}

}  // namespace
}  // namespace quorvane
