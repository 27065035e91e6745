// The journal entry actions through the real executable, on temporary vaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "bridge/linux_checksum.h"
#include "core/common/base64.h"
#include "core/common/json.h"
#include "core/journal/store/journal_entry_store.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::runBridge;
using testing::TempDir;

// A minimal audio file: the store checks the "ftyp" box at offset 4.
const std::string kAudio = std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16);

// GoogleTest builds a fresh fixture for each test, so each one has its own directory and vault.
// Every request starts the executable anew, so one request knows of another only through the files
// in the vault. Tests can therefore plant, damage or edit files between two requests and see how
// the next run copes.
class JournalActions : public ::testing::Test {
 protected:
  std::string vault() const { return (dir_ / "Coffre").string(); }

  // The expectations record a failure without ending the test, and a failed run yields an empty
  // value. When a test reports several failures, the first is the one to read. Anything on the
  // error stream also counts as a failure, even with status 0.
  json::Value ok(const std::string& request) {
    const auto result = runBridge(vault(), request);
    EXPECT_EQ(result.status, 0) << request << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    return result.status == 0 ? json::parse(result.out) : json::Value();
  }

  // A refusal is status 1, nothing at all on standard output, and the message as the whole of the
  // error stream. The newline is added here, so callers pass the message without it.
  void fails(const std::string& request, const std::string& error) {
    const auto result = runBridge(vault(), request);
    EXPECT_EQ(result.status, 1) << request;
    EXPECT_EQ(result.out, "") << request;
    EXPECT_EQ(result.err, error + "\n") << request;
  }

  // The members are pasted as raw JSON after the action, without braces or a leading comma. The id
  // returned names this one revision: a later save answers with another id, which further requests
  // must use.
  std::string create(const std::string& members) {
    return ok(R"({"action":"create",)" + members + "}")["item"]["id"].get<std::string>();
  }

  // An entry written through the store itself, with what no action creates: audio, attachments.
  std::string seed(std::optional<JournalAudio> audio, std::optional<std::vector<JournalAttachment>> attachments) {
    const LinuxChecksum checksum;
    // The store works directly on the directory the executable is given, so the next request finds
    // the entry as if an earlier run had saved it.
    const JournalEntryStore store(VaultLayout(vault()), checksum);
    // The fixed date falls in November 2023, which the ordering test relies on to have this entry
    // listed last. The relative path returned is what the actions take as "id".
    return store
        .create(Uuid::random(), "Entrée avec média", std::nullopt, Date{1700000000}, std::nullopt, std::nullopt,
                std::move(audio), JournalDocument{}, JournalOrganization({}, {}), std::nullopt, std::move(attachments))
        .relativePath();
  }

  json::Value items() { return ok(R"({"action":"list"})")["items"]; }

  TempDir dir_;
};

TEST_F(JournalActions, EmptyVaultListsNothing) {
  // No one has created the vault directory at this point, so listing must also work on a path that
  // does not exist yet. Comparing the whole reply also rules out a "message" member.
  const json::Value reply = ok(R"({"action":"list"})");
  EXPECT_EQ(reply, json::parse(R"({"items":[]})"));
}

