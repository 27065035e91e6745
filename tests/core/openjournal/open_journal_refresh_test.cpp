// The refresh on temporary vaults: publication, early stop, outside edits, deletions, moves,
// refused copies, concurrent user edits, planted links and a vanished note root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_fixtures.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_document.h"
#include "core/openjournal/open_journal_names.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using quorvane::testing::readFile;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;

// Counts what the open journal writes and removes outside the store (the read cache, which a pass
// may save, is not the open journal's), and lets a test act right after a file was read.
class RecordingFileSystem : public FileSystem {
 public:
  // Works on path text alone: revision files sit under "/entries/" and read caches start with
  // "/.quorvane/read-cache-", so a path holding either is ignored. Only writes pass through this
  // filter; removals are recorded whatever their path.
  static bool isCounted(const std::filesystem::path& path) {
    const std::string text = path.string();
    return text.find("/entries/") == std::string::npos && text.find("/.quorvane/read-cache-") == std::string::npos;
  }
  std::vector<std::filesystem::path> writes;
  std::vector<std::filesystem::path> removals;
  // Runs once the bytes are in hand but before they reach the caller, so a change made here to the
  // file is not in what the caller receives. The open journal then works from stale content, which
  // is how a test simulates a save by the user in the middle of a pass.
  std::function<void(const std::filesystem::path&)> afterRead;

  std::string readFile(const std::filesystem::path& path) const override {
    std::string bytes = FileSystem::readFile(path);
    if (afterRead) afterRead(path);
    return bytes;
  }
  std::string readRegularFile(const std::filesystem::path& path, int64_t maximumBytes) const override {
    std::string bytes = FileSystem::readRegularFile(path, maximumBytes);
    if (afterRead) afterRead(path);
    return bytes;
  }
  // The refusal comes before the recording, so a refused media write leaves no trace in writes. It
  // looks at the direct parent folder's name, not at the file's.
  void writeAtomically(const std::filesystem::path& path, std::string_view bytes) override {
    if (mediaRefusal && path.parent_path().filename() == "Médias") throw FileSystemError("create", path, *mediaRefusal);
    if (isCounted(path)) writes.push_back(path);
    FileSystem::writeAtomically(path, bytes);
  }
  // Records the final name rather than the temporary one, so a publication made of a temporary and
  // a rename counts as one write. With refusesAtRename set, the temporary is really written and
  // the failure comes later, from rename.
  std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes) override {
    if (refusal && !refusesAtRename && path.filename() == refusal->first)
      throw FileSystemError("create", path, refusal->second);
    if (isCounted(path)) writes.push_back(path);
    return FileSystem::writeTemporary(path, bytes);
  }
  // Compares the target's name, since the source is a temporary whose name differs from the one
  // being refused.
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (refusal && refusesAtRename && to.filename() == refusal->first) throw FileSystemError("rename", to, refusal->second);
    FileSystem::rename(from, to);
  }
  // A file name whose writes fail with this error number, as a file system refuses a name: when
  // its temporary is written, or only when that is renamed to the name.
  std::optional<std::pair<std::string, int>> refusal;
  bool refusesAtRename = false;
  // The error number of every write into a media folder.
  std::optional<int> mediaRefusal;
  void remove(const std::filesystem::path& path) override {
    removals.push_back(path);
    FileSystem::remove(path);
  }
};

// A complete journal on a temporary directory. Members are built in the order declared: the
// directory must exist before the store is laid out on it, and the recording file system before
// the store and the journal that both work through it. Reordering them would hand over objects not
// yet constructed.
struct Vault {
  TempDir dir;
  LinuxChecksum checksum;
  RecordingFileSystem files;
  JournalEntryStore store{VaultLayout(dir.path()), checksum, {}, files};
  OpenJournal journal{store, files};

  std::filesystem::path at(const std::string& path) const { return dir.path() / path; }
  OpenJournal::Refresh refresh() {
    // Cleared before each pass, so the two lists describe the latest pass alone and an empty list
    // means that this pass touched nothing.
    files.writes.clear();
    files.removals.clear();
    return journal.refreshOpenJournal();
  }
  // The entry's one selected head.
  JournalEntry head(const Uuid& id) const {
    // The archive is built anew from the store at each call, so it includes revisions the last
    // pass has just added.
    const OpenJournalArchive archive(store);
    for (const JournalEntryFile& file : archive.heads()) {
      if (file.id() == id) return store.read(file);
    }
    throw std::runtime_error("no head");
  }
  // Returns all the heads of the entry where head() stops at the first, so a test can check that a
  // pass left exactly one and did not fork the entry.
  std::vector<JournalEntryFile> heads(const Uuid& id) const {
    std::vector<JournalEntryFile> out;
    for (const JournalEntryFile& file : OpenJournalArchive(store).heads()) {
      if (file.id() == id) out.push_back(file);
    }
    return out;
  }
};

// Replaces the first occurrence only. When the text sought is absent the input comes back
// unchanged, so a test using it to simulate an edit would then write the same bytes again.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// The state is keyed by path, so the search goes through each publication and takes the entry's
// identifier from its revision file name. An empty string means the entry has no published note.
std::string pathOf(const OpenJournal::Refresh& refresh, const Uuid& id) {
  for (const auto& [path, publication] : refresh.state.notes) {
    if (JournalEntryFile(publication.revision, "").id() == id) return path;
  }
  return "";
}

// A page in no folder: its note goes directly under "Notes/", whereas entries created without a
// document go under "Journal/".
const JournalDocument kPage{JournalDocument::Kind::page, {}, std::nullopt};

class OpenJournalRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.store.create(kEntryID, "Journée", jpeg(200), createdAt());
    // The title comes from the first line that is not blank, hence the two leading newlines. The
    // literal is split after the accent because a hexadecimal escape takes as many digits as it
    // can: "\xA9es" would swallow the "e".
    vault.store.create(kOtherID, "\n\nId\xC3\xA9" "es\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
    // The state of this first pass is the reference against which the tests' second pass detects
    // edits, moves and deletions.
    first = vault.refresh();
    journalNote = pathOf(first, kEntryID);
    pageNote = pathOf(first, kOtherID);
  }
  Vault vault;
  OpenJournal::Refresh first;
  std::string journalNote;
  std::string pageNote;
};

TEST_F(OpenJournalRefresh, FirstPassPublishesThenNothingChangedWritesNothing) {
  // A journal note is named from its creation day and the first eight digits of its identifier; a
  // page, on the next line, from its title and the same kind of prefix.
  EXPECT_EQ(journalNote, "Journal/2024-05-01-6f9619ff.md");
  EXPECT_EQ(pageNote, "Notes/Id\xC3\xA9" "es-1b4e28ba.md");
  ASSERT_EQ(first.state.assets.size(), 1u);
  const std::string asset = first.state.assets.begin()->first;
  // rfind with position 0 can match only at the start, so this is a prefix test. The digest that
  // follows in the name is left out of the comparison.
  EXPECT_EQ(asset.rfind("M\xC3\xA9" "dias/photo-", 0), 0u);
  EXPECT_EQ(readFile(vault.at(asset)), jpeg(200));
  const std::string note = readFile(vault.at(journalNote));
  // The link is relative to the note's folder, hence one "../" from "Journal/", and the accented
  // letter is percent-encoded byte by byte: C3 A9 becomes %C3%A9.
  EXPECT_NE(note.find("![Photo 1](../M%C3%A9dias/photo-"), std::string::npos) << note;
  // The note carries a digest of what was published. This check tells a note left alone from one
  // edited outside, so it must hold right after a publication.
  EXPECT_TRUE(OpenJournalDocument(note).matchesPublishedContent(vault.checksum));
  const std::string state = readFile(vault.at(".quorvane/open-journal.json"));
  EXPECT_EQ(OpenJournalState::decode(state), first.state);
  // The saved JSON escapes each slash as "\/", and the search is on the raw bytes: "Journal\\/" in
  // the source is "Journal\/" in the file.
  EXPECT_NE(state.find("Journal\\/2024-05-01-6f9619ff.md"), std::string::npos);

  const OpenJournal::Refresh second = vault.refresh();
  EXPECT_TRUE(vault.files.writes.empty());
  EXPECT_TRUE(vault.files.removals.empty());
  EXPECT_EQ(second.state, first.state);
  // A pass that writes nothing must still return the complete list of entries, since callers use
  // it as the contents of the journal.
  EXPECT_EQ(second.contents.files.size(), 2u);
}

TEST_F(OpenJournalRefresh, OutsideEditBecomesRevisionKeepingMedia) {
  const std::string base = vault.heads(kEntryID).at(0).filename();
  // Only the text changes: the front matter still names the revision the note was published from,
  // which lets the pass record the edit as that revision's successor.
  writeFile(vault.at(journalNote), replaced(readFile(vault.at(journalNote)), "Journée", "Journée modifiée"));
  const OpenJournal::Refresh after = vault.refresh();

  const std::vector<JournalEntryFile> heads = vault.heads(kEntryID);
  ASSERT_EQ(heads.size(), 1u);
  const JournalEntry imported = vault.store.read(heads[0]);
  EXPECT_EQ(imported.text, "Journée modifiée");
  EXPECT_EQ(imported.supersedes, std::vector<std::string>{base});
  // The note holds a link to the photo, not its bytes, so an edit of the text must carry the photo
  // over from the base revision.
  EXPECT_EQ(imported.photo, jpeg(200));
  EXPECT_TRUE(imported.updatedAt);
  ASSERT_TRUE(imported.openSource);
  EXPECT_EQ(imported.openSource->path, journalNote);
  // Republished from the new revision, then left alone.
  const OpenJournalDocument note(readFile(vault.at(journalNote)));
  // Without this new base in the republished note, the next outside edit would claim to follow a
  // revision that is no longer the head.
  EXPECT_EQ(note.scalar("quorvane-base"), heads[0].filename());
  EXPECT_TRUE(note.matchesPublishedContent(vault.checksum));
  EXPECT_EQ(after.state.notes.at(journalNote).revision, heads[0].filename());
  // The note the pass has just rewritten must not look like another outside edit, or each pass
  // would create a new revision.
  vault.refresh();
  EXPECT_TRUE(vault.files.writes.empty());
}

TEST_F(OpenJournalRefresh, DeletedNoteTrashesItsEntryAndItsAssets) {
  // Taken from the first state because the photo's path disappears from the state along with the
  // note that used it.
  const std::string asset = first.state.assets.begin()->first;
  std::filesystem::remove(vault.at(journalNote));
  const OpenJournal::Refresh after = vault.refresh();
  // The deletion is recorded as a new revision bearing deletedAt, so the entry stays in the store
  // and its head can still be read.
  EXPECT_TRUE(vault.head(kEntryID).deletedAt);
  EXPECT_FALSE(after.state.notes.count(journalNote));
  EXPECT_FALSE(std::filesystem::exists(vault.at(asset)));
  EXPECT_FALSE(std::filesystem::exists(vault.at(journalNote)));
}

