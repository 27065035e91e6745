// "folder-sync" through the real executable: two vaults meeting in one plain folder, the join
// question, a refused vault, a folder that cannot be written, and the refused folders.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e/network_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::countFilesNamed;
using testing::treeSnapshot;
using testing::withoutReadCache;

// Builds the request by splicing strings, so `extra` has to start with a comma: it lands just
// before the closing brace, as in `,"remoteID":"…"`. The storage path is derived from the folder's
// parent, which gives every vault that syncs with one folder the same storage root.
std::string folderSync(const fs::path& folder, const std::string& extra = "") {
  return R"({"action":"folder-sync","folder":")" + folder.string() + R"(","storage":")" +
         (folder.parent_path() / "Données").string() + "\"" + extra + "}";
}

// Keeps a folder unwritable for as long as the value lives, even for root (immutable flag).
class ReadOnlyFolder {
 public:
  // The folder has to exist already, since the constructor changes its flags or mode at once.
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) { set(true); }
  // Runs on an early return from a failed assertion too, so a folder left immutable does not get
  // in the way of removing the test directory.
  ~ReadOnlyFolder() { release(); }
  // Can be called more than once: the first call clears `held_`, so the destructor does nothing
  // after an explicit release.
  void release() {
    if (held_) set(false);
  }

 private:
  // ASSERT_EQ returns from its function without a value, which a void function allows and a
  // constructor does not; hence this separate method. A failed assertion leaves only `set`, and
  // the test itself carries on with the failure recorded.
  void set(bool on) {
    // Set before the command runs, so that a failed attempt to lock is still undone by the
    // destructor.
    held_ = on;
    // Root ignores permission bits, so only the immutable flag stops its writes; other users may
    // not set that flag, and for them mode 0555 is enough. Unlocking sets 0755, whatever the mode
    // was before.
    if (::geteuid() == 0) {
      const auto result = testing::runProcess("/usr/bin/chattr", {on ? "+i" : "-i", folder_.string()}, "");
      ASSERT_EQ(result.status, 0) << result.err;
    } else {
      ::chmod(folder_.c_str(), on ? 0555 : 0755);
    }
  }
  fs::path folder_;
  bool held_ = false;
};

// The metadata file of a memo in a vault.
fs::path memoFilePath(const fs::path& vault, const std::string& id) {
  // Matching on the end of the name, "-<id>.json", avoids having to know the timestamp in front of
  // the id and leaves out the audio file, which carries the same id. The iterator throws if the
  // vault has no "memos" folder.
  for (const auto& entry : fs::recursive_directory_iterator(vault / "memos"))
    if (entry.path().filename().string().ends_with("-" + id + ".json")) return entry.path();
  // An empty path means that no metadata file carries this id.
  return {};
}

// Adds nothing to the network fixture; it gives these tests a suite name of their own.
class FolderSync : public testing::NetworkTest {};

