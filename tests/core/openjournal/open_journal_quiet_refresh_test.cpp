// A refresh that finds nothing to do records its inputs in the read cache, and the next one whose
// inputs are the same stops before reading a note or a revision. Every change made behind the
// cache's back must give exactly what a refresh without any cache gives on a copy of the vault.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <chrono>
#include <string>
#include <string_view>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_fixtures.h"
#include "core/journal/journal_links.h"
#include "core/openjournal/open_journal.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using quorvane::testing::readFile;
using quorvane::testing::rewriteBehindItsStamp;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;

// Counts the notes and revisions read, and the revisions alone.
class CountingFileSystem : public FileSystem {
 public:
  mutable std::atomic<int> contentReads{0};
  mutable std::atomic<int> revisionReads{0};
  std::string readRegularFile(const std::filesystem::path& path, int64_t maximumBytes) const override {
    if (path.string().find("/.quorvane/") == std::string::npos) ++contentReads;
    if (path.string().find("/entries/") != std::string::npos) ++revisionReads;
    return FileSystem::readRegularFile(path, maximumBytes);
  }
  // Set, the state file cannot be written: a request stopped right before it.
  bool stateWritesFail = false;
  void writeAtomically(const std::filesystem::path& path, std::string_view bytes) override {
    if (stateWritesFail && path.filename() == "open-journal.json") throw FileSystemError("write", path, EIO);
    FileSystem::writeAtomically(path, bytes);
  }
};

// The section's file as another version of the cache would have written it: well formed, its
// digest right, only its version different.
void rewriteAsAnotherVersion(const std::filesystem::path& file) {
  const LinuxChecksum checksum;
  std::string bytes = readFile(file);
  std::string body = bytes.substr(0, bytes.size() - 64);
  body[8] = static_cast<char>(ReadCache::formatVersion + 1);
  writeFile(file, body + checksum.sha256(std::string_view(body)));
}

void damage(const std::filesystem::path& file) {
  std::string bytes = readFile(file);
  bytes[bytes.size() / 2] ^= 1;
  writeFile(file, bytes);
}

const JournalDocument kPage{JournalDocument::Kind::page, {}, std::nullopt};
// Two pages whose paths contest one name (the same title and identifier prefix), a folder and a
// page filed in it.
const Uuid kTwinA = uuid("DDDDDDDD-0000-4000-8000-000000000001");
const Uuid kTwinB = uuid("DDDDDDDD-0000-4000-8000-000000000002");
const Uuid kFolder = uuid("EEEEEEEE-0000-4000-8000-000000000003");
const Uuid kFiled = uuid("FFFFFFFF-0000-4000-8000-000000000004");

// Digests (and the revision names that carry them), the identifiers of folder entries made by an
// import and the moment of an import (its update, or the creation of an entry imported from a
// note without a header) differ between two imports of the same note made at different moments;
// everything else must be the same bytes.
std::string withoutDigests(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool moment = false;
    for (const std::string_view field : {"updated: ", "created: "}) {
      if (text.compare(i, field.size(), field) != 0 || (i > 0 && text[i - 1] != '\n')) continue;
      const size_t end = text.find('\n', i);
      out += field;
      out += '@';
      i = end == std::string::npos ? text.size() : end;
      moment = true;
      break;
    }
    if (moment) continue;
    size_t end = i;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - i >= 4) {
      out += "#";
      i = end;
    } else if (end > i) {
      out.append(text, i, end - i);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// What a refresh leaves: every file of the vault but the read cache (revisions by name only, since
// an import's revision holds the moment it was made), and what the refresh returned.
struct Outcome {
  std::map<std::string, std::string> files;
  std::vector<std::string> listed;
  size_t unreadable = 0;
  std::string state;
};

void expectSame(const Outcome& cached, const Outcome& uncached) {
  EXPECT_EQ(cached.files, uncached.files);
  EXPECT_EQ(cached.listed, uncached.listed);
  EXPECT_EQ(cached.unreadable, uncached.unreadable);
  EXPECT_EQ(cached.state, uncached.state);
}

Outcome outcomeOf(const std::filesystem::path& root, const OpenJournal::Refresh& refresh) {
  Outcome outcome;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    if (relative.find("read-cache-") != std::string::npos) continue;
    const bool revision = relative.rfind("entries/", 0) == 0;
    outcome.files[withoutDigests(relative)] = revision ? "" : withoutDigests(readFile(item.path()));
  }
  for (const JournalEntryFile& file : refresh.contents.files) outcome.listed.push_back(withoutDigests(file.relativePath()));
  std::sort(outcome.listed.begin(), outcome.listed.end());
  outcome.unreadable = refresh.contents.unreadable.size();
  outcome.state = withoutDigests(refresh.state.encode());
  return outcome;
}

struct Vault {
  explicit Vault(const std::filesystem::path& root) : root(root) {}
  std::filesystem::path root;
  LinuxChecksum checksum;
  CountingFileSystem files;
  JournalEntryStore store{VaultLayout(root), checksum, {}, files};

