// Page and folder moves on small trees: chains checked, moves into their own subtree or past
// the depth limit refused before anything is written, subtrees re-rooted with trashed entries,
// placement and its sibling checks, removal keeping contents, folder names, and the open
// journal's notes following a move.
#include <fstream>

#include "core/openjournal/open_journal.h"
#include "organization_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Kind = JournalDocument::Kind;

class PageMoves : public OrganizationTest {};

std::optional<int64_t> positionOf(const JournalEntry& entry) { return entry.document->position; }

TEST_F(PageMoves, PageMovedToItsOwnFolderWritesOnlyToDropAPosition) {
  const Uuid f = uuid(10);
  folder(10);
  const JournalEntryFile unplaced = page(1, {f});
  const JournalEntryFile placed = page(2, {f}, 4);
  EXPECT_EQ(store.movePage(unplaced, {f}, at(1)), unplaced);
  const JournalEntryFile moved = store.movePage(placed, {f}, at(1));
  EXPECT_NE(moved, placed);
  EXPECT_FALSE(positionOf(store.read(moved)));

  const auto before = snapshot();
  EXPECT_TRUE(store.movePages({unplaced, moved}, {f}, at(2)).empty());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(errorOf([&] { store.movePages({}, {f}, at(2)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.movePages({unplaced, unplaced}, {}, at(2)); }), "invalidEntry");

  // To the top: the new revision lies in the storage folder of its new place.
  const std::vector<JournalEntryFile> top = store.movePages({unplaced, moved}, {}, at(3));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].directory(), "pages/" + uuid(1).lowerString());
  EXPECT_EQ(foldersOf(uuid(2)), std::vector<Uuid>{});
}

TEST_F(PageMoves, DestinationChainsMustLeadThroughLiveSingleHeadedFolders) {
  const Uuid a = uuid(10), b = uuid(11), c = uuid(12), t = uuid(13), x = uuid(14);
  folder(10);
  folder(11);                 // b at the top, not inside a
  folder(12, {a});            // c inside a
  store.moveToTrash(folder(13), at(1));
  const JournalEntryFile split = folder(14);
  store.renameFolder(split, "Un", at(1));
  // A second head of x written beside the first.
  store.write(JournalEntry(x, at(), "Deux", {.document = JournalDocument{Kind::folder, {}, std::nullopt}},
                                              {.updatedAt = at(2), .supersedes = std::vector{split.filename()}}));
  ASSERT_EQ(heads(x).size(), 2u);
  const JournalEntryFile p = page(1);
  const JournalEntryFile journal = journalEntry(2);
  const JournalEntryFile m = folder(15);  // a folder to move, at the top
  const auto before = snapshot();
  // Every way of moving an item checks its destination the same way. placeItem is handed the
  // siblings it would find, so that only the chain can refuse it.
  const std::vector<std::pair<const char*, std::function<void(const std::vector<Uuid>&)>>> moves{
      {"movePage", [&](const std::vector<Uuid>& to) { store.movePage(p, to, at(3)); }},
      {"movePages", [&](const std::vector<Uuid>& to) { store.movePages({p}, to, at(3)); }},
      {"moveFolder", [&](const std::vector<Uuid>& to) { store.moveFolder(m, to, at(3)); }},
      {"placeItem page", [&](const std::vector<Uuid>& to) { store.placeItem(p, to, {uuid(1)}, at(3)); }},
      {"placeItem folder", [&](const std::vector<Uuid>& to) { store.placeItem(m, to, {uuid(15)}, at(3)); }},
  };
  for (const std::vector<Uuid>& chain : std::vector<std::vector<Uuid>>{
           {a, b}, {c}, {t}, {x}, {uuid(99)}, {a, c, a}, {a, uuid(1)}, {uuid(1)}}) {
    for (const auto& [name, move] : moves) {
      EXPECT_EQ(errorOf([&] { move(chain); }), "invalidEntry") << name << ", chain of " << chain.size();
    }
  }
  EXPECT_EQ(errorOf([&] { store.movePage(journal, {a}, at(3)); }), "invalidEntry");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(foldersOf(uuid(1)), std::vector<Uuid>{});
  store.movePage(p, {a, c}, at(3));
  EXPECT_EQ(foldersOf(uuid(1)), (std::vector<Uuid>{a, c}));
}

// F holds page P1, a trashed page P2 and sub-folder S holding page P3.
class FolderTree : public PageMoves {
 public:
  FolderTree()
      : g(folder(20)), f(folder(21, {uuid(20)})), s(folder(22, {uuid(20), uuid(21)})), other(folder(30)) {
    page(1, {uuid(20), uuid(21)});
    store.moveToTrash(page(2, {uuid(20), uuid(21)}), at(1));
    page(3, {uuid(20), uuid(21), uuid(22)});
  }
  JournalEntryFile g, f, s, other;
};