// The steps build on one another: A fills the folder, B joins it, C is refused, then an edit goes
// from B to A and a trashing from A to B. Moving a step changes the counts expected in the later
// messages.
TEST_F(FolderSync, TwoVaultsMeetInOneFolder) {
  const fs::path a = dir_ / "A", b = dir_ / "B", c = dir_ / "C", folder = dir_ / "Partage";
  // Leaves A with one memo and one journal entry, which is why the first run reports 2 items sent
  // although more files than that reach the folder.
  const std::string memo = populate(a);

  // First run: everything of A reaches the folder.
  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 2 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  EXPECT_TRUE(fs::exists(folder / ".quorvane" / "vault.json"));
  // The folder takes over A's identity file byte for byte; the vaultId in it is what a joining
  // vault is later asked to confirm.
  EXPECT_EQ(testing::readFile(folder / ".quorvane" / "vault.json"), testing::readFile(a / ".quorvane" / "vault.json"));
  // The memo is recognised by its id anywhere in the file name, the entry's revision and its
  // Markdown note by extension alone.
  int memoFiles = 0, revisions = 0, notes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(memo) != std::string::npos) ++memoFiles;
    if (entry.path().extension() == ".entry") ++revisions;
    if (entry.path().extension() == ".md") ++notes;
  }
  EXPECT_EQ(memoFiles, 2);  // audio and metadata
  EXPECT_EQ(revisions, 1);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(countFilesNamed(storage(), "sync.json"), 1);

  // Second run: nothing to do, nothing touched on either side.
  const auto vaultBefore = treeSnapshot(a), folderBefore = treeSnapshot(folder);
  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  // The vault is compared through withoutReadCache on both sides, whereas the shared folder below
  // has to match in full.
  EXPECT_EQ(withoutReadCache(treeSnapshot(a)), withoutReadCache(vaultBefore));
  EXPECT_EQ(treeSnapshot(folder), folderBefore);

  // A fresh vault is asked whether it joins, and nothing of its state is written yet.
  const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  const std::string question = reply(b, folderSync(folder));
  // The reply carries the remote vaultId and `canJoin` true; sending that id back in a second
  // request is the answer to the question.
  EXPECT_EQ(question, R"({"message":"Ce dossier contient déjà un coffre. Relier le coffre local vide à ce coffre ?",)"
                      R"("warning":true,"remoteID":")" + remoteID + R"(","canJoin":true})");
  // The one state file is still the one A's first run wrote.
  EXPECT_EQ(countFilesNamed(storage(), "sync.json"), 1);

  // With the identifier it joins, in one request, and receives A's memo and entry.
  EXPECT_EQ(reply(b, folderSync(folder, R"(,"remoteID":")" + remoteID + "\"")),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 2 reçu(s).","warning":false})");
  // Joining replaces B's identity with A's, so from here on both vaults have the same vaultId.
  EXPECT_EQ(testing::readFile(b / ".quorvane" / "vault.json"), testing::readFile(a / ".quorvane" / "vault.json"));
  EXPECT_EQ(memoFilePath(b, memo).filename(), memoFilePath(a, memo).filename());

  // A vault with entries of its own is refused and left as it was, even with the identifier.
  vaultRequest(c, R"({"action":"create","text":"Autre coffre"})");
  const auto cBefore = treeSnapshot(c);
  // The same id is reported as in the question to B, but `canJoin` is false because C already
  // holds an entry. Repeating the request with the id gives the same answer: the identifier
  // confirms a join and does not override the refusal.
  const std::string refusal = R"({"message":"Ce dossier contient un autre coffre. Pour y accéder, choisissez un coffre local vide.",)"
                              R"("warning":true,"remoteID":")" + remoteID + R"(","canJoin":false})";
  EXPECT_EQ(reply(c, folderSync(folder)), refusal);
  EXPECT_EQ(reply(c, folderSync(folder, R"(,"remoteID":")" + remoteID + "\"")), refusal);
  EXPECT_EQ(treeSnapshot(c), cBefore);

  // An edit on B travels through the folder to A.
  vaultRequest(b, R"({"action":"save","kind":"memo","id":")" + memo + R"(","title":"Titre de B"})");
  // The new title does travel, as the check on A shows, yet the count stays at 0: changed metadata
  // of a memo the folder already has is not counted as sent.
  EXPECT_EQ(reply(b, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  reply(a, folderSync(folder));
  EXPECT_NE(testing::readFile(memoFilePath(a, memo)).find("Titre de B"), std::string::npos);

  // A memo trashed on A follows into B's trash.
  vaultRequest(a, R"({"action":"trash","kind":"memo","id":")" + memo + "\"}");
  // A has to run first to put the trashing in the folder; B can only pick it up from there.
  reply(a, folderSync(folder));
  reply(b, folderSync(folder));
  const json::Value listed = vaultRequest(b, R"({"action":"list"})");
  // Stays false when the memo is not listed at all, so the check asks for a memo that is both
  // listed and marked deleted.
  bool trashed = false;
  for (const auto& item : listed["items"])
    if (item["id"] == memo) trashed = item["deleted"].get<bool>();
  EXPECT_TRUE(trashed) << listed.dump();
}

