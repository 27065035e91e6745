// The read cache through the real executable: whatever changes behind its back (an edit that keeps
// the size and the modification time, a file replaced, removed, added or moved, a damaged cache),
// "list" and "refresh" answer exactly what they answer without any cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "bridge/linux_checksum.h"
#include "core/common/json.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/read_cache.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::rewriteBehindItsStamp;
using testing::runBridge;
using testing::TempDir;
using testing::writeFile;

struct Stat {
  ino_t inode;
  off_t size;
  timespec modified, changed;
};

Stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

constexpr ReadCache::Section sections[] = {ReadCache::Section::memos, ReadCache::Section::revisions,
                                           ReadCache::Section::notes};

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void setModified(const fs::path& path, const timespec& modified) {
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The same bytes with `from` replaced by `to`, of the same length.
std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  const size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

class ReadCacheBehindItsBack : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_ / "Coffre"; }

  json::Value ok(const fs::path& vault, const std::string& request) {
    const auto result = runBridge(vault.string(), request);
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }
  json::Value list() { return ok(vault(), R"({"action":"list"})"); }
  // The listing of the vault as it is, with no cache to help.
  json::Value uncachedList() {
    for (ReadCache::Section section : sections) {
      fs::remove(ReadCache::location(VaultLayout(vault()), section));
      fs::remove(ReadCache::logLocation(VaultLayout(vault()), section));
    }
    return list();
  }
  // A refresh with no cache to help reads every file and finds nothing more to change: it answers
  // `reply` and leaves every note as it was.
  void expectTheSameWithoutAnyCache(const json::Value& reply) {
    std::map<fs::path, std::string> notes;
    for (const auto& item : fs::recursive_directory_iterator(vault())) {
      if (item.path().extension() == ".md") notes[item.path()] = readFile(item.path());
    }
    for (ReadCache::Section section : {ReadCache::Section::memos, ReadCache::Section::revisions,
                                       ReadCache::Section::notes, ReadCache::Section::refresh,
                                       ReadCache::Section::archivedHeaders, ReadCache::Section::publishedMemos}) {
      fs::remove(ReadCache::location(VaultLayout(vault()), section));
    }
    EXPECT_EQ(ok(vault(), R"({"action":"refresh"})"), reply);
    for (const auto& [path, bytes] : notes) EXPECT_EQ(readFile(path), bytes) << path;
  }

  std::string ingest(const fs::path& vault, const std::string& title) {
    const fs::path audio = dir_ / ("capture-" + std::to_string(counter_++) + ".m4a");
    writeFile(audio, "audio of " + title);
    return ok(vault, R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":1500,"title":")" + title +
                         R"("})")["item"]["id"]
        .get<std::string>();
  }
  std::string create(const fs::path& vault, const std::string& text) {
    return ok(vault, R"({"action":"create","text":")" + text + R"("})")["item"]["id"].get<std::string>();
  }

  // The metadata file of a memo.
  fs::path metadataOf(const fs::path& vault, const std::string& id) {
    for (const auto& entry : fs::recursive_directory_iterator(vault)) {
      const std::string name = entry.path().filename().string();
      if (name.find(id) != std::string::npos && entry.path().extension() == ".json") return entry.path();
    }
    ADD_FAILURE() << "no metadata for " << id;
    return {};
  }
  fs::path revisionOf(const fs::path& vault, const std::string& id) { return vault / "entries" / id; }
  // The published note whose text holds `text`.
  fs::path noteWith(const std::string& text) {
    for (const auto& item : fs::recursive_directory_iterator(vault())) {
      if (item.path().extension() == ".md" && readFile(item.path()).find(text) != std::string::npos) return item.path();
    }
    ADD_FAILURE() << "no note holds " << text;
    return fs::path();
  }

  // A memo's audio renamed, its metadata rewritten in place to name it with the same size and
  // the modification time put back: only the change time tells. The audio's new vault path.
  std::string renameAudioBehindItsBack(const std::string& memo) {
    const fs::path metadata = metadataOf(vault(), memo);
    const std::string bytes = readFile(metadata);
    const size_t at = bytes.find(".m4a");
    EXPECT_NE(at, std::string::npos);
    const size_t start = bytes.rfind('"', at) + 1;
    const std::string oldName = bytes.substr(start, at + 4 - start);
    const std::string newName = oldName.substr(0, oldName.size() - 4) + ".aac";
    fs::rename(metadata.parent_path() / oldName, metadata.parent_path() / newName);
    rewriteBehindItsStamp(metadata, oldName, newName);
    return (metadata.parent_path() / newName).lexically_relative(vault()).string();
  }

  // Lets every file written so far become old enough for the cache to keep, then lists once so
  // that it does.
  void fillCache() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    list();
  }

  size_t cached(ReadCache::Section section) {
    const LinuxChecksum checksum;
    return ReadCache(VaultLayout(vault()), checksum).size(section);
  }

  static const json::Value* find(const json::Value& reply, const std::string& id) {
    if (!reply.contains("items")) return nullptr;
    for (const json::Value& item : reply.at("items")) {
      if (item.at("id") == id) return &item;
    }
    return nullptr;
  }
  // A member of the row listed for `id`; null when the row or the member is missing.
  static json::Value member(const json::Value& reply, const std::string& id, const std::string& key) {
    const json::Value* item = find(reply, id);
    if (!item) ADD_FAILURE() << id << " is not listed";
    return item && item->contains(key) ? item->at(key) : json::Value();
  }

  TempDir dir_;
  int counter_ = 0;
};