  // A refresh with the vault's read cache, judged an hour from now so that every file is quiet.
  OpenJournal::Refresh refreshWithCache(bool withState = true) {
    ReadCache cache(VaultLayout(root), checksum, files, Date::now().adding(3600));
    OpenJournal::Refresh refresh = OpenJournal(store, files, &cache).refreshOpenJournal(false, withState);
    cache.save();
    return refresh;
  }
  // The same judged now: the files a pass has just written are too recent for their stamps.
  OpenJournal::Refresh refreshNow() {
    ReadCache cache(VaultLayout(root), checksum, files);
    OpenJournal::Refresh refresh = OpenJournal(store, files, &cache).refreshOpenJournal();
    cache.save();
    return refresh;
  }
  // A save's note published alone, with the cache judged as refreshWithCache judges it; false
  // when the save left it to a whole pass.
  bool publishSaved(const JournalEntryFile& replaced, const JournalEntryFile& saved) {
    ReadCache cache(VaultLayout(root), checksum, files, Date::now().adding(3600));
    const bool alone = OpenJournal(store, files, &cache).publishSavedEntry(replaced, saved);
    cache.save();
    return alone;
  }
  OpenJournal::Refresh refreshWithoutCache() {
    for (const auto& item : std::filesystem::directory_iterator(root / ".quorvane")) {
      if (item.path().filename().string().rfind("read-cache-", 0) == 0) std::filesystem::remove(item.path());
    }
    return OpenJournal(store, files).refreshOpenJournal();
  }
  JournalEntryFile head(const Uuid& id) const {
    for (const JournalEntryFile& file : OpenJournalArchive(store).selectedHeads()) {
      if (file.id() == id) return file;
    }
    throw std::runtime_error("no head");
  }
  std::string notePath(const OpenJournal::Refresh& refresh, const Uuid& id) const {
    for (const auto& [path, publication] : refresh.state.notes) {
      if (JournalEntryFile(publication.revision, "").id() == id) return path;
    }
    throw std::runtime_error("no note");
  }
  // What the tables of changes start from: a day's entry saved twice and a page.
  void createDayAndPage() {
    store.create(kEntryID, "Journée", std::nullopt, createdAt());
    store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
    store.update(head(kEntryID), "Journée\nRevue", std::nullopt, updatedAt());
  }
  // The same with the twins, the folder and its page, and a note made outside the journal.
  void createContestedAndFiled() {
    createDayAndPage();
    store.create(kTwinA, "Jumeau\nA", std::nullopt, createdAt(), {}, {}, {}, kPage);
    store.create(kTwinB, "Jumeau\nB", std::nullopt, createdAt(), {}, {}, {}, kPage);
    store.create(kFolder, "Classeur", std::nullopt, createdAt(), {}, {}, {},
                 JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt});
    store.create(kFiled, "Rangée\nTexte", std::nullopt, createdAt(), {}, {}, {},
                 JournalDocument{JournalDocument::Kind::page, {kFolder}, std::nullopt});
    std::filesystem::create_directories(root / "Notes");
    writeFile(root / "Notes/Même.md", "Une note\n");
  }
};

TEST(OpenJournalQuietRefresh, ASecondPassWithTheSameInputsReadsNothing) {
  TempDir dir;
  Vault vault(dir.path());
  vault.store.create(kEntryID, "Journée", std::nullopt, createdAt());
  vault.store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
  const OpenJournal::Refresh published = vault.refreshWithCache();
  const OpenJournal::Refresh recorded = vault.refreshWithCache();

  vault.files.contentReads = 0;
  const OpenJournal::Refresh quiet = vault.refreshWithCache();
  EXPECT_EQ(vault.files.contentReads.load(), 0);
  EXPECT_EQ(quiet.state, published.state);
  EXPECT_EQ(quiet.contents.files, recorded.contents.files);
  EXPECT_TRUE(quiet.contents.unreadable.empty());

  // Without the cache's judgement that the files are old enough, everything is read again.
  vault.files.contentReads = 0;
  EXPECT_EQ(vault.refreshWithoutCache().state, published.state);
  EXPECT_GT(vault.files.contentReads.load(), 0);
}