TEST_F(FolderSync, AnUnwritableFolderFailsTheRunAndTheNextRunConverges) {
  const fs::path a = dir_ / "A", folder = dir_ / "Partage";
  populate(a);
  reply(a, folderSync(folder));
  // Recorded after the first sync, so the month folder already exists and this memo is the only
  // thing left to send.
  const std::string memo = ingest(a, "second enregistrement");
  // Memos lie under memos/<year>/<month>, so a month is a directory two levels below "memos": for
  // memos/2026/11 the parent's parent is memos. The new memo has to belong to this same month for
  // the lock to stop it, which the loop at the end confirms.
  fs::path month;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "memos"))
    if (entry.is_directory() && entry.path().parent_path().parent_path() == folder / "memos") month = entry.path();
  ASSERT_FALSE(month.empty());

  ReadOnlyFolder readOnly(month);
  // Uses `network` for the raw process result, because this run is expected to fail: exit status
  // 1, nothing on standard output, and exactly one line on standard error.
  const testing::ProcessResult failed = network(a, folderSync(folder));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  // The lock has to go before the next run, which writes to the same folder.
  readOnly.release();

  // Exactly 1 sent: the failed run did not record the second memo as delivered, and the two items
  // from the first run are not sent again.
  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 1 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  bool uploaded = false;
  for (const auto& entry : fs::directory_iterator(month))
    uploaded = uploaded || entry.path().filename().string().find(memo) != std::string::npos;
  EXPECT_TRUE(uploaded);
}

TEST_F(FolderSync, RefusedFoldersLeaveNothingBehind) {
  // The vault sits one level down, in "data", so that a folder containing the vault can be tried
  // as well as one inside it.
  const fs::path vault = dir_ / "data" / "Coffre";
  // Opens the vault once before the snapshot, so whatever this first request creates is not taken
  // for a change made by a refused one.
  vaultRequest(vault, R"({"action":"list"})");
  fs::create_directories(dir_ / "liens");
  // Three links reach the vault by other paths: to the vault itself, to its parent and to the
  // root. Through the last, "racine" followed by the test directory's own path leads back to a
  // folder that contains the vault.
  fs::create_symlink(vault, dir_ / "liens" / "coffre");
  fs::create_symlink(vault.parent_path(), dir_ / "liens" / "parent");
  fs::create_symlink("/", dir_ / "liens" / "racine");
  const std::string storage = R"(,"storage":")" + (dir_ / "Données").string() + "\"";
  // Expected in both directions: when the folder is the vault or lies inside it, and when the
  // vault lies inside the folder. The comparison has to see through "..", a trailing slash and
  // links, even where the last component does not exist yet, as with "coffre/Neuf".
  const std::string distinct = "Le dossier synchronisé doit être distinct du coffre.";
  const auto before = treeSnapshot(vault);

  // `member` is a whole request and `error` the exact text it must fail with. Each "sync" case
  // spoils one input and leaves the others valid, so the message shows which check refused it; a
  // login or password of blanks alone counts as missing.
  const struct {
    std::string member, error;
  } cases[] = {
      {R"({"action":"folder-sync","folder":")" + vault.string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + vault.string() + "/\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (vault / "Sous" / "Dossier").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "x" / ".." / "data").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":"/")" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "liens" / "coffre").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "liens" / "coffre" / "Neuf").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "liens" / "parent").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "liens" / "racine").string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "liens" / "racine" / dir_.path().relative_path()).string() + "\"" + storage + "}", distinct},
      {R"({"action":"folder-sync","folder":"Partage")" + storage + "}", "Choisissez le dossier synchronisé."},
      {R"({"action":"folder-sync")" + storage + "}", "Choisissez le dossier synchronisé."},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "Partage").string() + "\"}", "Dossier de données utilisateur invalide."},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "Partage").string() + R"(","storage":"Données"})",
       "Dossier de données utilisateur invalide."},
      {R"({"action":"Sync"})", "Action réseau inconnue."},
      {R"({"action":" sync"})", "Action réseau inconnue."},
      {R"({"action":"sync","server":"http://127.0.0.1:1","login":"jean","password":"x","folder":"Q")" + storage + "}",
       "Une adresse HTTPS est requise."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":" \n ","password":"x","folder":"Q")" + storage + "}",
       "Saisissez l’identifiant Nextcloud."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"  ","folder":"Q")" + storage + "}",
       "Saisissez un mot de passe d’application."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"x","folder":"/")" + storage + "}",
       "Choisissez un dossier distant sous la racine Nextcloud."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"x","folder":"a/../b")" + storage + "}",
       "Choisissez un dossier distant sous la racine Nextcloud."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"x","folder":"Q"})",
       "Dossier de données utilisateur invalide."},
      // Cut at a NUL byte, a path would name another folder than the one given.
      {R"({"action":"folder-sync","folder":")" + (dir_ / "Partage").string() + R"(\u0000x")" + storage + "}",
       "Chemin de fichier invalide."},
      {R"({"action":"folder-sync","folder":")" + (dir_ / "Partage").string() + R"(","storage":")" +
           (dir_ / "Données").string() + R"(\u0000x"})",
       "Chemin de fichier invalide."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"x","folder":"Q\u0000x")" + storage + "}",
       "Chemin de fichier invalide."},
      {R"({"action":"sync","server":"https://127.0.0.1:1","login":"jean","password":"x","folder":"Q","storage":")" +
           (dir_ / "Données").string() + R"(\u0000x"})",
       "Chemin de fichier invalide."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(vault, c.member), c.error) << c.member;
  EXPECT_EQ(treeSnapshot(vault), before);
  // Each request has to be refused before any folder is created, the storage folder included.
  EXPECT_FALSE(fs::exists(dir_ / "Données"));
  EXPECT_FALSE(fs::exists(dir_ / "Partage"));  // not even for a request refused for its storage

  // A sibling whose name only starts with the vault's is a folder of its own.
  EXPECT_EQ(reply(vault, R"({"action":"folder-sync","folder":")" + (dir_ / "data" / "Coffre2").string() + "\"" + storage + "}"),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
}