TEST_F(JournalActions, CreateListOpenRoundTrip) {
  const json::Value created =
      ok(R"({"action":"create","text":"  # Titre\nCorps du texte  ","tags":[" b","a"],"kind":"Page"})");
  const json::Value& item = created["item"];
  EXPECT_EQ(item["group"], "journal");  // only "page" exactly makes a page
  EXPECT_EQ(item["title"], "Titre");
  EXPECT_EQ(item["preview"], "Corps du texte");
  // Tags come back trimmed and sorted: " b","a" was sent.
  EXPECT_EQ(item["tags"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(item["collections"], json::Value::array());
  EXPECT_EQ(item["search"], "  # Titre\nCorps du texte  ");  // stored as sent
  const std::string id = item["id"].get<std::string>();
  const std::string entryID = item["entryID"].get<std::string>();
  // Parsing the identifier and printing it again in upper case must change nothing, which pins the
  // form in which entry identifiers are sent out.
  EXPECT_EQ(entryID, Uuid::parse(entryID)->upperString());

  // The item in a create reply and the one in a listing must agree in every member, so a client
  // can put the former into its list without asking again.
  EXPECT_EQ(items(), json::Value::array({item}));
  const json::Value opened = ok(R"({"action":"open","id":")" + id + R"("})");
  EXPECT_EQ(opened["text"], "  # Titre\nCorps du texte  ");
  EXPECT_EQ(opened["photos"], json::Value::array());
  EXPECT_EQ(opened["audio"], false);
  // An entry without photos or audio says so with an empty array and false, whereas "media" and
  // "transcript" are left out altogether.
  EXPECT_FALSE(opened.contains("media"));
  EXPECT_FALSE(opened.contains("transcript"));

  EXPECT_EQ(ok(R"({"action":"create","text":"x","kind":"page"})")["item"]["group"], "page");
}

TEST_F(JournalActions, Refusals) {
  // The \n is a JSON escape inside a raw string, so the text sent is a space, a line break and a
  // space: blank text is refused just like missing text.
  fails(R"({"action":"create","text":" \n "})", "Saisissez du texte.");
  fails(R"({"action":"create"})", "Saisissez du texte.");
  // The text is valid here so that "save" is refused for its missing id and not for its text.
  for (const char* action : {"open", "save", "trash", "restore", "resolve", "media", "transcript"}) {
    fails(std::string(R"({"action":")") + action + R"(","text":"x"})", "Sélectionnez une entrée.");
  }
  // Identifiers that are not revision paths never reach the file system.
  testing::writeFile(dir_ / "outside.entry", "x");
  // The cases are a climb out of the vault, an absolute path, an absolute path to a file that does
  // exist, a climb hidden after a valid folder, an empty path component and an empty id.
  for (const std::string& bad : std::vector<std::string>{"../../etc/passwd", "/etc/passwd", (dir_ / "outside.entry").string(), "journal/../x.entry",
                                "journal//x.entry", ""}) {
    for (const char* action : {"open", "trash", "media"}) {
      // "media" gets an absolute path, so the path is not what it is refused for. The wording of
      // the refusal is left open here; only the status and the empty output are fixed.
      const auto result = runBridge(vault(), std::string(R"({"action":")") + action + R"(","id":")" + bad + R"(","path":"/tmp/x"})");
      EXPECT_EQ(result.status, 1) << bad;
      EXPECT_EQ(result.out, "") << bad;
    }
  }
  // "trash" was tried on this file too, so its content must be intact.
  EXPECT_EQ(testing::readFile(dir_ / "outside.entry"), "x");
  const std::string id = create(R"("text":"x")");
  // With an id that exists, the refusal can only concern the text.
  fails(R"({"action":"save","id":")" + id + R"(","text":""})", "Saisissez du texte.");
}

TEST_F(JournalActions, SaveKeepsWhatTheRequestDoesNotGive) {
  const std::string photo = (dir_ / "photo.jpg").string();
  // The bytes open and close with the JPEG start and end markers. The space after \xe0 also ends
  // that escape, which would otherwise take in any hexadecimal digit that followed.
  testing::writeFile(photo, "\xff\xd8\xff\xe0 jpeg \xff\xd9");
  const std::string id = create(R"("text":"a","tags":["t"],"collections":["c"],"photo":")" + photo + "\"");
  // The save below names none of the tags, collections or photo given here, so all three must be
  // carried over from the revision it edits.
  const json::Value saved = ok(R"({"action":"save","id":")" + id + R"(","text":"b"})");
  EXPECT_EQ(saved["item"]["tags"], json::parse(R"(["t"])"));
  EXPECT_EQ(saved["item"]["collections"], json::parse(R"(["c"])"));
  EXPECT_EQ(saved["item"]["photo"], true);
  // A save writes a new revision under a new id, so the entry has to be opened through the id of
  // the reply.
  EXPECT_NE(saved["item"]["id"], id);
  const json::Value opened = ok(R"({"action":"open","id":")" + saved["item"]["id"].get<std::string>() + R"("})");
  // The photo travels inside the reply as Base64, and its bytes must be exactly those of the file
  // it was read from.
  EXPECT_EQ(opened["photos"], json::Value::array({base64Encode("\xff\xd8\xff\xe0 jpeg \xff\xd9")}));
  // The list shows the new head only.
  EXPECT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0]["conflict"], false);
}

TEST_F(JournalActions, TrashRestoreAndConflictResolution) {
  const std::string first = create(R"("text":"v1")");
  // Trashing is a revision like any other, with an id of its own. The restore below therefore
  // starts from the trashed revision and not from the first one.
  const json::Value trashed = ok(R"({"action":"trash","id":")" + first + R"("})");
  EXPECT_EQ(trashed["item"]["deleted"], true);
  const std::string restored =
      ok(R"({"action":"restore","id":")" + trashed["item"]["id"].get<std::string>() + R"("})")["item"]["id"];

  // Two edits of the same revision make two current versions.
  const std::string a = ok(R"({"action":"save","id":")" + restored + R"(","text":"A"})")["item"]["id"];
  // The revision edited here has already been replaced by A. The save is accepted all the same and
  // B stands beside A, so neither edit is lost.
  const std::string b = ok(R"({"action":"save","id":")" + restored + R"(","text":"B"})")["item"]["id"];
  const json::Value listed = items();
  // This one has to stop the test, since both elements are read next.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["conflict"], true);
  EXPECT_EQ(listed[1]["conflict"], true);

  // The parents must be the versions that are current now. The restored revision was replaced by A
  // and B, so naming it instead of B is refused as out of date.
  fails(R"({"action":"resolve","id":")" + a + R"(","parents":[")" + a + R"(",")" + restored + R"("]})",
        "Les versions ont changé. Actualisez le coffre.");
  const auto refused = runBridge(vault(), R"({"action":"resolve","id":")" + a + R"(","parents":[]})");
  EXPECT_EQ(refused.status, 1);  // the store wants at least two parents
  // The id selects the version whose content is kept, and the parents name every version being
  // settled. One entry with the text "A" and no conflict remains.
  const json::Value resolved = ok(R"({"action":"resolve","id":")" + a + R"(","parents":[")" + a + R"(",")" + b + R"("]})");
  EXPECT_EQ(resolved["item"]["search"], "A");
  const json::Value after = items();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["conflict"], false);
  EXPECT_EQ(after[0]["search"], "A");
}

TEST_F(JournalActions, MediaWritesAttachmentsAndAudioWithoutOverwriting) {
  const Uuid attachmentID = Uuid::random();
  const std::string id = seed(JournalAudio{kAudio, 3.5}, std::vector<JournalAttachment>{{attachmentID, "note.pdf", "%PDF"}});
  const std::string target = (dir_ / "out.pdf").string();
  // The string stops inside the attachmentID value, so each use below begins with the closing
  // quote and then adds its own path. The identifier is sent in lower case although "open" gives
  // it in upper case: both forms must find the attachment.
  const std::string request = R"({"action":"media","id":")" + id + R"(","attachmentID":")" + attachmentID.lowerString();

  fails(request + R"(","path":"relative.pdf"})", "Chemin de fichier invalide.");
  // The content goes to the file and not into the reply, which is an empty object with no newline
  // after it.
  EXPECT_EQ(runBridge(vault(), request + R"(","path":")" + target + R"("})").out, "{}");
  EXPECT_EQ(testing::readFile(target), "%PDF");
  // A second write to the same path fails and leaves the file alone.
  const auto again = runBridge(vault(), request + R"(","path":")" + target + R"("})");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(testing::readFile(target), "%PDF");
  // Nor does it follow a link planted at the path.
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "link.pdf");
  // The link points at a file that does not exist. A write that followed it would create
  // "elsewhere", which is what the next check looks for.
  EXPECT_EQ(runBridge(vault(), request + R"(","path":")" + (dir_ / "link.pdf").string() + R"("})").status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));

  // The path is absolute and so passes the check made above, which leaves the unknown attachment
  // as the reason for the refusal.
  fails(R"({"action":"media","id":")" + id + R"(","attachmentID":")" + Uuid::random().upperString() + R"(","path":"/x"})",
        "Pièce jointe introuvable.");
  const std::string audio = (dir_ / "audio.m4a").string();
  // Without an attachmentID the action writes the entry's audio.
  EXPECT_EQ(runBridge(vault(), R"({"action":"media","id":")" + id + R"(","path":")" + audio + R"("})").out, "{}");
  EXPECT_EQ(testing::readFile(audio), kAudio);

  const std::string plain = create(R"("text":"x")");
  fails(R"({"action":"media","id":")" + plain + R"(","path":"/tmp/x"})", "Audio introuvable.");
  // An entry with no attachments at all answers just as one that lacks this particular attachment.
  fails(R"({"action":"media","id":")" + plain + R"(","attachmentID":")" + attachmentID.upperString() + R"(","path":"/x"})",
        "Pièce jointe introuvable.");

  const json::Value opened = ok(R"({"action":"open","id":")" + id + R"("})");
  EXPECT_EQ(opened["audio"], true);
  EXPECT_EQ(opened["media"], json::parse(R"([{"id":")" + attachmentID.upperString() + R"(","filename":"note.pdf"}])"));
}