TEST(OpenJournalQuietRefresh, EveryChangeGivesWhatARefreshWithoutCacheGives) {
  const Uuid kNewID = uuid("CCCCCCCC-0000-4000-8000-000000000003");
  struct Case {
    const char* name;
    std::function<void(Vault&, const OpenJournal::Refresh&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Vault&, const OpenJournal::Refresh&) {}},
      {"outside edit",
       [](Vault& vault, const OpenJournal::Refresh& last) {
         const std::filesystem::path note = vault.root / vault.notePath(last, kOtherID);
         writeFile(note, readFile(note) + "\nUne ligne ajoutée dehors.\n");
       }},
      {"save", [](Vault& vault, const OpenJournal::Refresh&) {
         vault.store.update(vault.head(kOtherID), "Idées\nChangé", std::nullopt, updatedAt());
       }},
      {"trash", [](Vault& vault, const OpenJournal::Refresh&) {
         vault.store.moveToTrash(vault.head(kEntryID), updatedAt());
       }},
      {"new entry", [&](Vault& vault, const OpenJournal::Refresh&) {
         vault.store.create(kNewID, "Nouvelle", std::nullopt, updatedAt(), {}, {}, {}, kPage);
       }},
      {"note moved into a folder",
       [](Vault& vault, const OpenJournal::Refresh& last) {
         const std::filesystem::path note = vault.root / vault.notePath(last, kOtherID);
         std::filesystem::create_directories(vault.root / "Notes/Classeur");
         std::filesystem::rename(note, vault.root / "Notes/Classeur" / note.filename());
       }},
      {"note folder renamed",
       [](Vault& vault, const OpenJournal::Refresh& last) {
         const std::filesystem::path note = vault.root / vault.notePath(last, kOtherID);
         std::filesystem::create_directories(vault.root / "Notes/Avant");
         std::filesystem::rename(note, vault.root / "Notes/Avant" / note.filename());
         vault.refreshWithCache();
         std::filesystem::rename(vault.root / "Notes/Avant", vault.root / "Notes/Après");
       }},
      {"note deleted", [](Vault& vault, const OpenJournal::Refresh& last) {
         std::filesystem::remove(vault.root / vault.notePath(last, kEntryID));
       }},
      {"note's change time only", [](Vault& vault, const OpenJournal::Refresh& last) {
         ::chmod((vault.root / vault.notePath(last, kEntryID)).c_str(), 0644);
       }},
      {"revision damaged in place", [](Vault& vault, const OpenJournal::Refresh&) {
         const JournalEntryFile head = vault.head(kEntryID);
         const std::filesystem::path file = vault.store.layout().locate(head.relativePath());
         std::string bytes = readFile(file);
         bytes[bytes.size() / 2] ^= 1;
         writeFile(file, bytes);
       }},
      {"state file removed", [](Vault& vault, const OpenJournal::Refresh&) {
         std::filesystem::remove(vault.root / ".quorvane/open-journal.json");
       }},
      {"cache damaged", [](Vault& vault, const OpenJournal::Refresh&) {
         damage(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::refresh));
       }},
      // The cases below also change a note, so that the pass cannot stop early and must build
      // its archive from the headers cache.
      {"archived headers damaged, then a save", [](Vault& vault, const OpenJournal::Refresh&) {
         damage(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::archivedHeaders));
         vault.store.update(vault.head(kOtherID), "Idées\nChangé", std::nullopt, updatedAt());
       }},
      {"archived headers of another version, then an outside edit",
       [](Vault& vault, const OpenJournal::Refresh& last) {
         rewriteAsAnotherVersion(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::archivedHeaders));
         const std::filesystem::path note = vault.root / vault.notePath(last, kEntryID);
         writeFile(note, readFile(note) + "\nAjout.\n");
       }},
      {"revision damaged in place, then an outside edit of another note",
       [](Vault& vault, const OpenJournal::Refresh& last) {
         damage(vault.store.layout().locate(vault.head(kEntryID).relativePath()));
         const std::filesystem::path note = vault.root / vault.notePath(last, kOtherID);
         writeFile(note, readFile(note) + "\nAjout.\n");
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir withCache;
    TempDir withoutCache;
    Vault vault(withCache.path());
    vault.createDayAndPage();
    vault.refreshWithCache();
    const OpenJournal::Refresh recorded = vault.refreshWithCache();
    ASSERT_TRUE(std::filesystem::exists(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::refresh)));
    ASSERT_TRUE(
        std::filesystem::exists(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::archivedHeaders)));

    item.change(vault, recorded);
    std::filesystem::copy(withCache.path(), withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());

    const OpenJournal::Refresh cached = vault.refreshWithCache();
    const OpenJournal::Refresh uncached = copy.refreshWithoutCache();
    expectSame(outcomeOf(vault.root, cached), outcomeOf(copy.root, uncached));
    // And the pass after it, which may stop early again.
    const OpenJournal::Refresh cachedAgain = vault.refreshWithCache();
    expectSame(outcomeOf(vault.root, cachedAgain), outcomeOf(copy.root, copy.refreshWithoutCache()));
  }
}

TEST(OpenJournalQuietRefresh, APassAfterOneChangeDecodesOnlyTheRevisionsItHasNotSeen) {
  TempDir dir;
  Vault vault(dir.path());
  std::vector<Uuid> ids;
  for (int i = 0; i < 12; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "DDDDDDDD-0000-4000-8000-%012d", i);
    ids.push_back(uuid(text));
    vault.store.create(ids.back(), "Page " + std::to_string(i), std::nullopt, createdAt(), {}, {}, {}, kPage);
  }
  vault.refreshWithCache();
  ReadCache recorded(VaultLayout(vault.root), vault.checksum, vault.files, Date::now().adding(3600));
  EXPECT_EQ(recorded.size(ReadCache::Section::archivedHeaders), ids.size());

  // A save writes one revision; the pass decodes it once for its index and once to publish it,
  // and takes every other header from the cache.
  vault.store.update(vault.head(ids[3]), "Page 3\nChangée", std::nullopt, updatedAt());
  vault.files.revisionReads = 0;
  const OpenJournal::Refresh saved = vault.refreshWithCache();
  EXPECT_LE(vault.files.revisionReads.load(), 2);
  EXPECT_EQ(saved.state.notes.size(), ids.size());

  // The revision replaced by the save is no longer listed and leaves the cache with it.
  ReadCache after(VaultLayout(vault.root), vault.checksum, vault.files, Date::now().adding(3600));
  EXPECT_EQ(after.size(ReadCache::Section::archivedHeaders), ids.size() + 1);
}

