// A writer that moves a folder tree back and forth and renames a tag across it, killed with
// SIGKILL at random moments: after each kill the store recovers, and the tree lies all in its
// old place or all in its new one, every page carries the old tag or every page the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "organization_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const Uuid parentA = uuid(500), parentB = uuid(501), moving = uuid(510);

[[noreturn]] void writer(const JournalEntryStore& store, int fd) {
  for (int i = 0;; ++i) {
    std::optional<JournalEntryFile> folder;
    for (const JournalEntryFile& head : store.currentFiles(store.loadArchive().files)) {
      if (head.id() == moving) folder.emplace(head);
    }
    const bool inA = store.read(*folder).document->folders == std::vector<Uuid>{parentA};
    store.moveFolder(*folder, {inA ? parentB : parentA}, at(100 + 2 * i));
    const bool red = i % 2 == 0;
    store.changeOrganization(JournalOrganization::Group::tag, red ? "rouge" : "bleu", red ? "bleu" : "rouge",
                             at(101 + 2 * i));
    if (::write(fd, "+", 1) != 1) _exit(3);
  }
}

class CrashedMoves : public OrganizationTest {
 public:
  CrashedMoves() {
    folder(500, {}, "A");
    folder(501, {}, "B");
    folder(510, {parentA}, "Mobile");
    int n = 1;
    for (int sub = 0; sub < subFolders; ++sub) {
      folder(520 + sub, {parentA, moving}, "Sous-dossier");
      for (int k = 0; k < 3; ++k) page(n++, {parentA, moving, uuid(520 + sub)}, k, JournalOrganization({"rouge"}, {}));
    }
    for (int k = 0; k < 3; ++k) page(n++, {parentA, moving}, k, JournalOrganization({"rouge"}, {}));
    pages = n - 1;
  }

  // Fails the test unless the tree and the tag are each wholly old or wholly new.
  void expectWholeState(int kill) {
    const JournalEntryStore::Contents contents = store.load();
    ASSERT_TRUE(contents.unreadable.empty()) << contents.unreadable.front();
    std::map<Uuid, std::vector<JournalEntry>> byID;
    for (const JournalEntryFile& head : store.currentFiles(contents.files)) byID[head.id()].push_back(store.read(head));
    for (const auto& [id, entries] : byID) ASSERT_EQ(entries.size(), 1u) << "conflict after kill " << kill;
    const std::vector<Uuid> parent = byID.at(moving).front().document->folders;
    ASSERT_TRUE(parent == std::vector<Uuid>{parentA} || parent == std::vector<Uuid>{parentB});
    std::set<std::string> tags;
    for (int n = 1; n <= pages; ++n) {
      const JournalEntry& entry = byID.at(uuid(n)).front();
      ASSERT_GE(entry.document->folders.size(), 2u);
      ASSERT_EQ(entry.document->folders[0], parent[0]) << "half a move after kill " << kill;
      ASSERT_EQ(entry.document->folders[1], moving);
      tags.insert(entry.organization->tags().at(0));
    }
    for (int sub = 0; sub < subFolders; ++sub) {
      ASSERT_EQ(byID.at(uuid(520 + sub)).front().document->folders, (std::vector<Uuid>{parent[0], moving}));
    }
    ASSERT_EQ(tags.size(), 1u) << "half a rename after kill " << kill;
    ASSERT_TRUE(!fs::exists(store.layout().folderMovesDirectory()) || fs::is_empty(store.layout().folderMovesDirectory()));
  }

  static constexpr int subFolders = 2;
  int pages = 0;
};

TEST_F(CrashedMoves, KilledWriterLeavesEveryMoveAndRenameWholeOrAbsent) {
  std::mt19937 random(20261217);
  // Kill moments spread over two rounds of the writer, however fast the disk syncs: one round
  // timed here, in the parent, leaves the tree in a state the writer starts from as well.
  const auto started = std::chrono::steady_clock::now();
  store.changeOrganization(JournalOrganization::Group::tag, "rouge", "rouge", at(50));
  {
    std::optional<JournalEntryFile> folder;
    for (const JournalEntryFile& head : store.currentFiles(store.loadArchive().files)) {
      if (head.id() == moving) folder.emplace(head);
    }
    store.moveFolder(*folder, {parentA}, at(51));  // where it is: only the checks run
    store.moveFolder(*folder, {parentB}, at(52));
    store.moveFolder(head(moving), {parentA}, at(53));
  }
  const auto round = std::max<int64_t>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int kills = 0, completed = 0, interrupted = 0;
  // Enough kills and completed steps however slow the build, more while time allows.
  while (kills < 300 && (kills < 10 || completed < 4 || std::chrono::steady_clock::now() < deadline)) {
    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFDs[0]);
      try {
        writer(store, pipeFDs[1]);
      } catch (...) {
        _exit(2);
      }
    }
    ::close(pipeFDs[1]);
    // A slow machine can make every random moment fall before the first step ends; waiting
    // for one finished step on every fourth writer keeps kills landing in later rounds too.
    char ready = 0;
    if (kills % 4 == 3 && ::read(pipeFDs[0], &ready, 1) == 1) ++completed;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * round)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0;) completed += static_cast<int>(n);
    ::close(pipeFDs[0]);
    ++kills;
    const fs::path moves = store.layout().folderMovesDirectory();
    if (fs::exists(moves) && !fs::is_empty(moves)) ++interrupted;  // killed inside a batch
    expectWholeState(kills);
    if (HasFatalFailure()) return;
  }
  RecordProperty("kills", kills);
  RecordProperty("completed", completed);
  RecordProperty("interrupted", interrupted);
  EXPECT_GE(completed, 4);
}

}  // namespace
}  // namespace quorvane::testing