TEST_F(ReadCacheBehindItsBack, EveryKindOfChangeIsListed) {
  // One memo or entry per change; the other vault supplies files that arrive from elsewhere.
  const fs::path other = dir_ / "Autre";
  const std::string editedMemo = ingest(vault(), "Alpha");
  const std::string renamedOverMemo = ingest(vault(), "Bravo");
  const std::string removedMemo = ingest(vault(), "Charlie");
  const std::string trashedMemo = ingest(vault(), "Delta");
  const std::string silentMemo = ingest(vault(), "Echo");
  const std::string restoredMemo = ingest(vault(), "Foxtrot");
  const std::string arrivingMemo = ingest(other, "Golf");
  const std::string editedEntry = create(vault(), "Entrée Alpha");
  const std::string removedEntry = create(vault(), "Entrée Bravo");
  const std::string arrivingEntry = create(other, "Entrée Golf");
  const std::string keptEntry = create(vault(), "Entrée Hotel");
  // An entry whose attachment lives in a payload beside its revision, and a page folder.
  const LinuxChecksum checksum;
  const JournalEntryStore store(VaultLayout(vault()), checksum);
  const std::string mediaEntry =
      store
          .create(Uuid::random(), "Entrée avec pièce jointe", std::nullopt, Date{1700000000}, std::nullopt, std::nullopt,
                  std::nullopt, JournalDocument{}, JournalOrganization({}, {}), std::nullopt,
                  std::vector<JournalAttachment>{{Uuid::random(), "a.txt", "contenu"}})
          .relativePath();
  const std::string folderEntry =
      store
          .create(Uuid::random(), "Dossier", std::nullopt, Date{1700000000}, std::nullopt, std::nullopt, std::nullopt,
                  JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt})
          .relativePath();
  ok(vault(), R"({"action":"trash","kind":"memo","id":")" + restoredMemo + R"("})");
  fillCache();
  ASSERT_EQ(cached(ReadCache::Section::memos), 6u);
  ASSERT_EQ(cached(ReadCache::Section::revisions), 5u);

  const struct {
    const char* change;
    std::function<void()> make;
    std::function<void(const json::Value& reply)> check;
  } cases[] = {
      {"memo rewritten in place, same size, modification time put back: only its change time differs",
       [&] {
         const fs::path path = metadataOf(vault(), editedMemo);
         const Stat before = statOf(path);
         writeFile(path, replaced(readFile(path), "Alpha", "Omega"));  // in place: same inode
         setModified(path, before.modified);
         const Stat after = statOf(path);
         EXPECT_EQ(after.inode, before.inode);
         EXPECT_EQ(after.size, before.size);
         EXPECT_TRUE(after.modified == before.modified);
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, editedMemo, "title"), "Omega"); }},
      {"memo replaced by another file renamed over it, same size and modification time",
       [&] {
         const fs::path path = metadataOf(vault(), renamedOverMemo);
         const fs::path replacement = path.parent_path() / "remplacement.tmp";
         writeFile(replacement, replaced(readFile(path), "Bravo", "Zulu_"));
         setModified(replacement, statOf(path).modified);
         fs::rename(replacement, path);
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, renamedOverMemo, "title"), "Zulu_"); }},
      {"memo removed", [&] { fs::remove(metadataOf(vault(), removedMemo)); },
       [&](const json::Value& reply) { EXPECT_EQ(find(reply, removedMemo), nullptr); }},
      {"memo moved to the trash by hand",
       [&] {
         const fs::path path = metadataOf(vault(), trashedMemo);
         const fs::path day = vault() / ".trash" / "2026-01-02";
         fs::create_directories(day);
         fs::rename(path, day / path.filename());
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, trashedMemo, "deleted"), true); }},
      {"memo taken back out of the trash by hand",
       [&] {
         const fs::path path = metadataOf(vault(), restoredMemo);
         const fs::path month = vault() / "memos" / "2026" / "01";
         fs::create_directories(month);
         fs::rename(path, month / path.filename());
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, restoredMemo, "deleted"), false); }},
      {"memo whose audio alone disappears",
       [&] {
         const fs::path path = metadataOf(vault(), silentMemo);
         for (const auto& entry : fs::directory_iterator(path.parent_path())) {
           if (entry.path().extension() != ".json" && entry.path().filename().string().find(silentMemo) != std::string::npos) {
             fs::remove(entry.path());
           }
         }
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, silentMemo, "audio"), json::Value());  }},
      {"memo arriving from another vault",
       [&] {
         const fs::path path = metadataOf(other, arrivingMemo);
         const fs::path folder = vault() / path.parent_path().lexically_relative(other);
         fs::create_directories(folder);
         fs::rename(path, folder / path.filename());
       },
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, arrivingMemo, "title"), "Golf"); }},
      {"revision rewritten in place, same size, modification time put back",
       [&] {
         const fs::path path = revisionOf(vault(), editedEntry);
         const Stat before = statOf(path);
         writeFile(path, replaced(readFile(path), "Alpha", "Omega"));
         setModified(path, before.modified);
       },
       // Its bytes no longer match the digest in its name: unreadable, as without a cache.
       [&](const json::Value& reply) {
         EXPECT_EQ(find(reply, editedEntry), nullptr);
       }},
      {"revision removed", [&] { fs::remove(revisionOf(vault(), removedEntry)); },
       [&](const json::Value& reply) { EXPECT_EQ(find(reply, removedEntry), nullptr); }},
      {"revision arriving from another vault",
       [&] {
         const fs::path to = revisionOf(vault(), arrivingEntry);
         fs::create_directories(to.parent_path());
         fs::rename(revisionOf(other, arrivingEntry), to);
       },
       [&](const json::Value& reply) { ASSERT_NE(find(reply, arrivingEntry), nullptr); }},
      {"media payload of a listed revision removed",
       [&] { fs::remove_all(JournalStoreLayout(vault() / "entries").mediaDirectory()); },
       [&](const json::Value& reply) {
         EXPECT_EQ(find(reply, mediaEntry), nullptr);
         EXPECT_EQ(reply.value("message", ""), "2 élément(s) illisible(s).");
       }},
      {"folder left alone", [] {}, [&](const json::Value& reply) { EXPECT_EQ(find(reply, folderEntry), nullptr); }},
      {"revision left alone", [] {},
       [&](const json::Value& reply) { EXPECT_EQ(member(reply, keptEntry, "search"), "Entrée Hotel"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
  }
  const json::Value reply = list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.check(reply);
  }
  EXPECT_EQ(reply, uncachedList());
}