TEST(OpenJournalQuietRefresh, AListingPassStopsEarlyWithoutTheStateAndStillSeesAMissingAsset) {
  TempDir dir;
  Vault vault(dir.path());
  vault.store.create(kEntryID, "Journée", jpeg(64), createdAt());
  vault.store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
  const OpenJournal::Refresh published = vault.refreshWithCache();
  ASSERT_EQ(published.state.assets.size(), 1u);
  const std::filesystem::path asset = vault.root / published.state.assets.begin()->first;
  const std::string assetBytes = readFile(asset);
  const OpenJournal::Refresh recorded = vault.refreshWithCache();

  vault.files.contentReads = 0;
  const OpenJournal::Refresh listing = vault.refreshWithCache(false);
  EXPECT_EQ(vault.files.contentReads.load(), 0);
  EXPECT_EQ(listing.contents.files, recorded.contents.files);
  EXPECT_EQ(listing.state, OpenJournalState{});
  EXPECT_EQ(vault.refreshWithCache().state, published.state);  // asked for, it is decoded

  // The recorded pass names the asset: one removed behind the cache's back is written again.
  std::filesystem::remove(asset);
  vault.refreshWithCache(false);
  ASSERT_TRUE(std::filesystem::exists(asset));
  EXPECT_EQ(readFile(asset), assetBytes);
  EXPECT_EQ(vault.refreshWithCache().state, published.state);
}

// A pass that changed something records the inputs it leaves, knowing the files it has just
// written by their bytes: the refresh right after it reads those files alone and stops, and any
// change to them, even one that keeps a file's size and modification time, is seen.
TEST(OpenJournalQuietRefresh, ARefreshRightAfterAChangeReadsOnlyWhatTheChangeWrote) {
  struct Case {
    const char* name;
    std::function<void(Vault&, const std::filesystem::path& note)> change;
    bool stopsEarly;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Vault&, const std::filesystem::path&) {}, true},
      {"note rewritten with its size and time",
       [](Vault&, const std::filesystem::path& note) { rewriteBehindItsStamp(note, "dehors", "DEHORS"); },
       false},
      {"revision written by the pass damaged in place",
       [](Vault& vault, const std::filesystem::path&) {
         damage(vault.store.layout().locate(vault.head(kOtherID).relativePath()));
       },
       false},
      {"state file rewritten",
       [](Vault& vault, const std::filesystem::path&) {
         const std::filesystem::path state = vault.root / ".quorvane/open-journal.json";
         writeFile(state, readFile(state) + " ");
       },
       false},
  };
  // Every vault is made first, and left alone long enough for the stamps of its files to be
  // trusted, as between most requests.
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::unique_ptr<Vault>> vaults;
  std::vector<OpenJournal::Refresh> published;
  for (size_t index = 0; index < cases.size(); ++index) {
    folders.push_back(std::make_unique<TempDir>());
    vaults.push_back(std::make_unique<Vault>(folders.back()->path()));
    Vault& vault = *vaults.back();
    vault.store.create(kEntryID, "Journée", std::nullopt, createdAt());
    vault.store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
    published.push_back(vault.refreshWithCache());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ReadCache::quietNanoseconds / 1'000'000 + 200));
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& item = cases[index];
    SCOPED_TRACE(item.name);
    Vault& vault = *vaults[index];
    TempDir withoutCache;
    const std::filesystem::path note = vault.root / vault.notePath(published[index], kOtherID);
    vault.refreshNow();
    writeFile(note, readFile(note) + "\nUne ligne ajoutée dehors.\n");
    const OpenJournal::Refresh imported = vault.refreshNow();
    ASSERT_NE(readFile(note).find("quorvane-base: " + vault.head(kOtherID).filename()), std::string::npos);

    item.change(vault, note);
    std::filesystem::copy(vault.root, withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());
    vault.files.contentReads = 0;
    vault.files.revisionReads = 0;
    const OpenJournal::Refresh cached = vault.refreshNow();
    if (item.stopsEarly) {
      // The note and the revision the import wrote, nothing else.
      EXPECT_EQ(vault.files.contentReads.load(), 2);
      EXPECT_EQ(vault.files.revisionReads.load(), 1);
      EXPECT_EQ(cached.state, imported.state);
      // Once their stamps can stand for them, the same inputs are recorded by stamps: one more
      // read of each, and none after, with no full pass in between.
      vault.files.contentReads = 0;
      vault.files.revisionReads = 0;
      EXPECT_EQ(vault.refreshWithCache().state, imported.state);
      EXPECT_EQ(vault.files.contentReads.load(), 2);
      EXPECT_EQ(vault.files.revisionReads.load(), 1);
      vault.files.contentReads = 0;
      EXPECT_EQ(vault.refreshWithCache().state, imported.state);
      EXPECT_EQ(vault.files.contentReads.load(), 0);
    }
    expectSame(outcomeOf(vault.root, cached), outcomeOf(copy.root, copy.refreshWithoutCache()));
    expectSame(outcomeOf(vault.root, vault.refreshNow()), outcomeOf(copy.root, copy.refreshWithoutCache()));
  }
}