TEST_F(JournalActions, TranscriptOfAnEntryNeedsTheCurrentVersionAndAudio) {
  const std::string id = seed(JournalAudio{kAudio, 3.5}, std::nullopt);
  const std::string segments = R"("segments":[{"start":0,"text":"Bonjour"},{"start":1.5,"text":"à tous"}])";
  const std::string changed = "Cette version a changé. Actualisez avant d’enregistrer la transcription.";
  // The version is current here; it is the segments that are empty, then missing. Both cases get
  // the same message as an outdated version.
  fails(R"({"action":"transcript","id":")" + id + R"(","segments":[]})", changed);
  fails(R"({"action":"transcript","id":")" + id + R"("})", changed);

  const json::Value saved = ok(R"({"action":"transcript","id":")" + id + R"(",)" + segments + "}");
  // Saving a transcript makes a new revision, which is why the first id is refused further down
  // even with valid segments.
  const std::string next = saved["item"]["id"];
  const json::Value opened = ok(R"({"action":"open","id":")" + next + R"("})");
  EXPECT_EQ(opened["transcript"], json::parse(R"([{"start":0,"text":"Bonjour"},{"start":1.5,"text":"à tous"}])"));
  // The first revision is no longer current.
  fails(R"({"action":"transcript","id":")" + id + R"(",)" + segments + "}", changed);

  const std::string noAudio = create(R"("text":"x")");
  fails(R"({"action":"transcript","id":")" + noAudio + R"(",)" + segments + "}", "Audio introuvable.");
  // This revision descends from one that has audio and a transcript, yet once trashed it is
  // answered as if it had no audio.
  const std::string trashed = ok(R"({"action":"trash","id":")" + next + R"("})")["item"]["id"];
  fails(R"({"action":"transcript","id":")" + trashed + R"(",)" + segments + "}", "Audio introuvable.");
}