TEST_F(ReadCacheBehindItsBack, ANoteEditedInPlaceWithItsModificationTimePutBackIsImported) {
  const std::string entry = create(vault(), "Une note à publier");
  ok(vault(), R"({"action":"refresh"})");
  fs::path note;
  for (const auto& item : fs::recursive_directory_iterator(vault())) {
    if (item.path().extension() == ".md") note = item.path();
  }
  ASSERT_FALSE(note.empty());
  fillCache();
  ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(cached(ReadCache::Section::notes), 1u);

  ASSERT_NO_FATAL_FAILURE(rewriteBehindItsStamp(note, "publier", "changer"));
  const json::Value reply = ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(reply["items"].size(), 1u);
  EXPECT_EQ(reply["items"][0]["search"], "Une note à changer");
  EXPECT_NE(reply["items"][0]["id"], entry);
}

// A save publishes its entry's note and records the refresh's inputs with that note known by its
// bytes, so that the refresh right after it stops early: a rewrite of the note straight after the
// save, keeping its size and modification time, is still imported.
TEST_F(ReadCacheBehindItsBack, ANoteRewrittenRightAfterTheSaveThatPublishedItIsImported) {
  const std::string entry = create(vault(), "Une note à publier");
  ok(vault(), R"({"action":"refresh"})");
  fillCache();
  ok(vault(), R"({"action":"refresh"})");

  const json::Value saved = ok(vault(), R"({"action":"save","id":")" + entry + R"(","text":"Texte enregistré"})");
  const std::string revision = saved["item"]["id"].get<std::string>();
  fs::path note;
  for (const auto& item : fs::recursive_directory_iterator(vault())) {
    if (item.path().extension() == ".md" && readFile(item.path()).find("Texte enregistré") != std::string::npos) {
      note = item.path();
    }
  }
  ASSERT_FALSE(note.empty());
  // Nothing changed since the save: the refresh finds what the save left.
  const json::Value unchanged = ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(unchanged["items"].size(), 1u);
  EXPECT_EQ(unchanged["items"][0]["id"], revision);

  ASSERT_NO_FATAL_FAILURE(rewriteBehindItsStamp(note, "Texte enregistré", "Texte ENREGISTRÉ"));
  const json::Value reply = ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(reply["items"].size(), 1u);
  EXPECT_EQ(reply["items"][0]["search"], "Texte ENREGISTRÉ");
  EXPECT_NE(reply["items"][0]["id"], revision);
}