TEST_F(OpenJournalRefresh, MovedNoteChangesPlacementWithNewFolder) {
  std::filesystem::create_directories(vault.at("Notes/Projets"));
  // The front matter travels with the file, so the pass recognises the same entry at another path
  // instead of seeing one deletion and one new note.
  std::filesystem::rename(vault.at(pageNote), vault.at("Notes/Projets/Plan.md"));
  const OpenJournal::Refresh after = vault.refresh();
  const JournalEntry moved = vault.head(kOtherID);
  ASSERT_TRUE(moved.document);
  EXPECT_EQ(moved.document->kind, JournalDocument::Kind::page);
  ASSERT_EQ(moved.document->folders.size(), 1u);
  // No entry stood for "Projets" before the pass. The directory gets a folder entry of its own,
  // and the page refers to it by identifier.
  const JournalEntry folder = vault.head(moved.document->folders[0]);
  EXPECT_EQ(folder.text, "Projets");
  EXPECT_EQ(folder.document->kind, JournalDocument::Kind::folder);
  EXPECT_FALSE(moved.deletedAt);
  // The user's file name is kept: the page's title is still "Idées", yet the note is not renamed
  // back to a name made from it.
  EXPECT_EQ(pathOf(after, kOtherID), "Notes/Projets/Plan.md");
  EXPECT_FALSE(after.state.notes.count(pageNote));
}

TEST_F(OpenJournalRefresh, CopyWithoutBaseIsRefusedAndLeftAsIs) {
  // Renaming the property leaves the entry's identifier without a base revision. The original note
  // also remains in place, so nothing tells which revision this copy would follow.
  const std::string copy = replaced(readFile(vault.at(pageNote)), "quorvane-base:", "autre:");
  writeFile(vault.at("Notes/Copie.md"), copy);
  const OpenJournal::Refresh after = vault.refresh();
  EXPECT_EQ(readFile(vault.at("Notes/Copie.md")), copy);
  ASSERT_FALSE(after.contents.unreadable.empty());
  EXPECT_EQ(after.contents.unreadable.back(), vault.at("Notes/Copie.md"));
  // One head shows that the refused copy did not become a competing revision of the page.
  EXPECT_EQ(vault.heads(kOtherID).size(), 1u);
}

TEST_F(OpenJournalRefresh, EditThatCannotBeImportedStaysAsTheUserLeftIt) {
  const std::string edited = replaced(readFile(vault.at(pageNote)), "created:", "status: urgent\ncreated:");
  writeFile(vault.at(pageNote), edited);
  // Three situations in turn: the edit is refused for the first time, then the entry has also
  // changed in the application, then nothing new has happened. The note must survive and be
  // reported in all three.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    // This gives the pass a reason to republish the note. Doing so would destroy the refused edit,
    // whose content exists nowhere else.
    if (pass == 1) vault.store.update(vault.heads(kOtherID).at(0), "Id\xC3\xA9" "es\nAilleurs", std::nullopt, updatedAt());
    const OpenJournal::Refresh after = vault.refresh();
    EXPECT_EQ(readFile(vault.at(pageNote)), edited);
    ASSERT_FALSE(after.contents.unreadable.empty());
    EXPECT_EQ(after.contents.unreadable.back(), vault.at(pageNote));
  }
}

TEST_F(OpenJournalRefresh, UserEditBetweenReadingAndPublishingIsNeverOverwritten) {
  // The entry changes in the application, so the pass must republish its note; the user saves
  // the note right after the pass has read it.
  vault.store.update(vault.heads(kOtherID).at(0), "Id\xC3\xA9" "es\nNouveau", std::nullopt, updatedAt());
  const std::string user = "mon texte";
  // Notes are read on several threads.
  std::atomic<bool> done{false};
  vault.files.afterRead = [&](const std::filesystem::path& path) {
    // exchange returns the previous value, so the replacement happens once even if several threads
    // read at the same time or the pass reads the note again before publishing.
    if (path == vault.at(pageNote) && !done.exchange(true)) {
      std::filesystem::remove(path);
      writeFile(path, user);
    }
  };
  const OpenJournal::Refresh after = vault.refresh();
  // The hook captures local variables by reference, so it is taken off before they go out of
  // scope.
  vault.files.afterRead = nullptr;
  EXPECT_EQ(readFile(vault.at(pageNote)), user);
  // The path must also leave the state. Were it still listed, the state would claim that the
  // user's text is the published revision.
  EXPECT_FALSE(after.state.notes.count(pageNote));
}

TEST_F(OpenJournalRefresh, RenamedNotesAreImportedEvenWhenDigestsStillMatchSomewhere) {
  // Swapping two published notes keeps the same set of digests; only a comparison path by path
  // sees that both moved.
  const std::filesystem::path a = vault.at(journalNote);
  const std::filesystem::path b = vault.at(pageNote);
  const std::string bytesA = readFile(a);
  const std::string bytesB = readFile(b);
  // Both contents were read beforehand, so this first write does not lose the bytes that the
  // second one needs.
  writeFile(a, bytesB);
  writeFile(b, bytesA);
  vault.refresh();
  // Each entry follows its front matter, not the path: the journal entry is now found where the
  // page was, and the reverse. Neither path is missing, so neither entry may be trashed.
  EXPECT_EQ(vault.head(kEntryID).openSource->path, pageNote);
  EXPECT_EQ(vault.head(kOtherID).openSource->path, journalNote);
  EXPECT_FALSE(vault.head(kEntryID).deletedAt);
  EXPECT_FALSE(vault.head(kOtherID).deletedAt);
}

TEST_F(OpenJournalRefresh, VanishedRootIsRepublishedNotTrashed) {
  // The whole root goes, not one note. A root that is missing may be a folder not yet synchronised
  // or moved by mistake, so its notes are written again instead of being taken as deletions.
  std::filesystem::remove_all(vault.at("Journal"));
  const OpenJournal::Refresh after = vault.refresh();
  EXPECT_FALSE(vault.head(kEntryID).deletedAt);
  EXPECT_TRUE(std::filesystem::exists(vault.at(journalNote)));
  EXPECT_TRUE(after.state.notes.count(journalNote));
  // A single deleted note in a root that still exists is a deletion.
  std::filesystem::remove(vault.at(pageNote));
  vault.refresh();
  EXPECT_TRUE(vault.head(kOtherID).deletedAt);
}