TEST_F(JournalActions, ListingOrderMixesMemosAndEntriesByDate) {
  seed(std::nullopt, std::nullopt);  // dated 2023
  const auto audio = dir_ / "capture.m4a";
  testing::writeFile(audio, "a");
  ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":5})");
  create(R"("text":"latest")");
  const json::Value listed = items();
  // One seeded entry, one memo from "ingest" and one created entry: both kinds share a single
  // list.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2]["search"], "Entrée avec média");
  // Newest comes first. The memo and the last entry are made moments apart and may bear the same
  // date, so only the order of the dates is checked and not which of the two leads.
  EXPECT_GE(listed[0]["date"].get<std::string>(), listed[1]["date"].get<std::string>());
}

TEST_F(JournalActions, AFailedMarkdownRefreshIsANoticeNeverAFailure) {
  // The vault has to be made by hand because the obstacle is planted before any request has run. A
  // regular file named "Journal" stops a folder of that name from being created.
  std::filesystem::create_directories(vault());
  testing::writeFile(dir_ / "Coffre/Journal", "a file where the notes' folder should be");
  const json::Value created = ok(R"({"action":"create","text":"a"})");
  const std::string message = created["message"];
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The cause after the colon is left open, as it may vary with the system.
  EXPECT_EQ(message.rfind("Modification enregistrée. La mise à jour des fichiers Markdown a échoué : ", 0), 0u) << message;
  EXPECT_EQ(created["item"]["search"], "a");

  // An explicit refresh also ends with status 0 and still lists the entries; the failure shows
  // only in the message.
  const json::Value refreshed = ok(R"({"action":"refresh"})");
  EXPECT_EQ(refreshed["message"].get<std::string>().rfind("Fichiers Markdown : ", 0), 0u);
  EXPECT_EQ(refreshed["items"].size(), 1u);
  // A plain listing never runs the refresh.
  EXPECT_FALSE(ok(R"({"action":"list"})").contains("message"));
}