TEST_F(FolderSync, WhatTheFolderRefusesIsWordedForALocalFolder) {
  // The ending shared by all three messages; only the operation named before it differs.
  const std::string refused =
      " : un lien symbolique, un fichier spécial ou un fichier occupe la place d’un dossier.";
  // `plant` puts an obstacle where the run needs the "memos" folder. A link or a pipe is refused
  // at /Partage/memos itself, while a plain file is reported one step later, when 2026 is to be
  // created below it. Paths in the messages start at the folder's name, not at the root of the
  // disk.
  const struct {
    const char* name;
    std::function<void(const fs::path& memos)> plant;
    std::string error;
  } cases[] = {
      {"a link to a folder elsewhere",
       [&](const fs::path& memos) {
         fs::create_directories(dir_ / "ailleurs");
         fs::create_directory_symlink(dir_ / "ailleurs", memos);
       },
       "Le dossier synchronisé a refusé l’opération « création de /Partage/memos »" + refused},
      {"a named pipe", [](const fs::path& memos) { ASSERT_EQ(::mkfifo(memos.c_str(), 0600), 0); },
       "Le dossier synchronisé a refusé l’opération « création de /Partage/memos »" + refused},
      {"a plain file", [](const fs::path& memos) { testing::writeFile(memos, "pas un dossier"); },
       "Le dossier synchronisé a refusé l’opération « création de /Partage/memos/2026 »" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name doubles as the vault's directory name, so each case starts with a new vault
    // while the shared folder is reused.
    const fs::path vault = dir_ / c.name, folder = dir_ / "Partage";
    // remove_all deletes a link without following it, so the link's target has to be cleared
    // separately.
    fs::remove_all(folder);
    fs::remove_all(dir_ / "ailleurs");
    populate(vault);
    fs::create_directories(folder);
    c.plant(folder / "memos");
    EXPECT_EQ(failure(vault, folderSync(folder)), c.error);
    // Nothing was created through the link.
    EXPECT_TRUE(!fs::exists(dir_ / "ailleurs") || fs::is_empty(dir_ / "ailleurs"));
  }
}

TEST_F(FolderSync, OneFolderWrittenTwoWaysMeetsOneStateFolder) {
  const fs::path vault = dir_ / "Coffre";
  // "b" has to be a real directory so that a/b/../c leads to a/c on disk as well as on paper; "c"
  // is left for the run to create.
  fs::create_directories(dir_ / "a" / "b");
  // Written out here because `folderSync` derives the storage from the folder's parent, and the
  // two spellings have different parents as text.
  const std::string storage = R"(,"storage":")" + (dir_ / "Données").string() + "\"";
  reply(vault, R"({"action":"folder-sync","folder":")" + (dir_ / "a" / "b" / ".." / "c").string() + "\"" + storage + "}");
  reply(vault, R"({"action":"folder-sync","folder":")" + (dir_ / "a" / "c").string() + "/\"" + storage + "}");
  int stateFolders = 0;
  // Each directory here is the state of one synced folder, and the boolean adds 1 for each. A
  // count of 2 would mean that the second spelling had been taken for another folder and given a
  // state of its own.
  for (const auto& entry : fs::directory_iterator(dir_ / "Données" / "folder")) stateFolders += entry.is_directory();
  EXPECT_EQ(stateFolders, 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "c"));
}

}  // namespace
}  // namespace quorvane
