// "folder-sync" between two vaults when one side holds what it should not: a memo trashed on one
// device while the other was half way, a memo file planted at a path its metadata disagrees
// with, damaged purge records, a damaged sync state, and a note that cannot be placed.
#include <algorithm>
#include <functional>
#include <regex>

#include "bridge/linux_checksum.h"
#include "e2e/network_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::treeSnapshot;

class FolderSyncRecovery : public testing::NetworkTest {
 protected:
  fs::path a() const { return dir_ / "A"; }
  fs::path b() const { return dir_ / "B"; }
  fs::path shared() const { return dir_ / "Partage"; }

  // Each vault keeps its state in a folder of its own, as two devices would.
  fs::path stateFolder(const fs::path& vault) const { return dir_ / ("Données-" + vault.filename().string()); }
  std::string syncRequest(const fs::path& vault, const std::string& extra = "") const {
    return R"({"action":"folder-sync","folder":")" + shared().string() + R"(","storage":")" +
           stateFolder(vault).string() + "\"" + extra + "}";
  }
  // The run's message: its first line, then one line per anomaly.
  std::string sync(const fs::path& vault) {
    const std::string text = reply(vault, syncRequest(vault));
    const json::Value parsed = json::parse(text);
    return parsed.is_object() && parsed.contains("message") ? parsed["message"].get<std::string>() : text;
  }
  // B joins the vault that A put in the shared folder.
  void join() {
    const json::Value question = json::parse(reply(b(), syncRequest(b())));
    ASSERT_TRUE(question.contains("remoteID")) << question.dump();
    reply(b(), syncRequest(b(), R"(,"remoteID":")" + question["remoteID"].get<std::string>() + "\""));
  }

  // The files of a memo below `root` (audio, metadata, conflict copies), relative to it.
  static std::set<std::string> memoFiles(const fs::path& root, const std::string& id) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().filename().string().find(id) != std::string::npos)
        out.insert(entry.path().lexically_relative(root).string());
    return out;
  }
  // Whether every file in `files` lies under the trash folder ".trash/<day>/".
  static bool allInTrash(const std::set<std::string>& files) {
    return std::all_of(files.begin(), files.end(), [](const std::string& path) { return path.starts_with(".trash/"); });
  }
  static size_t countWithExtension(const std::set<std::string>& files, const std::string& extension) {
    return std::count_if(files.begin(), files.end(), [&](const std::string& path) { return path.ends_with(extension); });
  }
  // The "deleted" flag the vault lists the memo with; nothing when it is not listed.
  std::optional<bool> listedAsDeleted(const fs::path& vault, const std::string& id) {
    const json::Value listed = vaultRequest(vault, R"({"action":"list"})");
    for (const auto& item : listed["items"])
      if (item["id"] == id) return item["deleted"].get<bool>();
    return std::nullopt;
  }
  static fs::path find(const fs::path& root, const std::string& suffix) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename().string().ends_with(suffix)) return entry.path();
    return {};
  }
  fs::path stateFile(const fs::path& vault) const {
    for (const auto& entry : fs::recursive_directory_iterator(stateFolder(vault)))
      if (entry.path().filename() == "sync.json") return entry.path();
    return {};
  }
  // The paths of every file below `root`, relative to it.
  static std::set<std::string> filePaths(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (!entry.is_directory()) out.insert(entry.path().lexically_relative(root).string());
    return out;
  }
};