TEST_F(OpenJournalRefresh, PlantedSymbolicLinksAreNeitherReadNorWrittenThrough) {
  TempDir outside;
  const std::filesystem::path secret = outside / "secret.md";
  // The identifier is that of an entry in the vault, so reading through the link would show up as
  // a change to that entry and not just as an extra page.
  const std::string secretBytes = "---\nquorvane-id: 6f9619ff-8b86-d011-b42d-00c04fc964ff\n---\nvol";
  writeFile(secret, secretBytes);
  std::filesystem::create_symlink(secret, vault.at("Notes/lien.md"));
  // A second way out of the vault: here the walk itself would enter the outside directory if it
  // followed links between folders.
  std::filesystem::create_directory_symlink(outside.path(), vault.at("Notes/dossier"));
  const OpenJournal::Refresh after = vault.refresh();
  EXPECT_EQ(vault.heads(kEntryID).size(), 1u);  // nothing imported from the link
  EXPECT_FALSE(vault.head(kEntryID).deletedAt);
  EXPECT_EQ(readFile(secret), secretBytes);

  // A link standing at a published note's own path: that note is left unpublished and named,
  // the target untouched, and the pass goes on.
  std::filesystem::remove(vault.at(pageNote));
  std::filesystem::create_symlink(secret, vault.at(pageNote));
  // The change in the application makes the pass want to write this note, so the link is met when
  // publishing and not only when reading.
  vault.store.update(vault.heads(kOtherID).at(0), "Id\xC3\xA9" "es\nencore", std::nullopt, updatedAt());
  const OpenJournal::Refresh refused = vault.refresh();
  EXPECT_EQ(refused.unplacedNotes, std::set<std::string>{pageNote});
  EXPECT_NE(std::find(refused.contents.unreadable.begin(), refused.contents.unreadable.end(), vault.at(pageNote)),
            refused.contents.unreadable.end());
  EXPECT_FALSE(refused.state.notes.contains(pageNote));
  EXPECT_EQ(readFile(secret), secretBytes);
  // The link must still be there: renaming a temporary over it would have replaced it without
  // touching its target, and the digest of the target alone would not reveal that.
  EXPECT_TRUE(std::filesystem::is_symlink(vault.at(pageNote)));
  EXPECT_EQ(std::filesystem::directory_iterator(outside.path())->path(), secret);
}

TEST(OpenJournalVault, EmptyVaultWritesMarkerStateThenStopsEarly) {
  Vault vault;
  const OpenJournal::Refresh first = vault.refresh();
  // With no entries to add to it, the fingerprint is the digest of the marker alone. It is saved
  // all the same, which lets the second pass find it unchanged and stop before writing.
  EXPECT_EQ(first.state.inputFingerprint, vault.checksum.sha256(std::string_view("open-journal-1")));
  EXPECT_TRUE(first.state.notes.empty());
  EXPECT_EQ(vault.files.writes.size(), 1u);
  vault.refresh();
  EXPECT_TRUE(vault.files.writes.empty());
}

TEST(OpenJournalVault, NewNoteWithoutFrontMatterBecomesPage) {
  Vault vault;
  std::filesystem::create_directories(vault.at("Notes"));
  writeFile(vault.at("Notes/Libre.md"), "Une id\xC3\xA9" "e");
  const OpenJournal::Refresh after = vault.refresh();
  // The identifier is derived from the path and the exact bytes, so the test can compute it
  // without reading the store. It must use the bytes as they were before the pass adds front
  // matter.
  const Uuid id = openID("Notes/Libre.md", "Une id\xC3\xA9" "e", vault.checksum);
  const JournalEntry page = vault.head(id);
  EXPECT_EQ(page.text, "Une id\xC3\xA9" "e");
  EXPECT_EQ(page.document->kind, JournalDocument::Kind::page);
  EXPECT_FALSE(page.organization);
  EXPECT_EQ(pathOf(after, id), "Notes/Libre.md");
  // The file is rewritten in place with the entry's identity, so that later edits are taken as
  // revisions of this page instead of new notes.
  EXPECT_TRUE(OpenJournalDocument(readFile(vault.at("Notes/Libre.md"))).hasFrontMatter);
}

TEST(OpenJournalVault, IndentedFirstPropertyStaysAPropertyThroughLaterEdits) {
  Vault vault;
  std::filesystem::create_directories(vault.at("Notes"));
  // The first property is indented by one space. The properties are kept as text, so that space
  // must survive, while "collections" is taken out and stored in the entry's organization.
  const std::string bytes = "---\n tags: [a]\ncollections: [\"c\"]\n---\nCorps";
  writeFile(vault.at("Notes/Libre.md"), bytes);
  vault.refresh();
  const Uuid id = openID("Notes/Libre.md", bytes, vault.checksum);
  EXPECT_EQ(vault.head(id).openSource->properties, " tags: [a]");
  // The second edit starts from the note republished after the first, so a property altered by one
  // round trip would fail in the next.
  for (const char* text : {"Corps modifi\xC3\xA9", "Encore"}) {
    const std::string note = readFile(vault.at("Notes/Libre.md"));
    // The bodies contain no "---", so the last occurrence is the line closing the front matter.
    // Adding 4 skips its three dashes and newline, and the body is replaced from there.
    const size_t body = note.rfind("---\n") + 4;
    writeFile(vault.at("Notes/Libre.md"), note.substr(0, body) + text);
    const OpenJournal::Refresh after = vault.refresh();
    EXPECT_TRUE(after.contents.unreadable.empty()) << note;
    const JournalEntry head = vault.head(id);
    EXPECT_EQ(head.text, text);
    EXPECT_EQ(head.openSource->properties, " tags: [a]");
    EXPECT_EQ(head.organization->collections(), (std::vector<std::string>{"c"}));
  }
}