// The same after changes made through the store: the pass after them writes their notes, over
// notes its summary knew by their stamps, and records the inputs it leaves; the refresh right
// after it reads only the revisions and notes just written, and stops.
TEST(OpenJournalQuietRefresh, ARefreshRightAfterAChangeOfTheStoreReadsOnlyWhatWasWritten) {
  const Uuid kNewID = uuid("CCCCCCCC-0000-4000-8000-000000000003");
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
    int revisionsWritten;
  };
  const std::vector<Case> cases = {
      {"save", [](Vault& vault) { vault.store.update(vault.head(kOtherID), "Idées\nChangé", std::nullopt, updatedAt()); },
       1},
      {"save of both entries",
       [](Vault& vault) {
         vault.store.update(vault.head(kOtherID), "Idées\nChangé", std::nullopt, updatedAt());
         vault.store.update(vault.head(kEntryID), "Journée\nChangée", std::nullopt, updatedAt());
       },
       2},
      {"new entry",
       [&](Vault& vault) { vault.store.create(kNewID, "Nouvelle", std::nullopt, updatedAt(), {}, {}, {}, kPage); }, 1},
  };
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::unique_ptr<Vault>> vaults;
  for (size_t index = 0; index < cases.size(); ++index) {
    folders.push_back(std::make_unique<TempDir>());
    vaults.push_back(std::make_unique<Vault>(folders.back()->path()));
    vaults.back()->createDayAndPage();
    vaults.back()->refreshWithCache();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ReadCache::quietNanoseconds / 1'000'000 + 200));
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& item = cases[index];
    SCOPED_TRACE(item.name);
    Vault& vault = *vaults[index];
    vault.refreshNow();
    item.change(vault);
    const OpenJournal::Refresh published = vault.refreshNow();
    vault.files.contentReads = 0;
    vault.files.revisionReads = 0;
    const OpenJournal::Refresh quiet = vault.refreshNow();
    EXPECT_EQ(vault.files.revisionReads.load(), item.revisionsWritten);
    EXPECT_EQ(vault.files.contentReads.load(), 2 * item.revisionsWritten);  // and one note each
    EXPECT_EQ(quiet.state, published.state);
    TempDir withoutCache;
    std::filesystem::copy(vault.root, withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());
    expectSame(outcomeOf(vault.root, quiet), outcomeOf(copy.root, copy.refreshWithoutCache()));
  }
}