// A memo file whose path disagrees with its own metadata is unreadable: adopting it would give
// the memo a second remote copy at the path its metadata names, and its audio, next to the
// planted file, would never be found.
TEST_F(FolderSyncRecovery, AMemoFileAtAnotherPathThanItsOwnIsNeverAdopted) {
  const std::string memo = populate(a());
  sync(a());
  join();
  const std::string metadata = testing::readFile(find(shared() / "memos", memo + ".json"));
  const std::string other = "01MA0000000000000000000000";
  const auto with = [&](const std::string& id, const std::string& createdAt) {
    std::string bytes = std::regex_replace(metadata, std::regex(memo), id);
    return std::regex_replace(bytes, std::regex(R"("createdAt" : "[^"]*")"), "\"createdAt\" : \"" + createdAt + "\"");
  };

  const struct {
    std::string label, path, bytes;
  } cases[] = {
      {"created in another month", "memos/2026/11/20261101T000000Z-" + other + ".json", with(other, "2020-01-01T00:00:00Z")},
      {"created at another time of the same month", "memos/2026/11/20261101T000000Z-" + other + ".json",
       with(other, "2026-11-02T00:00:00Z")},
      {"named after another memo", "memos/2026/11/20261101T000000Z-" + other + ".json",
       with("01MA1111111111111111111111", "2026-11-01T00:00:00Z")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(shared() / "memos" / "2026" / "11");
    testing::writeFile(shared() / c.path, c.bytes);
    const auto sharedBefore = treeSnapshot(shared());
    for (const fs::path& vault : {a(), b()}) {
      const std::string message = sync(vault);
      EXPECT_NE(message.find("métadonnées illisibles : /Partage/" + c.path), std::string::npos) << message;
      EXPECT_FALSE(listedAsDeleted(vault, other).has_value());
      EXPECT_FALSE(listedAsDeleted(vault, "01MA1111111111111111111111").has_value());
      EXPECT_TRUE(memoFiles(vault / "memos", other).empty());
    }
    // No second copy: the shared folder holds the planted file alone, as it was.
    EXPECT_EQ(treeSnapshot(shared()), sharedBefore);
  }
}

// The purge registry is written by every device: a file there that cannot be read, or that the
// journal store refuses, is passed over and reported once per run, and the well-formed records
// beside it still purge what they name, on both devices and in the shared folder.
TEST_F(FolderSyncRecovery, ABadPurgeRecordIsSkippedAndTheGoodOnesStillApply) {
  const std::string purged = populate(a());
  const std::string kept = ingest(a(), "second enregistrement");
  sync(a());
  join();
  ASSERT_EQ(listedAsDeleted(b(), purged), false);

  const fs::path registry = shared() / "entries" / ".purged";
  const auto recordName = [](const std::string& bytes) { return LinuxChecksum().sha256(std::string_view(bytes)) + ".purge"; };
  const std::string good = R"({"names":["memo:)" + purged + R"("]})";
  testing::writeFile(registry / recordName(good), good);
  const struct {
    std::string label, name, bytes;
  } bad[] = {
      {"a plain text file", "notes.txt", "à lire"},
      {"a record whose bytes are not its digest", recordName("autre chose"), R"({"names":["memo:)" + kept + R"("]})"},
      {"a record that is not JSON", recordName("{"), "{"},
      {"a record naming nothing", recordName(R"({"names":[]})"), R"({"names":[]})"},
      {"a record naming what is no revision or memo", recordName(R"({"names":["../../vault.json"]})"),
       R"({"names":["../../vault.json"]})"},
      {"a record over the store's limit", recordName("trop long"), std::string(4'000'001, ' ')},
  };
  for (const auto& c : bad) testing::writeFile(registry / c.name, c.bytes);

  for (const fs::path& vault : {a(), b(), a(), b()}) {
    SCOPED_TRACE(vault.filename().string());
    const std::string message = sync(vault);
    for (const auto& c : bad) {
      const std::string plain = "\nenregistrement de suppression illisible : /Partage/entries/.purged/" + c.name;
      size_t count = 0;
      for (size_t at = message.find(plain); at != std::string::npos; at = message.find(plain, at + 1)) ++count;
      EXPECT_EQ(count, 1u) << c.label << "\n" << message;
    }
    EXPECT_FALSE(listedAsDeleted(vault, purged).has_value());
    EXPECT_TRUE(memoFiles(vault, purged).empty());
    EXPECT_EQ(listedAsDeleted(vault, kept), false);
    EXPECT_EQ(memoFiles(vault / "memos", kept).size(), 2u);
  }
  EXPECT_TRUE(memoFiles(shared() / "memos", purged).empty());
  EXPECT_EQ(memoFiles(shared() / "memos", kept).size(), 2u);
  // The bad files are left where they are, for whoever put them there.
  for (const auto& c : bad) EXPECT_EQ(testing::readFile(registry / c.name), c.bytes) << c.label;
}

// A damaged sync state is set aside beside itself and the run starts from an empty state: such
// a run may send or compare again, but it deletes and trashes nothing on either side.
TEST_F(FolderSyncRecovery, ADamagedSyncStateIsSetAsideAndTheRunStartsAfresh) {
  const std::string live = populate(a());
  const std::string trashed = ingest(a(), "enregistrement jeté");
  sync(a());
  join();
  vaultRequest(a(), R"({"action":"trash","kind":"memo","id":")" + trashed + "\"}");
  vaultRequest(a(), R"({"action":"create","text":"# Deuxième jour\nEncore une entrée."})");
  sync(a());
  sync(b());
  sync(a());
  ASSERT_EQ(listedAsDeleted(b(), trashed), true);
  ASSERT_EQ(listedAsDeleted(b(), live), false);

  const std::string whole = testing::readFile(stateFile(a()));
  const struct {
    std::string label, bytes;
  } cases[] = {
      {"one brace", "{"},
      {"a list", "[]"},
      {"a state without its remote folder", R"({"schemaVersion":1})"},
      {"a state cut in the middle", whole.substr(0, whole.size() / 2)},
      {"a state whose memo record lost a flag", std::regex_replace(whole, std::regex(R"("audioVerified" : true,)"), "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const fs::path& vault : {a(), b()}) {
      SCOPED_TRACE(vault.filename().string());
      const fs::path state = stateFile(vault);
      ASSERT_FALSE(state.empty());
      testing::writeFile(state, c.bytes);
      const auto vaultFiles = filePaths(a()), otherFiles = filePaths(b()), sharedFiles = filePaths(shared());

      const std::string message = sync(vault);
      EXPECT_NE(message.find("\nétat de synchronisation illisible, mis de côté sous sync.json.damaged-"), std::string::npos)
          << message;
      std::vector<fs::path> aside;
      for (const auto& entry : fs::directory_iterator(state.parent_path()))
        if (entry.path().filename().string().starts_with("sync.json.damaged-")) aside.push_back(entry.path());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(testing::readFile(aside[0]), c.bytes);
      fs::remove(aside[0]);

      // Nothing deleted and nothing trashed (a cache file of the vault's own may appear).
      const auto keeps = [](const std::set<std::string>& before, const std::set<std::string>& after) {
        const auto trash = [](const std::set<std::string>& paths) {
          std::set<std::string> out;
          for (const std::string& path : paths)
            if (path.starts_with(".trash/")) out.insert(path);
          return out;
        };
        EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()))
            << ::testing::PrintToString(before) << "\n" << ::testing::PrintToString(after);
        EXPECT_EQ(trash(after), trash(before));
      };
      keeps(vaultFiles, filePaths(a()));
      keeps(otherFiles, filePaths(b()));
      keeps(sharedFiles, filePaths(shared()));
      for (const fs::path& each : {a(), b()}) {
        EXPECT_EQ(listedAsDeleted(each, trashed), true);
        EXPECT_EQ(listedAsDeleted(each, live), false);
      }
      // The state is whole again: the next run has nothing to report.
      EXPECT_EQ(sync(vault), "Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).");
    }
  }
}

// A note another device imported lands, here, under a folder that is a link out of the vault or
// a file, or needs a media folder that is one: nothing is written through it, the note is
// reported, and the rest of the run goes on (the entry itself is in the store, and later entries
// still arrive with their notes).
TEST_F(FolderSyncRecovery, ANoteThatCannotBePlacedIsSkippedAndTheRunGoesOn) {
  const fs::path outside = dir_ / "ailleurs";
  const fs::path photo = dir_ / "photo.jpg";
  testing::writeFile(photo, "\xff\xd8\xff\xe0 jpeg \xff\xd9");
  const struct {
    std::string label;
    fs::path blocked;     // the folder of A's vault made unusable
    bool withPhoto;       // the note's entry has a photo, published under "Médias"
    bool link;            // a link out of the vault, else a file
  } cases[] = {
      {"the note's folder is a link out of the vault", "Notes/Projet", false, true},
      {"a file where the note's folder would be", "Notes/Projet", false, false},
      {"the media folder is a link out of the vault", "Médias", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const fs::path& folder : {a(), b(), shared(), stateFolder(a()), stateFolder(b()), outside}) fs::remove_all(folder);
    populate(a());
    sync(a());
    join();
    const fs::path blocked = a() / c.blocked;
    fs::create_directories(blocked.parent_path());
    if (c.link) {
      fs::create_directories(outside);
      fs::create_symlink(outside, blocked);
    } else {
      testing::writeFile(blocked, "pas un dossier");
    }
    const auto unchanged = [&] {
      if (c.link) EXPECT_TRUE(fs::is_empty(outside));
      else EXPECT_EQ(testing::readFile(blocked), "pas un dossier");
    };

    testing::writeFile(b() / "Notes" / "Projet" / "Idée.md", "# Idée\n\nÉcrite sur l’autre appareil.\n");
    sync(b());
    if (c.withPhoto) {
      // The note's entry gains a photo on B: its note now needs the media folder too.
      std::string id;
      const json::Value listed = vaultRequest(b(), R"({"action":"list"})")["items"];
      for (const auto& item : listed)
        if (item["title"] == std::string("Idée")) id = item["id"].get<std::string>();
      ASSERT_FALSE(id.empty());
      vaultRequest(b(), R"({"action":"save","id":")" + id + R"(","text":"# Idée\n\nÉcrite sur l’autre appareil.","photo":")" +
                            photo.string() + "\"}");
      sync(b());
    }
    ASSERT_TRUE(fs::exists(shared() / "Notes" / "Projet" / "Idée.md"));
    const std::string unplaced = "\nnote Markdown impossible à placer dans le coffre : Notes/Projet/Idée.md";
    for (int run = 0; run < 2; ++run) {
      const std::string message = sync(a());
      EXPECT_NE(message.find(unplaced), std::string::npos) << message;
      unchanged();
    }
    bool listed = false;
    const json::Value items = vaultRequest(a(), R"({"action":"list"})")["items"];
    for (const auto& item : items) listed = listed || item["title"] == std::string("Idée");
    EXPECT_TRUE(listed);

    // What comes next still arrives, and the note stays on the shared folder for the others.
    vaultRequest(b(), R"({"action":"create","text":"# Suite\nAprès la note."})");
    sync(b());
    const std::string message = sync(a());
    EXPECT_NE(message.find(unplaced), std::string::npos) << message;
    bool arrived = false;
    for (const auto& entry : fs::directory_iterator(a() / "Journal"))
      arrived = arrived || testing::readFile(entry.path()).find("Après la note.") != std::string::npos;
    EXPECT_TRUE(arrived);
    EXPECT_NE(testing::readFile(shared() / "Notes" / "Projet" / "Idée.md").find("Écrite sur l’autre appareil."),
              std::string::npos);
    unchanged();
  }
}

// A memo trashed on A reaches B's trash whatever B held of it: its metadata alone (its audio had
// not arrived), or the whole memo without a record (a run killed before saving its state). B
// never sends the metadata back; after runs both ways each trash holds the memo with its audio
// and the shared folder holds no live copy.
TEST_F(FolderSyncRecovery, AMemoTrashedOnOneDeviceReachesTheOtherTrashInEveryState) {
  const fs::path aside = dir_ / "audio-de-côté";
  const auto audioAside = [&](const std::string& memo, bool away) {
    if (away) {
      const fs::path audio = find(shared() / "memos", memo + ".m4a");
      fs::create_directories(aside);
      fs::rename(audio, aside / audio.filename());
      testing::writeFile(aside / "origine", audio.string());
    } else {
      const fs::path back = testing::readFile(aside / "origine");
      fs::rename(aside / back.filename(), back);
    }
  };
  const auto dropRecord = [&](const std::string& memo) {
    const fs::path state = stateFile(b());
    json::Value parsed = json::parse(testing::readFile(state));
    ASSERT_EQ(parsed["memos"].erase(memo), 1u);
    testing::writeFile(state, parsed.dump(2));
  };

  const struct {
    std::string label;
    bool audioMissing, recordMissing;
  } cases[] = {
      {"metadata only, with a record", true, false},
      {"the whole memo, without a record", false, true},
      {"metadata only, without a record", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const fs::path& folder : {a(), b(), shared(), stateFolder(a()), stateFolder(b()), aside}) fs::remove_all(folder);
    const std::string memo = populate(a(), "un enregistrement");
    sync(a());
    if (c.audioMissing) audioAside(memo, true);
    join();
    ASSERT_EQ(listedAsDeleted(b(), memo), false);
    ASSERT_EQ(countWithExtension(memoFiles(b(), memo), ".m4a"), c.audioMissing ? 0u : 1u);
    if (c.audioMissing) audioAside(memo, false);
    if (c.recordMissing) dropRecord(memo);

    vaultRequest(a(), R"({"action":"trash","kind":"memo","id":")" + memo + "\"}");
    sync(a());
    sync(b());
    EXPECT_EQ(sync(b()), "Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).");
    EXPECT_EQ(sync(a()), "Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).");

    for (const fs::path& vault : {a(), b()}) {
      SCOPED_TRACE(vault.filename().string());
      EXPECT_EQ(listedAsDeleted(vault, memo), true);
      const std::set<std::string> files = memoFiles(vault, memo);
      EXPECT_TRUE(allInTrash(files)) << ::testing::PrintToString(files);
      EXPECT_EQ(countWithExtension(files, ".m4a"), 1u) << ::testing::PrintToString(files);
      EXPECT_EQ(countWithExtension(files, ".json"), 1u) << ::testing::PrintToString(files);
    }
    const std::set<std::string> remote = memoFiles(shared(), memo);
    EXPECT_TRUE(allInTrash(remote)) << ::testing::PrintToString(remote);
    EXPECT_EQ(remote.size(), 2u) << ::testing::PrintToString(remote);
  }
}

// A memo restored on the device that trashed it, after that trash reached the shared folder,
// stays restored: it is sent again rather than following its own old copy into the trash.
TEST_F(FolderSyncRecovery, AMemoRestoredAfterItsTrashWasSyncedStaysRestored) {
  const std::string memo = populate(a());
  sync(a());
  join();
  vaultRequest(a(), R"({"action":"trash","kind":"memo","id":")" + memo + "\"}");
  sync(a());
  sync(b());
  ASSERT_EQ(listedAsDeleted(b(), memo), true);

  vaultRequest(a(), R"({"action":"restore","kind":"memo","id":")" + memo + "\"}");
  EXPECT_EQ(sync(a()), "Synchronisation terminée. 1 souvenir(s) envoyé(s), 0 reçu(s).");
  EXPECT_EQ(sync(a()), "Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).");
  EXPECT_EQ(listedAsDeleted(a(), memo), false);
  EXPECT_EQ(memoFiles(shared() / "memos", memo).size(), 2u);
}

}  // namespace
}  // namespace quorvane