TEST(OpenJournalVault, ManyNewNotesInOneFolderShareOneFolderEntry) {
  Vault vault;
  std::filesystem::create_directories(vault.at("Notes/Sub"));
  // The forty notes are all new in the same pass, so the folder entry made for the first must be
  // found again by the other thirty-nine.
  for (int i = 0; i < 40; ++i) writeFile(vault.at("Notes/Sub/Note " + std::to_string(i) + ".md"), "Texte " + std::to_string(i));
  const OpenJournal::Refresh after = vault.refresh();
  EXPECT_EQ(after.state.notes.size(), 40u);
  EXPECT_TRUE(after.contents.unreadable.empty());

  const OpenJournalArchive archive(vault.store);
  ASSERT_EQ(archive.folderRevisions.size(), 1u);
  const JournalEntryFile folder = archive.folderRevisions.begin()->second;
  EXPECT_TRUE(archive.isHead(folder));
  EXPECT_EQ(archive.header(folder)->text, "Sub");
  // Forty pages and the one folder.
  EXPECT_EQ(archive.entryIDs.size(), 41u);
  // Folders are not among the selected heads, so each one here is a page and must name the shared
  // folder as its only parent.
  for (const JournalEntryFile& head : archive.selectedHeads()) {
    EXPECT_EQ(archive.revisions.at(head).document->folders, (std::vector<Uuid>{folder.id()}));
  }
  // Deleting a note trashes only its entry's head; a superseded revision is never a head.
  const std::string deleted = after.state.notes.begin()->first;
  const std::string revision = after.state.notes.begin()->second.revision;
  std::filesystem::remove(vault.at(deleted));
  vault.refresh();
  const OpenJournalArchive later(vault.store);
  const JournalEntryFile old = later.byFilename.at(revision);
  EXPECT_FALSE(later.isHead(old));
  // The trashing revision supersedes the published one, which is therefore listed here and is no
  // longer a head.
  EXPECT_TRUE(later.superseded.count(revision));
  // Of 41 entries, the folder and the trashed page are left out: 41 - 2 = 39.
  EXPECT_EQ(later.selectedHeads().size(), 39u);
}