TEST_F(FolderTree, FolderMovesWithEverythingInsideTrashedPagesIncluded) {
  const std::vector<JournalEntryFile> moved = store.moveFolder(f, {uuid(30)}, at(5));
  EXPECT_EQ(moved.size(), 5u);  // F, S, P1, P2, P3
  EXPECT_EQ(foldersOf(uuid(21)), std::vector<Uuid>{uuid(30)});
  EXPECT_EQ(foldersOf(uuid(1)), (std::vector<Uuid>{uuid(30), uuid(21)}));
  EXPECT_EQ(foldersOf(uuid(22)), (std::vector<Uuid>{uuid(30), uuid(21)}));
  EXPECT_EQ(foldersOf(uuid(3)), (std::vector<Uuid>{uuid(30), uuid(21), uuid(22)}));
  const JournalEntry trashed = current(uuid(2));
  EXPECT_TRUE(trashed.deletedAt);
  EXPECT_EQ(trashed.document->folders, (std::vector<Uuid>{uuid(30), uuid(21)}));
  EXPECT_EQ(head(uuid(3)).directory(), current(uuid(3)).document->directory(uuid(3)));

  // Back where it is: nothing to write.
  const JournalEntryFile now = head(uuid(21));
  const auto before = snapshot();
  EXPECT_EQ(store.moveFolder(now, {uuid(30)}, at(6)), std::vector<JournalEntryFile>{now});
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FolderTree, MovesIntoTheirOwnSubtreeAreRefusedBeforeAnythingIsWritten) {
  const auto before = snapshot();
  for (const std::vector<Uuid>& chain :
       std::vector<std::vector<Uuid>>{{uuid(20), uuid(21)}, {uuid(20), uuid(21), uuid(22)}, {uuid(22)}, {uuid(21)}}) {
    EXPECT_EQ(errorOf([&] { store.moveFolder(f, chain, at(5)); }), "invalidEntry");
    std::vector<Uuid> siblings{uuid(21)};
    EXPECT_EQ(errorOf([&] { store.placeItem(f, chain, siblings, at(5)); }), "invalidEntry");
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(store.layout().folderMovesDirectory()));
}

TEST_F(FolderTree, MovesPastTwelveFoldersFailAsAWholeAndExactlyTwelvePasses) {
  // A chain of ten folders below the top, D1 … D10, each inside the one before.
  std::vector<Uuid> chain;
  for (int i = 0; i < 11; ++i) {
    folder(100 + i, chain);
    chain.push_back(uuid(100 + i));
  }
  // P3 lies two levels below F: under eleven folders it would have thirteen.
  const auto before = snapshot();
  EXPECT_EQ(errorOf([&] { store.moveFolder(f, chain, at(5)); }), "invalidEntry");
  std::vector<Uuid> siblings{uuid(21)};
  EXPECT_EQ(errorOf([&] { store.placeItem(f, chain, siblings, at(5)); }), "invalidEntry");
  EXPECT_EQ(snapshot(), before);
  chain.pop_back();
  EXPECT_EQ(store.moveFolder(f, chain, at(6)).size(), 5u);
  EXPECT_EQ(foldersOf(uuid(3)).size(), 12u);
}

TEST_F(FolderTree, RemovingAFolderTrashesItAndLiftsItsContentsOneLevel) {
  const std::vector<JournalEntryFile> written = store.removeFolderKeepingContents(f, at(7));
  EXPECT_EQ(written.size(), 5u);
  const JournalEntry removed = current(uuid(21));
  EXPECT_EQ(removed.deletedAt, at(7));
  EXPECT_EQ(removed.document->folders, std::vector<Uuid>{uuid(20)});
  EXPECT_EQ(foldersOf(uuid(1)), std::vector<Uuid>{uuid(20)});
  EXPECT_EQ(foldersOf(uuid(22)), std::vector<Uuid>{uuid(20)});
  EXPECT_EQ(foldersOf(uuid(3)), (std::vector<Uuid>{uuid(20), uuid(22)}));
  EXPECT_TRUE(current(uuid(2)).deletedAt);
  EXPECT_FALSE(current(uuid(1)).deletedAt);
  EXPECT_EQ(errorOf([&] { store.removeFolderKeepingContents(head(uuid(21)), at(8)); }), "invalidEntry");

  // A top-level folder's contents go to the top of the page tree.
  const std::vector<JournalEntryFile> top = store.removeFolderKeepingContents(g, at(9));
  EXPECT_EQ(foldersOf(uuid(1)), std::vector<Uuid>{});
  EXPECT_EQ(foldersOf(uuid(3)), std::vector<Uuid>{uuid(22)});
}