// A save of a plain entry publishes its note alone, from the note paths and the memos' audio
// paths the last refresh kept: a memo renamed and a note edited behind the cache's back before
// the save still reach the notes on the refresh after it, and a refresh without any cache then
// finds nothing more to change.
TEST_F(ReadCacheBehindItsBack, ChangesBehindItsBackBeforeASaveReachTheNotesOnTheNextRefresh) {
  const std::string memo = ingest(vault(), "Alpha");
  create(vault(), "Voir [le mémo](quorvane://memo/" + memo + ").");
  create(vault(), "Une note éditée dehors");
  const std::string saved = create(vault(), "Une entrée enregistrée");
  ok(vault(), R"({"action":"refresh"})");
  const fs::path linkingNote = noteWith("Voir [le mémo]");
  const fs::path editedNote = noteWith("Une note éditée dehors");
  fillCache();
  ok(vault(), R"({"action":"refresh"})");
  ok(vault(), R"({"action":"refresh"})");

  const std::string audio = renameAudioBehindItsBack(memo);
  writeFile(editedNote, readFile(editedNote) + "\nAjout dehors.\n");
  ok(vault(), R"({"action":"save","id":")" + saved + R"(","text":"Une entrée changée"})");
  const json::Value reply = ok(vault(), R"({"action":"refresh"})");
  EXPECT_NE(readFile(linkingNote).find(fs::path(audio).filename().string()), std::string::npos) << readFile(linkingNote);
  bool imported = false;
  for (const json::Value& item : reply.at("items")) imported |= item.value("search", "").find("Ajout dehors.") != std::string::npos;
  EXPECT_TRUE(imported);
  EXPECT_NE(readFile(noteWith("Une entrée changée")).find("Une entrée changée"), std::string::npos);

  expectTheSameWithoutAnyCache(reply);
}

