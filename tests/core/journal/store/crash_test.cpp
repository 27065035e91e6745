// A writer killed with SIGKILL at random moments, many times over the same store: after each kill
// the store opens, recovers its batches, every head reads back in full, and every revision the
// writer had been told was stored is still there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <sstream>

#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The content of `old` in a new revision placed in `document`, replacing `old`.
JournalEntry movedRevision(const JournalEntry& old, const JournalEntryFile& file, JournalDocument document, Date at) {
  JournalEntry moved(old.id, old.createdAt, old.text,
                     {old.photo, old.extraPhotos, old.attachments, old.knowledge, old.place, old.handwriting, old.audio,
                      std::move(document), old.organization},
                     {at, std::vector{file.filename()}, std::nullopt});
  return moved;
}

void report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

// Runs until killed: creates, updates (alone or in a revision batch) and moves entries, telling
// `fd` of every revision stored.
[[noreturn]] void writer(const JournalEntryStore& store, std::vector<JournalEntryFile> heads, int fd) {
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  const Uuid folders[2] = {uuid(9001), uuid(9002)};
  for (int i = 0;; ++i) {
    const Date at{1'700'000'000.0 + i};
    const size_t pick = heads.empty() ? 0 : random() % heads.size();
    if (heads.size() < 6 || random() % 8 == 0) {
      const bool withPhoto = random() % 2 == 0;
      const JournalEntryFile file =
          store.create(Uuid::random(), "entry " + std::to_string(i), withPhoto ? std::optional(jpeg(4096, char('a' + i % 26))) : std::nullopt,
                       at, std::nullopt, std::nullopt, std::nullopt,
                       JournalDocument{JournalDocument::Kind::page, {}, std::nullopt});
      heads.push_back(file);
      report(fd, file.relativePath());
    } else if (random() % 4 == 0) {
      // Move up to three pages together into the other folder.
      std::vector<std::pair<JournalEntryFile, JournalEntry>> items;
      std::vector<size_t> positions;
      for (size_t k = 0; k < 3 && k < heads.size(); ++k) {
        const size_t position = (pick + k) % heads.size();
        const JournalEntry old = store.read(heads[position]);
        const Uuid& target = (old.document && !old.document->folders.empty() && old.document->folders[0] == folders[0])
                                 ? folders[1]
                                 : folders[0];
        items.emplace_back(heads[position], movedRevision(old, heads[position],
                                                          JournalDocument{JournalDocument::Kind::page, {target}, std::nullopt}, at));
        positions.push_back(position);
      }
      std::vector<JournalEntryFile> committed;
      {
        std::lock_guard lock(JournalEntryStore::accessLock());
        committed = store.commitSnapshots(items);
      }
      std::string line;
      for (size_t k = 0; k < committed.size(); ++k) {
        heads[positions[k]] = committed[k];
        line += (k ? " " : "") + committed[k].relativePath();
      }
      report(fd, line);
    } else if (random() % 5 == 0) {
      // Edit up to three entries through one revision batch, made durable together.
      std::vector<size_t> positions;
      std::vector<JournalEntryFile> written;
      {
        JournalEntryStore::RevisionBatch batch(store);
        for (size_t k = 0; k < 3 && k < heads.size(); ++k) {
          const size_t position = (pick + k) % heads.size();
          const JournalEntry old = store.read(heads[position]);
          const JournalEntry edit(old.id, old.createdAt, "batch " + std::to_string(i), old,
                                  {at, std::vector{heads[position].filename()}, std::nullopt});
          written.push_back(batch.write(edit, heads[position], old));
          positions.push_back(position);
        }
        batch.commit();
      }
      std::string line;
      for (size_t k = 0; k < written.size(); ++k) {
        heads[positions[k]] = written[k];
        line += (k ? " " : "") + written[k].relativePath();
      }
      report(fd, line);
    } else {
      const bool withPhoto = random() % 3 == 0;
      const JournalEntryFile file = store.update(heads[pick], "edit " + std::to_string(i),
                                                 withPhoto ? std::optional(jpeg(2048, char('A' + i % 26))) : std::nullopt, at);
      heads[pick] = file;
      report(fd, file.relativePath());
    }
  }
}

// The lines read from `fd` up to its end, after `all`, the part already read.
std::vector<std::string> completeLines(int fd, std::string all = {}) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    std::istringstream words(all.substr(start, end - start));
    for (std::string word; words >> word;) lines.push_back(word);
  }
  return lines;
}

class CrashRecovery : public StoreTest {};

TEST_F(CrashRecovery, WriterKilledAtRandomMomentsNeverLosesOrCorruptsARevision) {
  std::mt19937 random(20261217);
  std::set<std::string> promised;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int kills = 0;
  // At least eight kills and some promised revisions, however slow the machine (a sanitized
  // build under load writes little between two kills); then more kills while time allows.
  const auto wantMore = [&] {
    if (kills >= 400) return false;
    if (kills < 8 || promised.size() <= 10) return true;
    return std::chrono::steady_clock::now() < deadline && kills < 200;
  };
  while (wantMore()) {
    const auto contents = store.load();
    ASSERT_TRUE(contents.unreadable.empty());
    const std::vector<JournalEntryFile> heads = store.currentFiles(contents.files);
    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFDs[0]);
      try {
        writer(store, heads, pipeFDs[1]);
      } catch (...) {
        _exit(2);
      }
    }
    ::close(pipeFDs[1]);
    // A slow machine can make every random moment fall before the first revision is stored;
    // every fourth writer is given time to store one, so some kills land after it.
    std::string firstLine;
    if (kills % 4 == 3) {
      for (char c; firstLine.find('\n') == std::string::npos && ::read(pipeFDs[0], &c, 1) == 1;) firstLine += c;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    for (std::string& path : completeLines(pipeFDs[0], std::move(firstLine))) promised.insert(std::move(path));
    ::close(pipeFDs[0]);
    ++kills;

    // Opening the store recovers whatever the kill interrupted.
    const auto after = store.load();
    ASSERT_TRUE(after.unreadable.empty()) << after.unreadable.front();
    std::set<std::string> present;
    for (const auto& file : after.files) present.insert(file.relativePath());
    for (const std::string& path : promised) ASSERT_TRUE(present.count(path)) << "lost " << path << " after kill " << kills;
    for (const auto& head : store.currentFiles(after.files)) {
      ASSERT_EQ(failureOf([&] { store.read(head); }), "") << head.relativePath();
    }
    ASSERT_TRUE(!fs::exists(store.layout().folderMovesDirectory()) || fs::is_empty(store.layout().folderMovesDirectory()));
  }
  RecordProperty("kills", kills);
  EXPECT_GT(promised.size(), 10u);
}

}  // namespace
}  // namespace quorvane::testing