TEST(OpenJournalVault, InstalledRefreshRunsFromTheStoreSeam) {
  Vault vault;
  // A second store on the same directory, without the recording file system. The refresh is
  // reached only through what installOpenJournal adds to this store, not through the journal of
  // the vault.
  JournalEntryStore store(VaultLayout(vault.dir.path()), vault.checksum);
  installOpenJournal(store);
  store.create(kEntryID, "x", std::nullopt, createdAt());
  EXPECT_EQ(store.refreshWorkingFiles().files.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(vault.at("Journal/2024-05-01-6f9619ff.md")));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(OpenJournalVault, ResolvingAndReadingPaths) {
  Vault vault;
  std::filesystem::create_directories(vault.at("Notes"));
  std::filesystem::create_directories(vault.at("dehors"));
  // The target lies inside the vault, and the path is refused all the same: what counts is that a
  // component is a link, not where it leads.
  std::filesystem::create_directory_symlink(vault.at("dehors"), vault.at("Journal"));
  struct Case {
    std::string path;
    bool accepted;
  };
  // Accepted paths need not exist yet, as neither of the two does. Refused ones are the empty
  // path, empty, "." or ".." components, a control character, a backslash, and a link either as
  // the last component or on the way.
  const Case cases[] = {
      {".quorvane/open-journal.json", true}, {"Notes/a.md", true},  {"", false},
      {"Notes//a.md", false},                {"Notes/../a.md", false}, {"Notes/./a.md", false},
      {"Notes/a\tb.md", false},              {"Notes/a\\b.md", false}, {"Journal", false},
      {"Journal/x.md", false},
  };
  for (const Case& c : cases) {
    bool accepted = true;
    try {
      vault.journal.files().openURL(c.path);
    } catch (const JournalEntryError& error) {
      EXPECT_EQ(error.errorCase(), JournalEntryError::Case::invalidFilename);
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.path;
  }

  const OpenJournalFiles& files = vault.journal.files();
  writeFile(vault.at("Notes/four.md"), "abcd");
  // A missing file gives an empty optional, not an error, so callers can tell absence from
  // refusal.
  EXPECT_FALSE(files.openData(vault.at("Notes/none.md"), 10));
  // The limit is inclusive: four bytes pass with a limit of 4 and are refused with 3.
  EXPECT_EQ(files.openData(vault.at("Notes/four.md"), 4), "abcd");
  // True only for the tooLarge case. A directory and a symbolic link are refused with that same
  // case, so it does not prove that the size was the reason.
  auto refusal = [&](const std::filesystem::path& path, int64_t limit) {
    try {
      files.openData(path, limit);
    } catch (const JournalEntryError& error) {
      return error.errorCase() == JournalEntryError::Case::tooLarge;
    }
    return false;
  };
  EXPECT_TRUE(refusal(vault.at("Notes/four.md"), 3));
  EXPECT_TRUE(refusal(vault.at("Notes"), 100));
  std::filesystem::create_symlink(vault.at("Notes/four.md"), vault.at("Notes/link.md"));
  EXPECT_TRUE(refusal(vault.at("Notes/link.md"), 100));
}

TEST(OpenJournalVault, AssetNamesAndLinkLines) {
  Vault vault;
  const std::string digest = vault.checksum.sha256(std::string_view("PDF"));
  struct Case {
    std::string name;
    std::string path;
  };
  const std::string media = "M\xC3\xA9" "dias/";
  // The digest goes between the stem and the extension, split at the last dot. A trailing dot
  // leaves no extension, and a long one is cut to 16 characters: "extensiontreslongue" gives
  // "extensiontreslon". Forbidden characters become "-", so "v2?" followed by the separator ends
  // in "--".
  const Case cases[] = {
      {"Compte rendu.pdf", media + "Compte rendu-" + digest + ".pdf"},
      {"sans", media + "sans-" + digest},
      {"fin.", media + "fin-" + digest},
      {".cache", media + "cache-" + digest},  // a leading dot starts no extension
      {"a.b.extensiontreslongue", media + "a.b-" + digest + ".extensiontreslon"},
      {"r\xC3\xA9sum\xC3\xA9: v2?.txt", media + "r\xC3\xA9sum\xC3\xA9- v2--" + digest + ".txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(vault.journal.openAssetPath("PDF", c.name, "M\xC3\xA9" "dias"), c.path) << c.name;

  JournalKnowledge knowledge;
  knowledge.transcript = std::vector<JournalTranscriptSegment>{{0, "Bonjour"}};
  knowledge.board = JournalBoard();
  // One of each kind of media: two photos, an attachment, an audio recording, a transcript and a
  // board, which makes the six lines expected below, in that order.
  const JournalEntry e = entry("x", {.photo = jpeg(20),
                                     .extraPhotos = std::vector<std::string>{jpeg(30)},
                                     .attachments = std::vector<JournalAttachment>{{kFolderB, "n [1].pdf", "PDF"}},
                                     .knowledge = knowledge,
                                     .audio = audioOf(2)});
  OpenJournalState state;
  const OpenJournal::PublishedAssets assets =
      vault.journal.publishOpenAssets(e, "Notes/A/n.md", {}, {}, state);
  ASSERT_EQ(assets.lines.size(), 6u);
  // The note is two folders deep, in "Notes/A/", so its links climb twice before entering the
  // media folder.
  EXPECT_EQ(assets.lines[0].rfind("![Photo 1](../../M%C3%A9dias/photo-", 0), 0u);
  EXPECT_EQ(assets.lines[1].rfind("![Photo 2](", 0), 0u);
  // The name is escaped in two ways: Markdown backslashes for the brackets in the label,
  // percent-encoding in the destination, where the space is %20 and the brackets are %5B and %5D.
  EXPECT_EQ(assets.lines[2], "[n \\[1\\].pdf](../../M%C3%A9dias/n%20%5B1%5D-" + digest + ".pdf)");
  EXPECT_EQ(assets.lines[3].rfind("[Audio](", 0), 0u);
  EXPECT_EQ(assets.lines[4].rfind("[Transcription](", 0), 0u);
  EXPECT_EQ(assets.lines[5].rfind("[Canevas](../../Canevas/canevas-", 0), 0u);
  EXPECT_EQ(state.assets.size(), 6u);
  const std::string id = kEntryID.lowerString();
  // The text of an entry may name its photo with or without "./", so both spellings lead to the
  // same published file. Later photos carry their rank, as in "-2".
  EXPECT_EQ(assets.photos.at(id + ".jpg"), assets.photos.at("./" + id + ".jpg"));
  EXPECT_TRUE(assets.photos.count(id + "-2.jpg"));
  // Each digest in the state is compared with that of the file on disk, which shows that the files
  // were written whole and under the right names.
  for (const auto& [path, assetDigest] : state.assets) {
    EXPECT_EQ(vault.checksum.sha256(vault.at(path)), assetDigest) << path;
  }
  // Published again: nothing is written twice.
  vault.files.writes.clear();
  vault.journal.publishOpenAssets(e, "Notes/A/n.md", {}, {}, state);
  EXPECT_TRUE(vault.files.writes.empty());
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(OpenJournalVault, LinksAndPhotosSurviveAnOutsideEdit) {
  Vault vault;
  const std::string self = kEntryID.lowerString();
  const std::string other = kOtherID.lowerString();
  vault.store.create(kOtherID, "Cible", std::nullopt, createdAt(), {}, {}, {}, kPage);
  // In the store, the link names an entry by identifier and the photo by the entry's own
  // identifier. Neither depends on where notes are published, so publishing has to turn both into
  // relative paths.
  vault.store.create(kEntryID, "Voir [la cible](quorvane://note/" + other + ") et ![photo](" + self + ".jpg)\n",
                     jpeg(50), createdAt());
  const OpenJournal::Refresh first = vault.refresh();
  const std::string note = pathOf(first, kEntryID);
  const std::string published = readFile(vault.at(note));
  EXPECT_NE(published.find("[la cible](../Notes/Cible-1b4e28ba.md)"), std::string::npos) << published;
  EXPECT_NE(published.find("![photo](../M%C3%A9dias/photo-"), std::string::npos) << published;

  // Adds a wiki link, which names a note by its file name without folder or extension. The two
  // links already published stay as they are and must be translated back as well.
  writeFile(vault.at(note), replaced(published, "Voir", "Revoir [[Cible-1b4e28ba]]"));
  vault.refresh();
  const JournalEntry imported = vault.head(kEntryID);
  // All three return to identifiers. The wiki link had no label of its own, so the note's name
  // becomes its label. Storing the relative paths instead would break the links as soon as a note
  // moved.
  EXPECT_EQ(imported.text, "Revoir [Cible-1b4e28ba](quorvane://note/" + other + ") [la cible](quorvane://note/" +
                               other + ") et ![photo](" + self + ".jpg)\n");
  EXPECT_EQ(imported.photo, jpeg(50));
}

TEST(OpenJournalVault, EscapedJournalLinksFollowTheirTargetsNote) {
  const std::string other = kOtherID.lowerString();
  // Four spellings of one address once Markdown is decoded: plain, the colon as an entity, the
  // colon after a backslash, and the letter "q" as an entity. A plain search for the scheme would
  // find the first alone.
  for (const std::string scheme : {"quorvane://", "quorvane&#58;//", "quorvane\\://", "&#113;uorvane://"}) {
    SCOPED_TRACE(scheme);
    Vault vault;
    vault.store.create(kOtherID, "Cible", std::nullopt, createdAt(), {}, {}, {}, kPage);
    vault.store.create(kEntryID, "Voir [la cible](" + scheme + "note/" + other + ")\n", std::nullopt, createdAt());
    const OpenJournal::Refresh first = vault.refresh();
    const std::string note = pathOf(first, kEntryID);
    EXPECT_NE(readFile(vault.at(note)).find("](../Notes/Cible-1b4e28ba.md)"), std::string::npos);
    // The target is renamed in the application: the linking note must follow it.
    vault.store.update(vault.heads(kOtherID).at(0), "Renomm\xC3\xA9" "e", std::nullopt, updatedAt());
    const OpenJournal::Refresh after = vault.refresh();
    const std::string published = readFile(vault.at(note));
    EXPECT_NE(published.find("](../Notes/Renomm%C3%A9e-1b4e28ba.md)"), std::string::npos) << published;
  }
}

TEST(OpenJournalVault, ANoteTooLargeToRenderIsSkippedTheRestPublished) {
  Vault vault;
  // The long title makes a long file name, which each link to this page repeats in its
  // destination.
  const std::string target = std::string(120, 'C');
  vault.store.create(kOtherID, target, std::nullopt, createdAt(), {}, {}, {}, kPage);
  // Under the store's text limit, over the note limit once every link is a long relative path.
  const std::string link = "[a](quorvane://note/" + kOtherID.lowerString() + ")\n";
  std::string text = std::string(100'000, 'x') + "\n\n";
  while (text.size() + link.size() < JournalEntry::maximumTextBytes) text += link;
  vault.store.create(kEntryID, text, std::nullopt, createdAt());
  const Uuid third = Uuid::parse("0f9619ff-8b86-d011-b42d-00c04fc964ff").value();
  vault.store.create(third, "Troisi\xC3\xA8me", std::nullopt, createdAt());

  // The second pass checks that the skipped note is tried and reported again, and that it does not
  // make the pass forget the notes already published.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const OpenJournal::Refresh after = vault.refresh();
    EXPECT_EQ(pathOf(after, kEntryID), "");
    EXPECT_NE(pathOf(after, kOtherID), "");
    EXPECT_NE(pathOf(after, third), "");
    // The skipped note must be absent from the saved state too. If it were listed, its missing
    // file would look like a deletion by the user on the next pass.
    EXPECT_EQ(OpenJournalState::decode(readFile(vault.at(".quorvane/open-journal.json"))), after.state);
    ASSERT_EQ(after.contents.unreadable.size(), 1u);
    EXPECT_EQ(after.contents.unreadable[0], vault.at("Journal/2024-05-01-6f9619ff.md"));
    EXPECT_FALSE(std::filesystem::exists(vault.at("Journal/2024-05-01-6f9619ff.md")));
  }
}

TEST(OpenJournalVault, ANoteWhoseNameIsRefusedIsSkippedTheRestPublished) {
  // The first four codes concern one name, so the other notes can still be published. The last
  // four would hit other notes as well or tell nothing about the name, so the pass must fail and
  // not report a single unreadable note.
  const struct {
    int code;
    bool skipped;  // else the pass fails with the file system's error
  } cases[] = {
      {ENAMETOOLONG, true}, {EINVAL, true}, {EILSEQ, true}, {ENOTDIR, true},
      {ENOSPC, false}, {EROFS, false}, {EIO, false}, {EACCES, false},
  };
  for (const auto& c : cases)
  for (const bool atRename : {false, true}) {
    SCOPED_TRACE(std::string(std::strerror(c.code)) + (atRename ? " at the rename" : " at the write"));
    Vault vault;
    // Each error is tried at both moments, since a temporary has a name of its own and can be
    // written even where the final name is refused.
    vault.files.refusesAtRename = atRename;
    vault.store.create(kEntryID, "RefusÃ©" "e", std::nullopt, createdAt());
    const Uuid third = Uuid::parse("0f9619ff-8b86-d011-b42d-00c04fc964ff").value();
    vault.store.create(third, "TroisiÃ¨me", std::nullopt, createdAt());
    vault.files.refusal = std::pair<std::string, int>("2024-05-01-6f9619ff.md", c.code);
    if (!c.skipped) {
      EXPECT_THROW(vault.refresh(), FileSystemError);
      continue;
    }
    // Tried again on every pass, and reported each time.
    for (int pass = 0; pass < 2; ++pass) {
      const OpenJournal::Refresh after = vault.refresh();
      EXPECT_EQ(pathOf(after, kEntryID), "");
      // The other entry's note shows that the pass went on after the refusal.
      EXPECT_NE(pathOf(after, third), "");
      EXPECT_TRUE(std::filesystem::exists(vault.at(pathOf(after, third))));
      ASSERT_EQ(after.contents.unreadable.size(), 1u);
      EXPECT_EQ(after.contents.unreadable[0], vault.at("Journal/2024-05-01-6f9619ff.md"));
    }
    // With the refusal lifted, the note appears although its entry has not changed: a skipped note
    // must not let the pass conclude that there is nothing to do.
    vault.files.refusal.reset();
    EXPECT_EQ(pathOf(vault.refresh(), kEntryID), "Journal/2024-05-01-6f9619ff.md");
  }
}

// A full disk while a note's media are written holds for every note: the pass ends in its own
// words and no state names a file that is not there.
TEST(OpenJournalVault, AFullDiskWhileWritingMediaEndsThePass) {
  Vault vault;
  vault.store.create(kEntryID, "Photo", jpeg(20), createdAt());
  vault.files.mediaRefusal = ENOSPC;
  EXPECT_THROW(vault.refresh(), FileSystemError);
  // The state is not saved when the pass fails, so the next one starts again without believing
  // that the photo was published.
  EXPECT_FALSE(std::filesystem::exists(vault.at(".quorvane/open-journal.json")));
  vault.files.mediaRefusal.reset();
  const OpenJournal::Refresh after = vault.refresh();
  ASSERT_EQ(after.state.assets.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(vault.at(after.state.assets.begin()->first)));
}

TEST(OpenJournalVault, EditOfPurgedBaseIsRefusedUntouchedNoteIsNot) {
  Vault vault;
  OpenJournalArchive archive(vault.store);
  // A well-formed revision name that the store does not hold. It is also given in the last
  // argument of the calls below, except the one testing the path.
  const std::string base = JournalEntryFile::filename(kEntryID, std::string(64, 'a'));
  const std::string untouched = OpenJournalDocument::render(entry("x"), base, "Notes/a.md", "x", {}, vault.checksum);
  // The note still matches its published digest, so there is nothing to import and the missing
  // base does not matter.
  EXPECT_FALSE(vault.journal.importOpenNote(untouched, "Notes/a.md", {}, std::nullopt, archive, {base}));
  try {
    // One added letter breaks the match with the digest. The note is now an edit, and the revision
    // it should follow no longer exists.
    vault.journal.importOpenNote(untouched + "y", "Notes/a.md", {}, std::nullopt, archive, {base});
    ADD_FAILURE() << "an edit of a purged revision was imported";
  } catch (const JournalEntryError& error) {
    EXPECT_EQ(error.errorCase(), JournalEntryError::Case::invalidEntry);
  }
  try {
    // The content is the same untouched note as above, so the refusal comes from the path alone:
    // its first folder is not a note root.
    vault.journal.importOpenNote(untouched, "Autre/a.md", {}, std::nullopt, archive, {});
    ADD_FAILURE() << "a path outside the note roots was imported";
  } catch (const JournalEntryError& error) {
    EXPECT_EQ(error.errorCase(), JournalEntryError::Case::invalidFilename);
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(OpenJournalVault, PathsDifferingOnlyInCaseOrCompositionCollide) {
  Vault vault;
  std::filesystem::create_directories(vault.at("Notes"));
  // Precomposed and decomposed "é", and a capital letter: one name for a user.
  writeFile(vault.at("Notes/Id\xC3\xA9" "e.md"), "un");
  writeFile(vault.at("Notes/ide\xCC\x81" "e.md"), "deux");
  const OpenJournal::Refresh after = vault.refresh();
  const Uuid first = openID("Notes/Id\xC3\xA9" "e.md", "un", vault.checksum);
  const Uuid second = openID("Notes/ide\xCC\x81" "e.md", "deux", vault.checksum);
  const std::string a = pathOf(after, first);
  const std::string b = pathOf(after, second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // The later revision file name yields: its identifier prefix goes before the extension.
  const bool firstWins = vault.heads(first).at(0).filename() < vault.heads(second).at(0).filename();
  const std::string loser = firstWins ? b : a;
  const Uuid loserID = firstWins ? second : first;
  EXPECT_NE(loser.find("-" + loserID.lowerString().substr(0, 8) + ".md"), std::string::npos) << loser;
  // The winner keeps the exact spelling the user gave it: names are folded to be compared, not to
  // be written.
  EXPECT_EQ(firstWins ? a : b, firstWins ? "Notes/Id\xC3\xA9" "e.md" : "Notes/ide\xCC\x81" "e.md");
}

TEST(OpenJournalVault, DeepestPageTheModelAllowsStillHasANote) {
  Vault vault;
  std::vector<Uuid> chain;
  for (int depth = 0; depth < 13; ++depth) {
    const Uuid id = Uuid::random();
    // The chain is passed before the new identifier joins it, so each folder lists its ancestors
    // from the outermost down and not itself.
    vault.store.create(id, "d", std::nullopt, createdAt(), {}, {}, {},
                       JournalDocument{JournalDocument::Kind::folder, chain, std::nullopt});
    chain.push_back(id);
    // Ends the loop once the chain is as long as a document allows. The page below then takes the
    // full chain, the deepest placement possible.
    if (chain.size() == JournalDocument::maximumFolders) break;
  }
  vault.store.create(kOtherID, "profond", std::nullopt, createdAt(), {}, {}, {},
                     JournalDocument{JournalDocument::Kind::page, chain, std::nullopt});
  const OpenJournal::Refresh first = vault.refresh();
  // 12 folders: Notes, 12 directories and the file make 14 components, the deepest a note has.
  EXPECT_EQ(pathOf(first, kOtherID).empty(), false);
}

}  // namespace
}  // namespace quorvane

#include "core/common/cancellation.h"
#include "core/common/parallel_reads.h"

namespace quorvane {
namespace {

TEST(ParallelReads, EveryIndexOnceFirstFailureAndCancellation) {
  // Covers no work at all, a single index, a small count and one large enough to be shared among
  // threads.
  for (size_t count : {0u, 1u, 63u, 1000u}) {
    // Atomic counters, because the callback runs on several threads. The vector gets its size at
    // construction, as atomics cannot be moved by a later resize.
    std::vector<std::atomic<int>> seen(count);
    forEachInParallel(count, [&](size_t i) { seen[i].fetch_add(1); });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << count << " " << i;
  }
  // An exception thrown by the callback, perhaps on another thread, must come out of the call in
  // the caller's thread with its type kept.
  EXPECT_THROW(forEachInParallel(1000, [](size_t i) {
                 if (i == 500) throw std::runtime_error("boom");
               }),
               std::runtime_error);
  CancellationToken token;
  token.cancel();
  // The scope makes the token the current one for the calls that follow, so forEachInParallel
  // finds it without a parameter. It is already cancelled, and the call must report that by
  // throwing instead of returning as if the work were done.
  CancellationScope scope(token);
  std::atomic<int> ran{0};
  EXPECT_THROW(forEachInParallel(1000, [&](size_t) { ran.fetch_add(1); }), CancellationError);
}

}  // namespace
}  // namespace quorvane