// A few heads changed since the last pass: the note paths are carried over from it only where no
// path can have moved, and every change, carried or not, gives what a pass without any cache
// gives. The vault holds two pages whose paths contest one name (the same title and identifier
// prefix), two imported notes whose paths differ only by case, and a page in a folder.
TEST(OpenJournalQuietRefresh, AFewChangedHeadsGiveTheNotePathsOfAPassWithoutCache) {
  const auto edit = [](Vault& vault, const Uuid& id, const std::string& from, const std::string& to) {
    const OpenJournal::Refresh last = vault.refreshWithCache();
    const std::filesystem::path note = vault.root / vault.notePath(last, id);
    std::string bytes = readFile(note);
    const size_t at = bytes.rfind(from);
    ASSERT_NE(at, std::string::npos) << bytes;
    bytes.replace(at, from.size(), to);
    writeFile(note, bytes);
  };
  const auto appendTo = [](Vault& vault, const std::string& path) {
    writeFile(vault.root / path, readFile(vault.root / path) + "\nAjout dehors.\n");
  };
  // A save of one entry's head with a new text.
  const auto saving = [](const Uuid& id, const char* text) {
    return [id, text](Vault& vault) { vault.store.update(vault.head(id), text, std::nullopt, updatedAt()); };
  };
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
  };
  const std::vector<Case> cases = {
      {"note edited keeping its title", [&](Vault& vault) { edit(vault, kOtherID, "Texte", "Texte changé"); }},
      {"note edited changing its title", [&](Vault& vault) { edit(vault, kOtherID, "Idées\n", "Pensées\n"); }},
      {"every note edited",
       [&](Vault& vault) {
         const OpenJournal::Refresh last = vault.refreshWithCache();
         for (const auto& [path, publication] : last.state.notes) appendTo(vault, path);
       }},
      {"note renamed",
       [&](Vault& vault) {
         const OpenJournal::Refresh last = vault.refreshWithCache();
         const std::filesystem::path note = vault.root / vault.notePath(last, kOtherID);
         std::filesystem::rename(note, note.parent_path() / "Renommée.md");
       }},
      {"note deleted",
       [&](Vault& vault) { std::filesystem::remove(vault.root / vault.notePath(vault.refreshWithCache(), kOtherID)); }},
      {"contested note edited", [&](Vault& vault) { edit(vault, kTwinB, "B", "B changé"); }},
      {"imported note of a contested name edited", [&](Vault& vault) { appendTo(vault, "Notes/même.md"); }},
      {"save keeping the title", saving(kOtherID, "Idées\nAutre texte")},
      {"save changing the title", saving(kOtherID, "Pensées\nTexte")},
      {"save changing the tags",
       [&](Vault& vault) {
         vault.store.update(vault.head(kOtherID), "Idées\nTexte", std::nullopt, updatedAt(), {}, {}, {}, {}, {}, {},
                            JournalOrganization({"rouge"}, {}));
       }},
      {"save of a contested page keeping its title", saving(kTwinA, "Jumeau\nA changé")},
      {"save of a contested page changing its title", saving(kTwinA, "Seul\nA")},
      {"save of a page in a folder", saving(kFiled, "Rangée\nChangée")},
      {"folder renamed by a save",
       [&](Vault& vault) {
         for (const JournalEntryFile& file : OpenJournalArchive(vault.store).heads()) {
           if (file.id() == kFolder) vault.store.update(file, "Armoire", std::nullopt, updatedAt());
         }
       }},
      {"save and a new entry",
       [&](Vault& vault) {
         vault.store.update(vault.head(kOtherID), "Idées\nAutre texte", std::nullopt, updatedAt());
         vault.store.create(uuid("CCCCCCCC-0000-4000-8000-000000000005"), "Idées\nNouvelle", std::nullopt, updatedAt(),
                            {}, {}, {}, kPage);
       }},
      {"save then trash",
       [&](Vault& vault) {
         vault.store.update(vault.head(kOtherID), "Idées\nAutre texte", std::nullopt, updatedAt());
         vault.store.moveToTrash(vault.head(kTwinA), updatedAt());
       }},
      {"save, then a note edited right after it",
       [&](Vault& vault) {
         vault.store.update(vault.head(kOtherID), "Idées\nAutre texte", std::nullopt, updatedAt());
         vault.refreshNow();
         edit(vault, kEntryID, "Revue", "Revue changée");
       }},
      {"revision damaged in place, then a save of another entry",
       [&](Vault& vault) {
         damage(vault.store.layout().locate(vault.head(kEntryID).relativePath()));
         vault.store.update(vault.head(kOtherID), "Idées\nAutre texte", std::nullopt, updatedAt());
       }},
      {"state file rewritten behind its back, then a save",
       [&](Vault& vault) {
         const std::filesystem::path state = vault.root / ".quorvane/open-journal.json";
         writeFile(state, readFile(state) + " ");
         vault.store.update(vault.head(kOtherID), "Idées\nAutre texte", std::nullopt, updatedAt());
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir withCache;
    TempDir withoutCache;
    Vault vault(withCache.path());
    vault.createContestedAndFiled();
    writeFile(vault.root / "Notes/même.md", "Une autre note\n");
    vault.refreshWithCache();
    const OpenJournal::Refresh recorded = vault.refreshWithCache();
    ASSERT_EQ(recorded.state.notes.size(), 7u);

    item.change(vault);
    std::filesystem::copy(withCache.path(), withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());

    const OpenJournal::Refresh cached = vault.refreshWithCache();
    const OpenJournal::Refresh uncached = copy.refreshWithoutCache();
    expectSame(outcomeOf(vault.root, cached), outcomeOf(copy.root, uncached));
    // And after one more save of every entry, carried over from the paths this pass kept.
    for (const Uuid& id : {kEntryID, kOtherID, kTwinA, kFiled}) {
      for (const JournalEntryFile& file : OpenJournalArchive(vault.store).selectedHeads()) {
        if (file.id() != id) continue;
        vault.store.update(file, "Encore\nUne fois", std::nullopt, updatedAt());
        copy.store.update(copy.head(id), "Encore\nUne fois", std::nullopt, updatedAt());
      }
    }
    expectSame(outcomeOf(vault.root, vault.refreshWithCache()), outcomeOf(copy.root, copy.refreshWithoutCache()));
  }
}


// A save publishes its entry's note alone when nothing else a pass would do can depend on it,
// and leaves any other change to the walk of the next refresh: after the save and that refresh,
// the vault is what the save followed by a pass without any cache gives, whichever way the save
// went, and so after one more save of the same entry. A save that cannot show it changes its
// note alone leaves it to the whole pass, as does one stopped before the state is written.
TEST(OpenJournalQuietRefresh, ASaveThatPublishesItsEntryAloneGivesWhatAWholePassGives) {
  const auto appendToNote = [](const Uuid& id) {
    return [id](Vault& vault) {
      const std::filesystem::path note = vault.root / vault.notePath(vault.refreshWithCache(), id);
      writeFile(note, readFile(note) + "\nAjout dehors.\n");
    };
  };
  struct Case {
    const char* name;
    std::function<void(Vault&)> before;  // done before the save, behind the record's back
    Uuid id;
    std::string text;
    std::vector<std::string> tags;
    bool alone;  // the save publishes its note alone
    bool quietAfter = false;  // and the refresh after it reads only what the save wrote
    bool stoppedAtState = false;
    bool nextAlone = false;  // the next save of the entry publishes its note alone again
    bool twoHeads = false;  // the entry ends with two heads, its note showing either
  };
  const std::vector<Case> cases = {
      {"page saved keeping its title", {}, kOtherID, "Idées\nAutre texte", {}, true, true},
      {"day's entry saved", {}, kEntryID, "Journée\nAutre revue", {}, true, true},
      {"page saved with tags", {}, kOtherID, "Idées\nTexte", {"rouge"}, true, true},
      {"page saved changing its title", {}, kOtherID, "Pensées\nTexte", {}, false},
      {"contested page saved keeping its title", {}, kTwinA, "Jumeau\nA changé", {}, false},
      {"page in a folder saved", {}, kFiled, "Rangée\nChangée", {}, false},
      {"page saved with a link", {}, kOtherID, "Idées\n[voir](" + JournalNoteLink::destination(kEntryID) + ")", {},
       false},
      {"another note edited outside, then a save", appendToNote(kEntryID), kOtherID, "Idées\nAutre texte", {}, true},
      {"its own note edited outside, then a save", appendToNote(kOtherID), kOtherID, "Idées\nAutre texte", {}, false,
       false, false, false, true},
      {"a save published alone, then a save of another entry",
       [](Vault& vault) {
         const JournalEntryFile replaced = vault.head(kEntryID);
         ASSERT_TRUE(vault.publishSaved(replaced, vault.store.update(replaced, "Journée\nD'abord", std::nullopt, updatedAt())));
       },
       kOtherID, "Idées\nAutre texte", {}, true, false},
      {"record damaged, then a save",
       [](Vault& vault) { damage(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::refresh)); }, kOtherID,
       "Idées\nAutre texte", {}, false},
      // The save rewrites the state, which the record knew by another stamp: the next refresh
      // still sees that the state changed behind its back.
      {"state file rewritten behind its back, then a save",
       [](Vault& vault) {
         const std::filesystem::path state = vault.root / ".quorvane/open-journal.json";
         writeFile(state, readFile(state) + " ");
       },
       kOtherID, "Idées\nAutre texte", {}, true},
      {"save stopped before its state", {}, kOtherID, "Idées\nAutre texte", {}, true, false, true},
      // The whole pass the save leaves it to keeps the memos' lines again for the next save.
      {"published memos' cache removed, then a save",
       [](Vault& vault) { std::filesystem::remove(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::publishedMemos)); },
       kOtherID, "Idées\nAutre texte", {}, false, false, false, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir withCache;
    TempDir withoutCache;
    Vault vault(withCache.path());
    vault.createContestedAndFiled();
    vault.refreshWithCache();
    ASSERT_EQ(vault.refreshWithCache().state.notes.size(), 6u);

    if (item.before) item.before(vault);
    // The two vaults part once the revision is written: one publishes as the save does, the
    // other runs the whole pass without any cache.
    const auto save = [&](Vault& each) {
      return each.store.update(each.head(item.id), item.text, std::nullopt, updatedAt(), {}, {}, {}, {}, {}, {},
                               JournalOrganization(item.tags, {}));
    };
    const JournalEntryFile replaced = vault.head(item.id);
    const JournalEntryFile saved = save(vault);
    std::filesystem::copy(withCache.path(), withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());
    // Of two heads of one entry, the note shows the one whose name sorts first; an import's name
    // holds the moment it was made, so two vaults importing one note a second apart may differ.
    const auto expectSameAsWithoutCache = [&](const OpenJournal::Refresh& cached) {
      const OpenJournal::Refresh uncached = copy.refreshWithoutCache();
      Outcome mine = outcomeOf(vault.root, cached);
      Outcome theirs = outcomeOf(copy.root, uncached);
      if (item.twoHeads) {
        mine.files.at(withoutDigests(vault.notePath(cached, item.id))) = "either head";
        theirs.files.at(withoutDigests(copy.notePath(uncached, item.id))) = "either head";
      }
      expectSame(mine, theirs);
    };
    if (item.stoppedAtState) {
      vault.files.stateWritesFail = true;
      EXPECT_THROW(vault.publishSaved(replaced, saved), FileSystemError);
      vault.files.stateWritesFail = false;
    } else {
      EXPECT_EQ(vault.publishSaved(replaced, saved), item.alone);
      if (!item.alone) vault.refreshWithCache();
    }
    if (item.quietAfter) {
      vault.files.contentReads = 0;
      vault.files.revisionReads = 0;
      const OpenJournal::Refresh quiet = vault.refreshWithCache();
      EXPECT_EQ(vault.files.revisionReads.load(), 1);
      EXPECT_EQ(vault.files.contentReads.load(), 2);  // and its note
      expectSameAsWithoutCache(quiet);
      // Recorded again by their stamps: the next one reads nothing.
      vault.files.contentReads = 0;
      vault.refreshWithCache();
      EXPECT_EQ(vault.files.contentReads.load(), 0);
    }
    expectSameAsWithoutCache(vault.refreshWithCache());

    // One more save of the same entry, published as a save publishes it.
    const JournalEntryFile again = vault.head(item.id);
    const JournalEntryFile savedAgain = vault.store.update(again, item.text + "\nEncore", std::nullopt, updatedAt(), {},
                                                           {}, {}, {}, {}, {}, JournalOrganization(item.tags, {}));
    copy.store.update(copy.head(item.id), item.text + "\nEncore", std::nullopt, updatedAt(), {}, {}, {}, {}, {}, {},
                      JournalOrganization(item.tags, {}));
    const bool aloneAgain = vault.publishSaved(again, savedAgain);
    if (item.nextAlone) {
      EXPECT_TRUE(aloneAgain);
    }
    if (!aloneAgain) vault.refreshWithCache();
    expectSameAsWithoutCache(vault.refreshWithCache());
  }
}