// The Markdown refresh takes memos from the listing's memo rows and note facts from the notes'
// section without reading the files: whatever changes behind the cache's back reaches the notes
// and the entries imported from them, and a refresh without any cache then finds nothing to do.
TEST_F(ReadCacheBehindItsBack, EveryChangeBehindItsBackReachesTheMarkdownNotes) {
  const std::string linkedMemo = ingest(vault(), "Alpha");
  const std::string targetMemo = ingest(vault(), "Bravo");
  const std::string removedMemo = ingest(vault(), "Charlie");
  create(vault(), "Voir [le mémo](quorvane://memo/" + linkedMemo + ").");
  create(vault(), "Et [celui-ci](quorvane://memo/" + removedMemo + ").");
  create(vault(), "Une note éditée dehors");
  ok(vault(), R"({"action":"refresh"})");
  const fs::path linkingNote = noteWith("Voir [le mémo]");
  const fs::path removedLinkNote = noteWith("Et [celui-ci]");
  const fs::path editedNote = noteWith("Une note éditée dehors");
  fillCache();
  ok(vault(), R"({"action":"refresh"})");
  ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(cached(ReadCache::Section::memos), 3u);
  ASSERT_EQ(cached(ReadCache::Section::notes), 3u);

  const auto renameAudio = [&](const std::string& memo) { return renameAudioBehindItsBack(memo); };
  std::string linkedAudio, targetAudio;
  const struct {
    const char* change;
    std::function<void()> make;
    std::function<void(const json::Value& reply)> check;
  } cases[] = {
      {"memo linked from an entry: its audio renamed behind the cache's back",
       [&] { linkedAudio = renameAudio(linkedMemo); },
       [&](const json::Value&) {
         EXPECT_NE(readFile(linkingNote).find(fs::path(linkedAudio).filename().string()), std::string::npos)
             << readFile(linkingNote);
       }},
      {"memo removed: its link is no longer rewritten to the audio it had",
       [&] { fs::remove(metadataOf(vault(), removedMemo)); },
       [&](const json::Value&) {
         EXPECT_NE(readFile(removedLinkNote).find("quorvane://memo/" + removedMemo), std::string::npos)
             << readFile(removedLinkNote);
       }},
      {"note edited outside to link a memo by the audio it was renamed to behind the cache's back",
       [&] {
         targetAudio = renameAudio(targetMemo);
         std::string bytes = readFile(editedNote);
         bytes += "\nÉcouter [ceci](" + fs::path(targetAudio).lexically_relative(
                                             editedNote.parent_path().lexically_relative(vault())).string() + ").\n";
         writeFile(editedNote, bytes);
       },
       [&](const json::Value& reply) {
         bool found = false;
         for (const json::Value& item : reply.at("items")) {
           const std::string search = item.value("search", "");
           if (search.find("Une note éditée dehors") == std::string::npos) continue;
           found = true;
           EXPECT_NE(search.find("quorvane://memo/" + targetMemo), std::string::npos) << search;
         }
         EXPECT_TRUE(found);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
  }
  const json::Value reply = ok(vault(), R"({"action":"refresh"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.check(reply);
  }
  // Without any cache, a refresh reads everything and finds nothing more to change.
  expectTheSameWithoutAnyCache(reply);
}

// A synchronisation imports notes edited in the synchronised folder with the memo paths the
// cache gives: a memo renamed behind its back is linked by its new audio all the same.
TEST_F(ReadCacheBehindItsBack, ANoteEditedInTheSynchronisedFolderLinksAMemoRenamedBehindItsBack) {
  const std::string memo = ingest(vault(), "Bravo");
  create(vault(), "Une note du dossier");
  const fs::path folder = dir_ / "Partage";
  fs::create_directories(folder);
  const std::string folderSync = R"({"action":"network","network":{"action":"folder-sync","folder":")" +
                                 folder.string() + R"(","storage":")" + (dir_ / "etat").string() + R"("}})";
  ok(vault(), folderSync);
  fillCache();
  ok(vault(), R"({"action":"refresh"})");
  ASSERT_EQ(cached(ReadCache::Section::memos), 1u);

  const std::string audio = renameAudioBehindItsBack(memo);
  fs::path note;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.path().extension() == ".md" && readFile(item.path()).find("Une note du dossier") != std::string::npos)
      note = item.path();
  }
  ASSERT_FALSE(note.empty());
  const fs::path notePlace = note.parent_path().lexically_relative(folder);
  writeFile(note, readFile(note) + "\nÉcouter [ceci](" + fs::path(audio).lexically_relative(notePlace).string() + ").\n");
  ok(vault(), folderSync);

  const json::Value reply = list();
  bool found = false;
  for (const json::Value& item : reply.at("items")) {
    const std::string search = item.value("search", "");
    if (search.find("Une note du dossier") == std::string::npos) continue;
    found = true;
    EXPECT_NE(search.find("quorvane://memo/" + memo), std::string::npos) << search;
  }
  EXPECT_TRUE(found);
}