TEST_F(FolderTree, AnUnreadableItemInTheSubtreeStopsTheMove) {
  const fs::path sub = store.layout().locate("pages/" + uuid(20).lowerString() + "/" + uuid(21).lowerString());
  fs::create_symlink("/nonexistent", sub / "lien");
  const auto before = snapshot();
  EXPECT_EQ(errorOf([&] { store.moveFolder(f, {}, at(5)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.removeFolderKeepingContents(f, at(5)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.placeItem(f, {}, {uuid(20), uuid(21), uuid(30)}, at(5)); }), "invalidEntry");
  EXPECT_EQ(snapshot(), before);
}

// A sub-folder that cannot be listed hides what it holds: those pages would stay behind under a
// chain that no longer exists.
TEST_F(FolderTree, AnUnlistableFolderInsideStopsTheMove) {
  const fs::path sub = store.layout().locate("pages/" + uuid(20).lowerString() + "/" + uuid(21).lowerString() + "/" +
                                             uuid(22).lowerString());
  fileSystem.failListing = [&](const fs::path& path) { return path == sub; };
  const auto before = snapshot();
  EXPECT_EQ(errorOf([&] { store.moveFolder(f, {}, at(5)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.removeFolderKeepingContents(f, at(5)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.placeItem(f, {}, {uuid(20), uuid(21), uuid(30)}, at(5)); }), "invalidEntry");
  fileSystem.failListing = nullptr;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PageMoves, PlacementNumbersTheLiveItemsOfTheDestinationInTheOrderGiven) {
  const Uuid f = uuid(10);
  folder(10);
  page(1, {f}, 0);       // A, already at 0
  page(2, {f});          // B
  store.moveToTrash(page(3, {f}, 7), at(1));  // T, trashed: no sibling
  const JournalEntryFile p = page(4);
  page(5, {}, 3);        // stays at the top, untouched

  const auto before = snapshot();
  const Uuid a = uuid(1), b = uuid(2), t = uuid(3), pid = uuid(4);
  for (const std::vector<Uuid>& wrong : std::vector<std::vector<Uuid>>{
           {b, a}, {b, pid, a, t}, {b, pid, a, a}, {b, pid, pid}, {b, pid, a, uuid(5)}}) {
    EXPECT_EQ(errorOf([&] { store.placeItem(p, {f}, wrong, at(2)); }), "invalidEntry") << wrong.size();
  }
  EXPECT_EQ(snapshot(), before);

  const std::vector<JournalEntryFile> written = store.placeItem(p, {f}, {b, pid, a}, at(2));
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(positionOf(current(b)), 0);
  EXPECT_EQ(positionOf(current(pid)), 1);
  EXPECT_EQ(positionOf(current(a)), 2);
  EXPECT_EQ(current(pid).document->folders, std::vector<Uuid>{f});
  EXPECT_EQ(positionOf(current(t)), 7);
  EXPECT_EQ(positionOf(current(uuid(5))), 3);
  // The same order again changes nothing.
  EXPECT_TRUE(store.placeItem(head(pid), {f}, {b, pid, a}, at(3)).empty());
}

TEST_F(PageMoves, OpenJournalPathKeptWhenReorderingDroppedWhenMovingAndTheNoteFollows) {
  OpenJournal journal(store);
  const Uuid f = uuid(10);
  folder(10, {}, "Projets");
  const JournalEntryFile p = page(1);
  page(2);
  journal.refreshOpenJournal();
  const fs::path note = dir.path() / "Notes" / ("Page 1-" + uuid(1).lowerString().substr(0, 8) + ".md");
  ASSERT_TRUE(fs::exists(note));
  // An outside edit gives the entry an open-journal source.
  std::string text;
  {
    std::ifstream in(note);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t body = text.rfind("Page 1");
  text.replace(body, 6, "Page 1 revue");
  {
    std::ofstream out(note, std::ios::trunc);
    out << text;
  }
  journal.refreshOpenJournal();
  ASSERT_TRUE(current(uuid(1)).openSource && current(uuid(1)).openSource->path);

  store.placeItem(head(uuid(1)), {}, {uuid(2), uuid(10), uuid(1)}, at(3));
  EXPECT_EQ(current(uuid(1)).openSource->path, "Notes/" + note.filename().string());
  journal.refreshOpenJournal();
  EXPECT_TRUE(fs::exists(note));

  store.movePage(head(uuid(1)), {f}, at(4));
  const JournalEntry moved = current(uuid(1));
  ASSERT_TRUE(moved.openSource);
  EXPECT_FALSE(moved.openSource->path);
  journal.refreshOpenJournal();
  EXPECT_FALSE(fs::exists(note));
  EXPECT_TRUE(fs::exists(dir.path() / "Notes" / "Projets" / ("Page 1 revue-" + uuid(1).lowerString().substr(0, 8) + ".md")));
  (void)p;
}

TEST_F(PageMoves, FolderNamesAreTrimmedAndCheckedByTheWriter) {
  const JournalEntryFile f = folder(10, {}, "Ancien");
  const JournalEntryFile renamed = store.renameFolder(f, "  Nouveau nom \n", at(1));
  EXPECT_EQ(current(uuid(10)).text, "Nouveau nom");
  const auto before = snapshot();
  for (const std::string& bad : std::vector<std::string>{"   ", std::string(201, 'n'), "deux\nlignes"}) {
    EXPECT_EQ(errorOf([&] { store.renameFolder(renamed, bad, at(2)); }), "invalidEntry");
  }
  EXPECT_EQ(errorOf([&] { store.renameFolder(f, "Autre", at(2)); }), "invalidEntry");  // superseded
  EXPECT_EQ(errorOf([&] { store.renameFolder(page(1), "Autre", at(2)); }), "invalidEntry");
  EXPECT_EQ(current(uuid(10)).text, "Nouveau nom");
  (void)before;
}

}  // namespace
}  // namespace quorvane::testing