// An edited note with a link to a memo comes back with the journal's own memo link, from the
// memos' paths the pass looked at once, whatever the number of notes it imports.
TEST(OpenJournalQuietRefresh, MemoLinksOfImportedNotesComeBackFromThePassMemos) {
  const MemoID kMemo = *MemoID::fromRawValue("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  TempDir dir;
  Vault vault(dir.path());
  vault.store.create(kEntryID, "Journée\n[mémo](" + JournalMemoLink::destination(kMemo) + ")", std::nullopt,
                     createdAt());
  vault.store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
  int asked = 0;
  const OpenJournal::MemoPathSource memos = [&](ReadCache&) {
    ++asked;
    return std::map<MemoID, std::string>{{kMemo, "memos/2024/05/m.m4a"}};
  };
  const auto refresh = [&] {
    ReadCache cache(VaultLayout(vault.root), vault.checksum, vault.files, Date::now().adding(3600));
    OpenJournal::Refresh out = OpenJournal(vault.store, vault.files, &cache, memos).refreshOpenJournal();
    cache.save();
    return out;
  };
  const OpenJournal::Refresh published = refresh();
  const std::filesystem::path linked = vault.root / vault.notePath(published, kEntryID);
  ASSERT_NE(readFile(linked).find("](../memos/2024/05/m.m4a)"), std::string::npos) << readFile(linked);

  const std::filesystem::path plain = vault.root / vault.notePath(published, kOtherID);
  writeFile(plain, readFile(plain) + "\nAjout sans lien.\n");
  writeFile(linked, readFile(linked) + "\nAjout.\n");
  asked = 0;
  refresh();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(vault.store.read(vault.head(kOtherID)).text.find("Ajout sans lien."), std::string::npos);
  const std::string text = vault.store.read(vault.head(kEntryID)).text;
  EXPECT_NE(text.find("Ajout."), std::string::npos) << text;
  EXPECT_NE(text.find("(" + JournalMemoLink::destination(kMemo) + ")"), std::string::npos) << text;
}


// Which heads need nothing but their revision to be rendered is known from the cached record of
// each revision, so later passes keep an intact note of such a head without rendering it. A head with a link or
// media is never taken as such: every change that moves what its note shows (a link's target
// renamed, trashed or moved outside, an asset removed behind the cache's back) gives what a pass
// without any cache gives, on that pass and on the one after it.
TEST(OpenJournalQuietRefresh, HeadsKnownPlainByAnEarlierPassGiveWhatAPassWithoutCacheGives) {
  const Uuid kLinking = uuid("DDDDDDDD-0000-4000-8000-000000000011");
  const Uuid kPlain = uuid("DDDDDDDD-0000-4000-8000-000000000012");
  const std::string link = "[voir](" + JournalNoteLink::destination(kOtherID) + ")";
  const auto saving = [](const Uuid& id, std::string text) {
    return [id, text](Vault& vault) { vault.store.update(vault.head(id), text, std::nullopt, updatedAt()); };
  };
  const auto noteOf = [](Vault& vault, const Uuid& id) {
    return vault.root / vault.notePath(vault.refreshWithCache(), id);
  };
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
  };
  const std::vector<Case> cases = {
      {"link target renamed by a save", saving(kOtherID, "Pensées\nTexte")},
      {"link target trashed", [](Vault& vault) { vault.store.moveToTrash(vault.head(kOtherID), updatedAt()); }},
      {"link target's note moved outside",
       [&](Vault& vault) {
         const std::filesystem::path note = noteOf(vault, kOtherID);
         std::filesystem::create_directories(vault.root / "Notes/Ailleurs");
         std::filesystem::rename(note, vault.root / "Notes/Ailleurs" / note.filename());
       }},
      {"plain note edited outside",
       [&](Vault& vault) {
         const std::filesystem::path note = noteOf(vault, kPlain);
         writeFile(note, readFile(note) + "\nAjout dehors.\n");
       }},
      {"linking note edited outside",
       [&](Vault& vault) {
         const std::filesystem::path note = noteOf(vault, kLinking);
         writeFile(note, readFile(note) + "\nAjout dehors.\n");
       }},
      {"linking page saved without its link", saving(kLinking, "Renvoi\nSans lien")},
      {"plain page saved with a link", saving(kPlain, "Simple\n" + link)},
      {"asset removed, then a save of another entry",
       [&](Vault& vault) {
         const OpenJournal::Refresh last = vault.refreshWithCache();
         ASSERT_EQ(last.state.assets.size(), 1u);
         std::filesystem::remove(vault.root / last.state.assets.begin()->first);
         vault.store.update(vault.head(kPlain), "Simple\nChangé", std::nullopt, updatedAt());
       }},
      {"record damaged, then a save of the link target",
       [](Vault& vault) {
         damage(ReadCache::location(VaultLayout(vault.root), ReadCache::Section::refresh));
         vault.store.update(vault.head(kOtherID), "Pensées\nTexte", std::nullopt, updatedAt());
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir withCache;
    TempDir withoutCache;
    Vault vault(withCache.path());
    vault.store.create(kEntryID, "Journée", jpeg(64), createdAt());
    vault.store.create(kOtherID, "Idées\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
    vault.store.create(kLinking, "Renvoi\n" + link, std::nullopt, createdAt(), {}, {}, {}, kPage);
    vault.store.create(kPlain, "Simple\nTexte", std::nullopt, createdAt(), {}, {}, {}, kPage);
    vault.refreshWithCache();
    // A save, so that the pass after it is a full one that takes plainness from the cached records.
    vault.store.update(vault.head(kPlain), "Simple\nTexte revu", std::nullopt, updatedAt());
    vault.refreshWithCache();
    const OpenJournal::Refresh recorded = vault.refreshWithCache();
    ASSERT_EQ(recorded.state.notes.size(), 4u);
    ASSERT_NE(readFile(vault.root / vault.notePath(recorded, kLinking)).find(".md)"), std::string::npos);

    item.change(vault);
    std::filesystem::copy(withCache.path(), withoutCache.path(), std::filesystem::copy_options::recursive);
    Vault copy(withoutCache.path());
    expectSame(outcomeOf(vault.root, vault.refreshWithCache()), outcomeOf(copy.root, copy.refreshWithoutCache()));
    // And a pass after one more change of the link target (of the plain page once the target is
    // trashed), with what this pass recorded.
    for (Vault* each : {&vault, &copy}) {
      const std::vector<JournalEntryFile> selected = OpenJournalArchive(each->store).selectedHeads();
      const bool targetLeft =
          std::any_of(selected.begin(), selected.end(), [&](const JournalEntryFile& file) { return file.id() == kOtherID; });
      each->store.update(each->head(targetLeft ? kOtherID : kPlain), "Encore\nUne fois", std::nullopt, updatedAt());
    }
    expectSame(outcomeOf(vault.root, vault.refreshWithCache()), outcomeOf(copy.root, copy.refreshWithoutCache()));
  }
}

}  // namespace
}  // namespace quorvane