// The synchronisation takes a revision whose stamp is unchanged from the cache as checked; one
// damaged in place, with its size and modification time put back, is checked again and taken
// back from the folder.
TEST_F(ReadCacheBehindItsBack, ARevisionDamagedInPlaceIsTakenBackFromTheSynchronisedFolder) {
  create(vault(), "Alpha du dossier");
  const std::string folderSync = R"({"action":"network","network":{"action":"folder-sync","folder":")" +
                                 (dir_ / "Partage").string() + R"(","storage":")" + (dir_ / "etat").string() +
                                 R"("}})";
  ok(vault(), folderSync);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ok(vault(), folderSync);
  ASSERT_EQ(cached(ReadCache::Section::archivedHeaders), 1u);

  fs::path revision;
  for (const auto& item : fs::recursive_directory_iterator(vault() / "entries"))
    if (item.path().extension() == ".entry") revision = item.path();
  ASSERT_FALSE(revision.empty());
  const std::string good = readFile(revision);
  const Stat before = statOf(revision);
  writeFile(revision, replaced(good, "Alpha", "Omega"));
  setModified(revision, before.modified);
  ASSERT_EQ(statOf(revision).size, before.size);

  EXPECT_NE(ok(vault(), folderSync).dump().find("1 reçu(s)"), std::string::npos);
  EXPECT_EQ(readFile(revision), good);
  EXPECT_NE(ok(vault(), folderSync).dump().find("0 reçu(s)"), std::string::npos);
}

