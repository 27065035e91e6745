// Two vaults whose journals and open journals travel through one shared folder served by the
// folder gateway: entries, edits made in the folder, conflicts, trash, purges, a folder that
// lost its notes, quiet runs that change nothing, and runs killed part way.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "core/openjournal/open_journal_document.h"
#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const Date kAt = dateFromUTC(2026, 3, 1, 8, 0, 0);

// Vault-relative paths of the notes below a root folder.
std::vector<std::string> notesUnder(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string folder : {"Notes", "Journal"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& item : fs::recursive_directory_iterator(root / folder))
      if (item.is_regular_file()) out.push_back(item.path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string noteHolding(const fs::path& root, std::string_view text) {
  for (const std::string& path : notesUnder(root))
    if (readFile(root / path).find(text) != std::string::npos) return path;
  return "";
}

// Size and time of every file and folder of a vault but its read cache: a run may keep there the
// stamps of files that have grown old enough to be trusted since the last one, which a quiet run
// does on a slow machine, and the settings folder's own time moves with it.
std::map<std::string, std::pair<int64_t, int64_t>> vaultPicture(const fs::path& root) {
  auto picture = treePicture(root);
  std::erase_if(picture, [](const auto& file) {
    return file.first == ".quorvane" || file.first.starts_with(".quorvane/read-cache-");
  });
  return picture;
}

class TwoJournals : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path shared = dir / "Shared";
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{(fs::create_directories(dir / "Shared"), shared), checksum, access};
  JournalDevice a{dir.path(), "laptop", gateway};
  JournalDevice b{dir.path(), "desktop", gateway};

  static SyncOutcome clean(JournalDevice& device) {
    const SyncOutcome outcome = device.sync();
    EXPECT_TRUE(outcome.isClean()) << describe(outcome);
    return outcome;
  }

  // The text of every current, untrashed entry of a device.
  static std::set<std::string> texts(const JournalDevice& device) {
    std::set<std::string> out;
    const OpenJournalArchive archive(device.store());
    for (const JournalEntryFile& head : archive.heads())
      if (const JournalEntry* header = archive.header(head); header && !header->deletedAt)
        out.insert(device.store().read(head).text);
    return out;
  }

  static std::set<std::string> trashedTexts(const JournalDevice& device) {
    std::set<std::string> out;
    const OpenJournalArchive archive(device.store());
    for (const JournalEntryFile& head : archive.heads())
      if (const JournalEntry* header = archive.header(head); header && header->deletedAt)
        out.insert(device.store().read(head).text);
    return out;
  }

  static JournalEntryFile head(const JournalDevice& device, const Uuid& id) {
    const OpenJournalArchive archive(device.store());
    for (const JournalEntryFile& file : archive.heads())
      if (file.id() == id) return file;
    throw std::logic_error("no head");
  }
};

TEST_F(TwoJournals, EntriesNotesAndQuietRunsBetweenTwoVaults) {
  const Uuid id = Uuid::random();
  a.store().create(id, "Premier jour au bord du lac", std::nullopt, kAt);
  const SyncOutcome first = clean(a);
  EXPECT_EQ(first.uploadedJournalEntries, 1);
  const std::string note = noteHolding(shared, "Premier jour au bord du lac");
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(readFile(shared / note), readFile(a.root() / note));

  const SyncOutcome adopting = clean(b);
  EXPECT_EQ(adopting.downloadedJournalEntries, 1);
  EXPECT_EQ(texts(b), std::set<std::string>{"Premier jour au bord du lac"});
  EXPECT_EQ(readFile(b.root() / note), readFile(shared / note));

  // Nothing changed: nothing sent, no file touched in either vault or in the folder.
  clean(a);
  clean(b);
  const auto folder = treePicture(shared), vaultA = vaultPicture(a.root()), vaultB = vaultPicture(b.root());
  for (JournalDevice* device : {&a, &b}) {
    const SyncOutcome quiet = clean(*device);
    EXPECT_EQ(quiet.uploadedJournalEntries + quiet.downloadedJournalEntries, 0);
    EXPECT_EQ(countOf(device->client().log, "PUT"), 0u);
    EXPECT_EQ(countOf(device->client().log, "MKCOL"), 0u);
    EXPECT_EQ(countOf(device->client().log, "DELETE"), 0u);
  }
  EXPECT_EQ(treePicture(shared), folder);
  EXPECT_EQ(vaultPicture(a.root()), vaultA);
  EXPECT_EQ(vaultPicture(b.root()), vaultB);

  // An edit on A reaches B, whose note is rendered again.
  a.store().update(head(a, id), "Premier jour au bord du lac, sous la pluie", std::nullopt, kAt.adding(3600));
  clean(a);
  clean(b);
  EXPECT_EQ(texts(b), std::set<std::string>{"Premier jour au bord du lac, sous la pluie"});
  EXPECT_NE(readFile(b.root() / note).find("sous la pluie"), std::string::npos);
}

TEST_F(TwoJournals, ANoteEditedInTheFolderComesBackAsARevisionAndIsSentAgainUnderIfMatch) {
  const Uuid id = Uuid::random();
  a.store().create(id, "Liste de courses", std::nullopt, kAt);
  clean(a);
  clean(b);
  const std::string note = noteHolding(shared, "Liste de courses");
  ASSERT_FALSE(note.empty());
  std::string bytes = readFile(shared / note);
  bytes.replace(bytes.find("Liste de courses"), 16, "Liste de courses : pain, olives");
  writeFile(shared / note, bytes);

  const SyncOutcome importing = clean(b);
  EXPECT_GE(importing.downloadedJournalEntries, 1);
  EXPECT_EQ(texts(b), std::set<std::string>{"Liste de courses : pain, olives"});
  // The entry is published again from its new revision, over the edited copy, under its ETag.
  const auto put = std::find(b.client().log.begin(), b.client().log.end(), "PUT /Shared/" + note);
  ASSERT_NE(put, b.client().log.end());
  const HTTPRequest& request = b.client().requests[static_cast<size_t>(put - b.client().log.begin())];
  EXPECT_TRUE(request.headers.contains("If-Match"));
  EXPECT_EQ(request.headers.at("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(readFile(shared / note), readFile(b.root() / note));

  clean(a);
  EXPECT_EQ(texts(a), std::set<std::string>{"Liste de courses : pain, olives"});
}

TEST_F(TwoJournals, ConflictingRevisionsBothSurviveOnBothDevices) {
  const Uuid id = Uuid::random();
  a.store().create(id, "Version commune", std::nullopt, kAt);
  clean(a);
  clean(b);
  a.store().update(head(a, id), "Version du portable", std::nullopt, kAt.adding(60));
  b.store().update(head(b, id), "Version du bureau", std::nullopt, kAt.adding(120));
  clean(a);
  clean(b);
  clean(a);
  std::set<std::string> headsA, headsB;
  for (const JournalEntryFile& file : OpenJournalArchive(a.store()).heads()) headsA.insert(file.filename());
  for (const JournalEntryFile& file : OpenJournalArchive(b.store()).heads()) headsB.insert(file.filename());
  EXPECT_EQ(headsA.size(), 2u);
  EXPECT_EQ(headsA, headsB);
  EXPECT_EQ(texts(a), (std::set<std::string>{"Version du portable", "Version du bureau"}));
  EXPECT_EQ(texts(b), texts(a));
}

TEST_F(TwoJournals, TrashAndDeletionsTravelButALostFolderTrashesNothing) {
  const Uuid kept = Uuid::random(), trashed = Uuid::random(), deleted = Uuid::random();
  a.store().create(kept, "Gardée", std::nullopt, kAt);
  a.store().create(trashed, "À jeter", std::nullopt, kAt.adding(60));
  a.store().create(deleted, "Effacée du dossier", std::nullopt, kAt.adding(120));
  clean(a);
  clean(b);
  const std::string trashedNote = noteHolding(shared, "À jeter");
  const std::string deletedNote = noteHolding(shared, "Effacée du dossier");
  ASSERT_FALSE(trashedNote.empty());
  ASSERT_FALSE(deletedNote.empty());

  // Trashed on A: trashed on B, its note gone from the folder and from B's mirror.
  a.store().moveToTrash(head(a, trashed), kAt.adding(600));
  clean(a);
  EXPECT_FALSE(fs::exists(shared / trashedNote));
  clean(b);
  EXPECT_EQ(trashedTexts(b), std::set<std::string>{"À jeter"});
  EXPECT_FALSE(fs::exists(b.root() / trashedNote));

  // One note deleted in the folder: its entry goes to the trash.
  fs::remove(shared / deletedNote);
  clean(b);
  EXPECT_EQ(trashedTexts(b), (std::set<std::string>{"À jeter", "Effacée du dossier"}));
  clean(a);
  EXPECT_EQ(texts(a), std::set<std::string>{"Gardée"});

  // Notes folders emptied, then the whole folder lost: nothing trashed, the notes published again.
  for (const std::string root : {"Notes", "Journal"}) fs::remove_all(shared / root);
  SyncOutcome emptied = b.sync();
  EXPECT_EQ(texts(b), std::set<std::string>{"Gardée"});
  EXPECT_FALSE(emptied.isClean());
  EXPECT_TRUE(fs::exists(shared / noteHolding(b.root(), "Gardée")));
  for (const auto& item : fs::directory_iterator(shared)) fs::remove_all(item.path());
  const SyncOutcome lost = a.sync();
  EXPECT_EQ(texts(a), std::set<std::string>{"Gardée"});
  EXPECT_EQ(lost.anomalies.size(), 1u) << describe(lost);
  EXPECT_TRUE(fs::exists(shared / noteHolding(a.root(), "Gardée")));
  clean(b);
  EXPECT_EQ(texts(b), std::set<std::string>{"Gardée"});
}

TEST_F(TwoJournals, ANoteMovedInTheFolderKeepsItsEntry) {
  const Uuid moved = Uuid::random();
  a.store().create(moved, "Déplacée", std::nullopt, kAt);
  clean(a);
  clean(b);
  const std::string before = noteHolding(shared, "Déplacée");
  ASSERT_FALSE(before.empty());
  const fs::path after = fs::path(before).parent_path() / "Ailleurs.md";
  fs::rename(shared / before, shared / after);

  // The note under its new name still names its entry: nothing goes to the trash.
  clean(b);
  clean(a);
  EXPECT_EQ(texts(a), std::set<std::string>{"Déplacée"});
  EXPECT_EQ(texts(b), std::set<std::string>{"Déplacée"});
  EXPECT_TRUE(trashedTexts(a).empty());
  EXPECT_TRUE(trashedTexts(b).empty());
  EXPECT_FALSE(noteHolding(shared, "Déplacée").empty());
}

TEST_F(TwoJournals, APurgeRemovesRevisionsAndNotesEverywhere) {
  const Uuid kept = Uuid::random(), purged = Uuid::random();
  a.store().create(kept, "Reste", std::nullopt, kAt);
  a.store().create(purged, "À effacer pour de bon", std::nullopt, kAt);
  clean(a);
  clean(b);
  const std::string note = noteHolding(shared, "À effacer pour de bon");
  a.store().moveToTrash(head(a, purged), kAt.adding(60));
  clean(a);
  ASSERT_EQ(a.store().purgeTrash({}), 1);
  const SyncOutcome purging = clean(a);
  EXPECT_FALSE(purging.removedRemoteFiles.empty());
  for (const auto& item : fs::recursive_directory_iterator(shared / "entries"))
    EXPECT_EQ(item.path().filename().string().find(purged.lowerString()), std::string::npos) << item.path();
  EXPECT_FALSE(fs::exists(shared / note));

  // B takes the record from the folder and forgets the entry too.
  const SyncOutcome adopting = clean(b);
  EXPECT_TRUE(adopting.journalPurgesChanged);
  EXPECT_EQ(texts(b), std::set<std::string>{"Reste"});
  EXPECT_TRUE(trashedTexts(b).empty());
  for (const auto& item : fs::recursive_directory_iterator(shared / "entries"))
    EXPECT_EQ(item.path().filename().string().find(purged.lowerString()), std::string::npos) << item.path();
  EXPECT_FALSE(fs::exists(b.root() / note));
}

TEST_F(TwoJournals, HostileNotePathsNeverLeadOutsideTheVault) {
  a.store().create(Uuid::random(), "Ordinaire", std::nullopt, kAt);
  clean(a);
  // Names no device could write, and a note too large for any device: left on the server.
  writeFile(shared / "Notes" / "retour\\..md", "x");
  writeFile(shared / "Notes" / "ligne\x01.md", "x");
  writeFile(shared / "Notes" / (std::string(241, 'n') + ".md"), "x");
  writeFile(shared / "Notes" / "énorme.md", std::string(OpenJournalDocument::maximumNoteBytes + 1, 'x'));
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", shared / "Notes" / "Lien");
  writeFile(dir / "outside" / "dehors.md", "# Dehors\n");
  EXPECT_EQ(b.sync().anomalies,
            std::vector{SyncAnomaly::actionFailed("note Markdown distante trop volumineuse", std::nullopt)});
  EXPECT_EQ(texts(b), std::set<std::string>{"Ordinaire"});
  EXPECT_EQ(notesUnder(b.root()), notesUnder(a.root()));

  // B's own "Notes/Lien" is a link out of the vault, and the folder holds a new note below that
  // name: the note becomes an entry, but its note is never written through the link.
  fs::remove(shared / "Notes" / "Lien");
  fs::create_directories(b.root() / "Notes");
  fs::create_directory_symlink(dir / "outside", b.root() / "Notes" / "Lien");
  fs::create_directories(shared / "Notes" / "Lien");
  writeFile(shared / "Notes" / "Lien" / "piège.md", "# Piège\n\nTexte\n");
  fs::remove(dir / "outside" / "dehors.md");
  try {
    b.sync();
  } catch (const JournalEntryError& error) {
    EXPECT_EQ(error.errorCase(), JournalEntryError::Case::invalidFilename);
  }
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// What a state names that the folder does not hold whole under the recorded entity tag.
std::vector<std::string> unbackedClaims(const VaultSyncState& state, const fs::path& shared,
                                        const ChecksumProvider& checksum) {
  const auto etagOf = [](const fs::path& path) -> std::optional<std::string> {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FolderGateway::entityTag(st);
  };
  std::vector<std::string> out;
  for (const auto& [path, etag] : state.journalEntries)
    if (etagOf(shared / "entries" / path) != etag) out.push_back("entries/" + path);
  for (const auto& [path, record] : state.openJournalNotes) {
    if (etagOf(shared / path) != record.etag || checksum.sha256(shared / path) != record.publication.digest)
      out.push_back(path);
  }
  for (const auto& [path, etag] : state.openJournalAssets)
    if (etagOf(shared / path) != etag) out.push_back(path);
  return out;
}

// The gateway gives stored files their names in batches, after one sync for the lot. Checked
// before every request of a run, as if the run died there: the state file never names a file
// the folder does not hold whole.
TEST_F(TwoJournals, AtEveryRequestTheSavedStateNamesOnlyFilesTheFolderHoldsWhole) {
  for (int i = 0; i < 12; ++i)
    a.store().create(Uuid::random(), "Entrée " + std::to_string(i), std::nullopt, kAt.adding(60.0 * i));
  std::mutex mutex;
  std::set<std::string> violations;
  size_t checks = 0;
  // The record of a note edited in the folder is out of date until the run has read it.
  std::string edited;
  std::optional<std::string> editedETag;
  a.client().script([&](const std::string&, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    const std::lock_guard lock(mutex);
    ++checks;
    std::optional<VaultSyncState> saved = a.device().stateStore().load();
    if (!saved) return std::nullopt;
    if (const auto record = saved->openJournalNotes.find(edited);
        record != saved->openJournalNotes.end() && record->second.etag == editedETag)
      saved->openJournalNotes.erase(record);
    for (const std::string& path : unbackedClaims(*saved, shared, checksum)) violations.insert(path);
    return std::nullopt;
  });
  clean(a);
  // An edit in the folder comes back and its note is sent again under If-Match.
  {
    const std::lock_guard lock(mutex);
    edited = noteHolding(shared, "Entrée 3");
    ASSERT_FALSE(edited.empty());
    editedETag = a.state().openJournalNotes.at(edited).etag;
    writeFile(shared / edited, readFile(shared / edited) + "\nAjouté dans le dossier.\n");
  }
  clean(a);
  EXPECT_EQ(countOf(a.client().log, "PUT /Shared/" + edited), 1u);
  EXPECT_GT(checks, 50u);
  EXPECT_TRUE(violations.empty()) << *violations.begin();
  EXPECT_TRUE(unbackedClaims(a.state(), shared, checksum).empty());
}

// Runs killed at random moments, leaving their waiting files unnamed: the state each leaves
// names only whole files, and the runs after them converge with nothing lost or doubled.
TEST_F(TwoJournals, RunsKilledAtRandomMomentsConvergeWithNothingLostOrDoubled) {
  constexpr int kEntries = 24;
  std::set<std::string> written;
  for (int i = 0; i < kEntries; ++i) {
    const std::string text = "Entrée " + std::to_string(i) + " : " + std::string(static_cast<size_t>(200 + i), 'x');
    a.store().create(Uuid::random(), text, std::nullopt, kAt.adding(60.0 * i));
    written.insert(text);
  }
  std::mt19937 random(1919);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        a.sync();
      } catch (...) {
      }
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(random() % 60'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::vector<std::string> unbacked = unbackedClaims(a.state(), shared, checksum);
    EXPECT_TRUE(unbacked.empty()) << "attempt " << attempt << ": " << unbacked.front();
  }

  clean(a);
  const SyncOutcome quiet = clean(a);
  EXPECT_EQ(quiet.uploadedJournalEntries + quiet.downloadedJournalEntries, 0);
  EXPECT_EQ(countOf(a.client().log, "PUT"), 0u);
  clean(b);
  EXPECT_EQ(texts(a), written);
  EXPECT_EQ(texts(b), written);
  // One note per entry in the folder and in each vault. A killed run leaves its waiting files
  // behind under hidden names, which no listing shows: in the folder, and in the mirror of the
  // vault it was writing. A later process clears the vault's as stale; the runs here are forks
  // of this process, which takes their leftovers for writes of its own still in flight.
  const auto visible = [](std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) { return fs::path(path).filename().string().starts_with('.'); });
    return paths;
  };
  const std::vector<std::string> notes = visible(notesUnder(shared));
  EXPECT_EQ(notes.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(visible(notesUnder(a.root())), notes);
  EXPECT_EQ(notesUnder(b.root()), notes);
  for (const std::string& note : notes) EXPECT_EQ(readFile(b.root() / note), readFile(shared / note));
}

}  // namespace
}  // namespace quorvane