TEST_F(JournalActions, RefreshListsWhatAPlainListingListsAfterIt) {
  // Entries with several revisions, one with a photo, a revision that cannot be decoded and
  // an outside edit that the refresh imports: the listing made from the refresh's own snapshot
  // must be the one a separate listing gives.
  const std::string first = create(R"("text":"# Un\nTexte")");
  // The entry now has two revisions, of which both listings must show the newer one alone.
  ok(R"({"action":"save","id":")" + first + R"(","text":"# Un\nModifié"})");
  const std::string photo = (dir_ / "photo.jpg").string();
  testing::writeFile(photo, "\xff\xd8\xff\xe0 jpeg \xff\xd9");
  create(R"("text":"# Deux","photo":")" + photo + "\"");
  create(R"("text":"# Trois","kind":"page")");
  const LinuxChecksum checksum;
  const std::string garbage = "pas une révision";
  const std::filesystem::path entries = dir_ / "Coffre/entries";
  std::filesystem::path page;
  // Only the entry of kind "page" is expected under Notes; the notes of journal entries go under
  // Journal.
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir_ / "Coffre/Notes")) {
    if (item.path().extension() == ".md") page = item.path();
  }
  ASSERT_FALSE(page.empty());
  testing::writeFile(page, testing::readFile(page) + "\nAjout dehors.");
  // A note too large for the refresh to read: the refresh reports it beside the store's own
  // unreadable revision, a plain listing knows only the latter.
  testing::writeFile(page.parent_path() / "gros.md", std::string(4 << 20, 'x'));
  // The name is built from the checksum of these very bytes, so the name and the content agree and
  // only decoding can fail.
  testing::writeFile(entries / JournalEntryFile::filename(Uuid::random(), checksum.sha256(std::string_view(garbage))), garbage);

  // The refresh has to come first: it imports the edit made to the page, and the plain listing
  // must then find that edit already in the store.
  const json::Value refreshed = ok(R"({"action":"refresh"})");
  const json::Value listed = ok(R"({"action":"list"})");
  EXPECT_EQ(refreshed["items"], listed["items"]);
  EXPECT_EQ(listed["items"].size(), 3u);
  // The two are the oversized note (4 << 20, or 4,194,304 bytes) and the undecodable revision. The
  // plain listing below counts only the revision.
  EXPECT_EQ(refreshed["message"], "2 élément(s) illisible(s).");
  EXPECT_EQ(listed["message"], "1 élément(s) illisible(s).");
  bool imported = false;
  for (const json::Value& item : listed["items"]) imported |= item["preview"].get<std::string>().find("Ajout dehors") != std::string::npos;
  EXPECT_TRUE(imported);
}

TEST_F(JournalActions, EntryChangesAreMirroredAsMarkdownNotes) {
  create(R"("text":"# Premier\nTexte")");
  size_t notes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "Coffre/Journal")) {
    if (entry.path().extension() == ".md") {
      ++notes;
      EXPECT_NE(testing::readFile(entry.path()).find("# Premier"), std::string::npos);
    }
  }
  // One entry gives exactly one note, with no second copy elsewhere under Journal.
  EXPECT_EQ(notes, 1u);
}

TEST_F(JournalActions, TemporariesOfKilledWritesAreClearedFromTheFoldersWalked) {
  create(R"("text":"# Premier")");
  const std::filesystem::path root = vault();
  const std::string uuid = "0123abcd-0000-4000-8000-00000000abcd";
  const std::vector<std::filesystem::path> stale = {
      root / "Journal" / (".note.md." + uuid + ".tmp"),
      root / "Journal" / (".quorvane-" + uuid + ".tmp"),
      root / "entries" / ".0123ABCD-0000-4000-8000-00000000ABCD.pending",
      root / ".quorvane" / (".open-journal.json." + uuid + ".tmp"),
      root / ".quorvane" / (".quorvane-" + uuid + ".tmp"),
      root / ".quorvane" / "calendar-cache" / (".quorvane-" + uuid + ".tmp"),
      root / "M\xC3\xA9" "dias" / (".photo-1.jpg." + uuid + ".tmp"),
      root / "M\xC3\xA9" "dias" / (".quorvane-" + uuid + ".tmp"),
      root / "Canevas" / (".quorvane-" + uuid + ".tmp"),
  };
  // What the user keeps under names of their own, and a link named like a temporary, whose
  // target is never reached.
  const std::vector<std::filesystem::path> users = {
      root / "Journal" / ".brouillon.tmp",
      root / "M\xC3\xA9" "dias" / ".quorvane-brouillon.tmp",
      root / "Canevas" / ("quorvane-" + uuid + ".tmp"),
      dir_ / "ailleurs.txt",
  };
  // The identifier has 36 characters. Keeping 35 and adding "e" turns the final "d" into "e",
  // which gives a well-formed temporary name distinct from the stale one in the same folder.
  const std::filesystem::path link = root / "Canevas" / (".quorvane-" + uuid.substr(0, 35) + "e.tmp");
  for (const auto& path : stale) {
    std::filesystem::create_directories(path.parent_path());
    testing::writeFile(path, "partial");
  }
  // These come after the loop above because it creates the folders they are written into.
  for (const auto& path : users) testing::writeFile(path, "mine");
  // The target is the last of the user's files, outside the vault, so clearing through the link
  // would show as a change to that file.
  std::filesystem::create_symlink(users.back(), link);
  for (const auto& path : stale) {
    // Writing sets the time to now, so the files are aged only once all of them are written. An
    // hour back, they no longer look like writes still under way.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // The user's files are made just as old, so it is their names and not their age that must spare
  // them.
  for (const auto& path : users) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ok(R"({"action":"refresh"})");
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : users) EXPECT_EQ(testing::readFile(path), "mine") << path;
  // This looks at the link itself, whereas a test for existence would follow it to its target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(JournalActions, ANoteEditThatCannotBeImportedIsKeptAndReported) {
  const std::string id = create(R"("text":"# Premier\nTexte")");
  std::filesystem::path note;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "Coffre/Journal")) {
    if (entry.path().extension() == ".md") note = entry.path();
  }
  ASSERT_FALSE(note.empty());
  std::string edited = testing::readFile(note);
  // The new line goes just before "created:", among the note's own header fields. If that field
  // were absent, the insertion would throw instead of quietly testing an unedited note.
  edited.insert(edited.find("created:"), "status: urgent\n");
  testing::writeFile(note, edited);

  const json::Value refreshed = ok(R"({"action":"refresh"})");
  // The default turns a missing message into a failed comparison.
  EXPECT_EQ(refreshed.value("message", ""), "1 \u00E9l\u00E9ment(s) illisible(s).");
  EXPECT_EQ(testing::readFile(note), edited);
  // A change made in the application meanwhile is saved; the note still is the user's.
  const json::Value saved = ok(R"({"action":"save","id":")" + id + R"(","text":"# Premier\nAutre"})");
  // The save would normally rewrite the note of its entry. Here the note holds an edit that was
  // never imported, and writing over it would lose the user's work.
  EXPECT_EQ(testing::readFile(note), edited);
  // The refusal is not remembered as settled: each refresh reports the note again while it stays
  // as it is.
  EXPECT_EQ(ok(R"({"action":"refresh"})").value("message", ""), "1 \u00E9l\u00E9ment(s) illisible(s).");
  EXPECT_EQ(testing::readFile(note), edited);
}

TEST_F(JournalActions, ExportWritesMemosAndNotesAndCountsFailures) {
  const std::string destination = (dir_ / "Exports").string();
  std::filesystem::create_directories(destination);
  fails(R"({"action":"export","path":"Exports"})", "Chemin de fichier invalide.");

  const json::Value empty = ok(R"({"action":"export","path":")" + destination + R"("})");
  // An empty vault is still exported, with its index and its readme and all counts at zero.
  EXPECT_EQ(empty["message"], "0 note(s), 0 mémo(s), 0 élément(s) en échec.");
  const std::filesystem::path first = empty["path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(first / "index.csv"));
  EXPECT_TRUE(std::filesystem::exists(first / "LISEZMOI.txt"));

  create(R"("text":"# Note")");
  const auto audio = dir_ / "capture.m4a";
  testing::writeFile(audio, "a");
  ok(R"({"action":"ingest","path":")" + audio.string() + R"(","durationMs":5})");
  // A metadata file no reader accepts counts among the failures.
  testing::writeFile(dir_ / "Coffre/memos/2020/01/20200101T000000Z-01JP9E0Y3W0123456789ABCDEF.json", "{");
  const json::Value full = ok(R"({"action":"export","path":")" + destination + R"("})");
  // One note and one memo go through; the failure is the metadata file holding a lone "{".
  EXPECT_EQ(full["message"], "1 note(s), 1 mémo(s), 1 élément(s) en échec.");
  EXPECT_EQ(full["path"], first.string() + " (2)");  // never the same folder twice
  const std::filesystem::path second = full["path"].get<std::string>();
  const std::string index = testing::readFile(second / "index.csv");
  // The literal is split after \xBF because the "da" of "date" are hexadecimal digits and would be
  // read as part of the escape. The three bytes are the UTF-8 byte order mark.
  EXPECT_EQ(index.rfind("\xEF\xBB\xBF" "date,durée,titre,tags,note,fichier,identifiant\r\n", 0), 0u);
  // Two line ends mean the heading and a single row, although both a note and a memo were
  // exported.
  EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 2);
  EXPECT_EQ(testing::readFile(second / "LISEZMOI.txt").rfind("Export de votre coffre Quorvane\n(English version below)\n", 0), 0u);

  // A damaged media payload: the listing (which does not read it) still shows the entry; the
  // export counts it among its failures and writes everything else.
  seed(JournalAudio{kAudio, 3.0}, std::nullopt);
  size_t payloads = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "Coffre/entries")) {
    if (entry.path().extension() == ".media") {
      testing::writeFile(entry.path(), std::string(64, '!'));
      ++payloads;
    }
  }
  // The seeded audio must be the only payload. With none found, nothing would have been damaged
  // and the counts below would prove nothing.
  ASSERT_EQ(payloads, 1u);
  EXPECT_EQ(items().size(), 3u);
  const json::Value partial = ok(R"({"action":"export","path":")" + destination + R"("})");
  // The damaged entry is left out of the notes, which stay at 1, and joins the unreadable metadata
  // file among the failures: 1 + 1 = 2.
  EXPECT_EQ(partial["message"], "1 note(s), 1 mémo(s), 2 élément(s) en échec.");
}

}  // namespace
}  // namespace quorvane