// A vault large enough that a request which changes a few rows writes them to the sections' logs
// rather than rewriting the sections: what the logs keep is listed as without any cache, and a
// change behind the back of a row kept in a log is seen as one behind a row of the section.
TEST_F(ReadCacheBehindItsBack, RowsKeptInTheLogsAreListedAsWithoutAnyCache) {
  std::vector<std::string> memos;
  for (int index = 0; index < 24; ++index) memos.push_back(ingest(vault(), "Memo " + std::to_string(10 + index)));
  const std::string entry = create(vault(), "Entrée Alpha");
  for (int index = 0; index < 32; ++index) create(vault(), "Entrée " + std::to_string(10 + index));
  // Every file quiet, then the sections written whole from nothing, whatever rows the slower
  // requests above left out: none starts with a log.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  uncachedList();
  const VaultLayout layout(vault());
  for (ReadCache::Section section : {ReadCache::Section::memos, ReadCache::Section::revisions}) {
    ASSERT_TRUE(fs::exists(ReadCache::location(layout, section)));
    ASSERT_FALSE(fs::exists(ReadCache::logLocation(layout, section)));
  }
  const auto written = [&](ReadCache::Section section) { return statOf(ReadCache::location(layout, section)).inode; };
  const ino_t memosFile = written(ReadCache::Section::memos), revisionsFile = written(ReadCache::Section::revisions);

  ok(vault(), R"({"action":"save","kind":"memo","id":")" + memos[3] + R"(","title":"Renommé 13"})");
  const std::string saved =
      ok(vault(), R"({"action":"save","id":")" + entry + R"(","text":"Entrée Bravo"})")["item"]["id"].get<std::string>();
  fillCache();
  for (ReadCache::Section section : {ReadCache::Section::memos, ReadCache::Section::revisions}) {
    EXPECT_TRUE(fs::exists(ReadCache::logLocation(layout, section))) << static_cast<int>(section);
  }
  EXPECT_EQ(written(ReadCache::Section::memos), memosFile);
  EXPECT_EQ(written(ReadCache::Section::revisions), revisionsFile);
  EXPECT_EQ(cached(ReadCache::Section::memos), memos.size());

  // Behind its back: the row the log keeps, and one the section keeps.
  rewriteBehindItsStamp(metadataOf(vault(), memos[3]), "Renommé 13", "Renommé 31");
  rewriteBehindItsStamp(metadataOf(vault(), memos[5]), "Memo 15", "Memo 51");
  const json::Value reply = list();
  EXPECT_EQ(member(reply, memos[3], "title"), "Renommé 31");
  EXPECT_EQ(member(reply, memos[5], "title"), "Memo 51");
  EXPECT_EQ(member(reply, saved, "search"), "Entrée Bravo");
  EXPECT_EQ(find(reply, entry), nullptr);
  EXPECT_EQ(reply, uncachedList());
}

TEST_F(ReadCacheBehindItsBack, ADamagedOrForeignCacheIsRebuilt) {
  ingest(vault(), "Alpha");
  ingest(vault(), "Bravo");
  create(vault(), "Entrée Alpha");
  fillCache();
  const json::Value expected = list();
  const fs::path location = ReadCache::location(VaultLayout(vault()), ReadCache::Section::memos);
  const std::string good = readFile(location);
  ASSERT_EQ(cached(ReadCache::Section::memos), 2u);

  const LinuxChecksum checksum;
  const struct {
    const char* damage;
    std::function<std::string(std::string)> apply;
  } cases[] = {
      {"one byte changed",
       [](std::string bytes) {
         bytes[bytes.size() / 3] ^= 0x01;
         return bytes;
       }},
      {"truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"empty", [](std::string) { return std::string(); }},
      {"another version",
       [&](std::string bytes) {
         bytes.resize(bytes.size() - 64);
         bytes[8] = static_cast<char>(ReadCache::formatVersion + 7);
         return bytes + checksum.sha256(std::string_view(bytes));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    writeFile(location, c.apply(good));
    EXPECT_EQ(list(), expected);
    EXPECT_EQ(cached(ReadCache::Section::memos), 2u) << "rebuilt by the listing";
  }
}

}  // namespace
}  // namespace quorvane
