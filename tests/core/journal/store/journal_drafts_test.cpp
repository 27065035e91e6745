// Drafts: file names and listing order, what a listing refuses, the draft format, owner-only
// files, removal only of an unchanged draft, and the guard that refuses work once revoked.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/common/cancellation.h"
#include "core/journal/store/journal_draft_access.h"
#include "core/journal/store/journal_draft_store.h"
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Saves drafts through JournalDraftStore in a folder under a temporary directory, then finds them
// again by listing, loading and removing. The file name links these calls: it comes from the
// edited revision's name or from the new-entry id the store was built with. Several tests write
// files or set modification times directly, to reach states that saving would refuse or could not
// time exactly. The last test needs no folder and drives JournalDraftAccess from two threads.
const Uuid newID = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");

class JournalDrafts : public ::testing::Test {
 public:
  // Not created by the fixture: the first save makes it, and the missing-folder test relies on its
  // absence.
  fs::path folder() const { return dir / "drafts"; }
  // The id selects which new-entry draft the store handles: new.draft without one, new-<lower-case
  // id>.draft with one. Drafts of existing revisions get the same name either way.
  JournalDraftStore drafts(std::optional<Uuid> id = std::nullopt) const { return JournalDraftStore(folder(), id); }
  JournalEntryFile revision(int n) const { return JournalEntryFile(JournalEntryFile::filename(uuid(n), std::string(64, 'a')), ""); }
  // Takes the entry id and source name from `editing`, so the draft fits a save only when the same
  // revision is passed there too. The validation test passes different ones to provoke a refusal.
  JournalDraft draftOf(const std::optional<JournalEntryFile>& editing, std::string text = "draft text") const {
    return JournalDraft(editing ? editing->id() : newID, editing ? std::optional(editing->filename()) : std::nullopt,
                        Date{1'700'000'000.25}, std::move(text));
  }
  void setTime(const fs::path& path, int secondsAgo) { fs::last_write_time(path, start - std::chrono::seconds(secondsAgo)); }

  // Read once per test, so two files set to the same age get exactly equal times. Reading the
  // clock in each setTime call would break the tie that the listing test needs.
  const fs::file_time_type start = fs::file_time_type::clock::now();

  TempDir dir;
};

// A missing folder counts as having no drafts, not as an error, and neither the queries nor the
// removal may create it.
TEST_F(JournalDrafts, MissingFolderHasNoDrafts) {
  const auto store = drafts();
  EXPECT_TRUE(store.references().empty());
  EXPECT_FALSE(store.exists(std::nullopt));
  EXPECT_EQ(store.load(std::nullopt), std::nullopt);
  store.remove(std::nullopt);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(JournalDrafts, ListingIsNewestFirstThenById) {
  const auto store = drafts(newID);
  // Revision 2 is saved before revision 1, so the expected order cannot come from the order of
  // saving.
  store.save(draftOf(revision(2)), revision(2));
  store.save(draftOf(revision(1)), revision(1));
  store.save(draftOf(std::nullopt), std::nullopt);
  drafts().save(draftOf(std::nullopt), std::nullopt);  // "new.draft"
  // Names that do not end in .draft are skipped, even hidden files and folders; only a bad name
  // with that ending makes the listing fail.
  writeFile(folder() / "notes.txt", "ignored");
  writeFile(folder() / ".hidden", "ignored");
  fs::create_directories(folder() / "sub");
  // Both revisions are 100 seconds old, so their ids decide and 1 comes before 2. The new-entry
  // drafts, 50 and 10 seconds old, go ahead of them.
  setTime(folder() / (revision(1).filename() + ".draft"), 100);
  setTime(folder() / (revision(2).filename() + ".draft"), 100);
  setTime(folder() / ("new-" + newID.lowerString() + ".draft"), 50);
  setTime(folder() / "new.draft", 10);
  std::vector<std::string> ids;
  for (const auto& reference : store.references()) ids.push_back(reference.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "new-" + newID.lowerString(), revision(1).filename(), revision(2).filename()}));
  const auto references = store.references();
  EXPECT_EQ(references[1].newDraftID(), newID);
  EXPECT_EQ(references[2].editing(), revision(1));
  // The plain new.draft carries neither a revision nor an id, so both accessors are empty.
  EXPECT_FALSE(references[0].editing() || references[0].newDraftID());
}

// A single file that cannot be named fails the whole listing instead of being left out of it.
TEST_F(JournalDrafts, ListingRefusesWhatItCannotName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"hidden draft", [](const fs::path& f) { writeFile(f / ".new.draft", "{}"); }, "invalidFilename"},
      {"unknown base", [](const fs::path& f) { writeFile(f / "notes.draft", "{}"); }, "invalidFilename"},
      {"upper-case new id", [](const fs::path& f) { writeFile(f / ("new-" + newID.upperString() + ".draft"), "{}"); }, "invalidEntry"},
      {"new- without a UUID", [](const fs::path& f) { writeFile(f / "new-xyz.draft", "{}"); }, "invalidEntry"},
      {"a folder named like a draft", [](const fs::path& f) { fs::create_directories(f / "new.draft"); }, "invalidEntry"},
      {"a link named like a draft",
       [](const fs::path& f) {
         // The target has no .draft ending and is skipped by itself, so the failure can only come
         // from the link.
         writeFile(f / "target", "{}");
         fs::create_symlink(f / "target", f / "new.draft");
       },
       "invalidEntry"},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty folder; a file left by an earlier case could otherwise cause
    // the failure.
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.plant(folder());
    EXPECT_EQ(failureOf([&] { drafts().references(); }), c.failure) << c.name;
  }
  // A folder or link standing for the draft is refused by load, though it exists.
  EXPECT_TRUE(drafts().exists(std::nullopt));
  // Uses the link planted by the last case of the table, so that case has to stay last or be
  // another new.draft that is no regular file.
  EXPECT_EQ(failureOf([&] { drafts().load(std::nullopt); }), "invalidEntry");
}

TEST_F(JournalDrafts, DraftsAreOwnerOnlyAndRoundTripExactly) {
  const auto store = drafts();
  JournalKnowledge knowledge;
  knowledge.dueAt = Date{1'700'000'123.5};
  JournalDraft draft(uuid(1), revision(1).filename(), Date{1'700'000'000.25}, "text / with slash",
                     {.photo = jpeg(), .extraPhotos = std::vector<std::string>{}, .knowledge = knowledge});
  // An empty list given to the constructor becomes no list, unlike an empty list read from a file,
  // which the validation test expects to survive.
  EXPECT_FALSE(draft.extraPhotos.has_value());
  store.save(draft, revision(1));
  const fs::path file = folder() / (revision(1).filename() + ".draft");
  // The mask drops the set-id and sticky bits, leaving only the read, write and execute bits to
  // compare.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string json = readFile(file);
  // Dates are stored as seconds since the start of 2001 UTC, which is 978,307,200 seconds after
  // 1970: 1,700,000,000.25 becomes 721,692,800.25.
  EXPECT_NE(json.find("\"createdAt\":721692800.25"), std::string::npos) << json;
  EXPECT_NE(json.find("\"dueAt\":721692923.5"), std::string::npos) << json;
  EXPECT_NE(json.find("text \\/ with slash"), std::string::npos);
  EXPECT_EQ(json.find(' ', json.find("\"kind\"")), json.find("text \\/") + 4);  // compact: the only space is in the text
  // The fractions .25 and .5 are exact in binary, so the dates can be compared for equality after
  // the trip through text.
  EXPECT_EQ(store.load(revision(1)), draft);

  // An existing folder keeps its permissions.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Saving into a folder that already exists must not reset its mode; owner-only access is set
  // when the folder is created.
  store.save(draft, revision(1));
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A knowledge block with one date set: 0 due, 1 reviewed, 2 review.
JournalKnowledge knowledgeAt(Date date, int which) {
  // Sets just one date, so a refusal can be put down to that field. Any `which` other than 0 or 1
  // selects reviewAt.
  JournalKnowledge knowledge;
  (which == 0 ? knowledge.dueAt : which == 1 ? knowledge.reviewedAt : knowledge.reviewAt) = date;
  return knowledge;
}

TEST_F(JournalDrafts, ValidationOfLoadAndSave) {
  const auto store = drafts(newID);
  const JournalDocument folderDocument{JournalDocument::Kind::folder, {}, std::nullopt};
  struct Case {
    const char* name;
    JournalDraft draft;
    std::optional<JournalEntryFile> editing;
    std::string failure;
  };
  // Knowledge dates are accepted from the first day of year 1 to the last day of 9999; the refused
  // neighbours lie one day outside. Date{3e11} is some 9,500 years after 1970, so it is past the
  // end too.
  const std::vector<Case> cases = {
      {"blank text", draftOf(std::nullopt, " \n "), std::nullopt, ""},
      {"empty folder name", JournalDraft(newID, std::nullopt, Date{0}, "", {.document = folderDocument}), std::nullopt, ""},
      {"folder name of 201 bytes", JournalDraft(newID, std::nullopt, Date{0}, std::string(201, 'f'), {.document = folderDocument}),
       std::nullopt, "invalidEntry"},
      {"another new entry", JournalDraft(uuid(5), std::nullopt, Date{0}, "x"), std::nullopt, "invalidEntry"},
      {"source name of another revision", draftOf(revision(1)), revision(2), "invalidEntry"},
      {"new draft naming a source", draftOf(revision(1)), std::nullopt, "invalidEntry"},
      {"bad photo", JournalDraft(newID, std::nullopt, Date{0}, "x", {.photo = std::string("png")}), std::nullopt, "invalidPhoto"},
      {"due in year 10000", JournalDraft(newID, std::nullopt, Date{0}, "x", {.knowledge = knowledgeAt(dateFromUTC(10000, 1, 1), 0)}),
       std::nullopt, "invalidEntry"},
      {"reviewed in year 0", JournalDraft(newID, std::nullopt, Date{0}, "x", {.knowledge = knowledgeAt(dateFromUTC(0, 12, 31), 1)}),
       std::nullopt, "invalidEntry"},
      {"review in year 10000", JournalDraft(newID, std::nullopt, Date{0}, "x", {.knowledge = knowledgeAt(Date{3e11}, 2)}),
       std::nullopt, "invalidEntry"},
      {"due on the last day of 9999", JournalDraft(newID, std::nullopt, Date{0}, "x", {.knowledge = knowledgeAt(dateFromUTC(9999, 12, 31), 0)}),
       std::nullopt, ""},
      {"due on the first day of 0001", JournalDraft(newID, std::nullopt, Date{0}, "x", {.knowledge = knowledgeAt(dateFromUTC(1, 1, 1), 0)}),
       std::nullopt, ""},
  };
  // An empty failure means that the save went through.
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { store.save(c.draft, c.editing); }), c.failure) << c.name;

  // Load checks the file again.
  const fs::path file = folder() / (revision(2).filename() + ".draft");
  // The draft itself is well formed but belongs to revision 1, so only the comparison with the
  // requested revision can refuse it.
  writeFile(file, draftOf(revision(1)).encode());
  EXPECT_EQ(failureOf([&] { store.load(revision(2)); }), "invalidEntry");
  // An empty file is an error, not the same as having no draft.
  writeFile(file, "");
  EXPECT_EQ(failureOf([&] { store.load(revision(2)); }), "invalidEntry");
  // A file holding an empty list keeps it through load and save.
  std::string withEmptyList = draftOf(revision(2)).encode();
  // Position 1 is just after the opening brace, so the text stays valid JSON with one more key in
  // front.
  withEmptyList.insert(1, "\"attachments\":[],");
  writeFile(file, withEmptyList);
  const auto loaded = store.load(revision(2));
  ASSERT_TRUE(loaded && loaded->attachments);
  EXPECT_TRUE(loaded->attachments->empty());
}

TEST_F(JournalDrafts, RemoveOnlyTheDraftThatWasListed) {
  const auto store = drafts();
  store.save(draftOf(revision(1)), revision(1));
  const fs::path file = folder() / (revision(1).filename() + ".draft");
  // Moves the first save well into the past, so the second one gets a different time even on a
  // file system with coarse timestamps.
  setTime(file, 100);
  const auto listed = store.references().front();
  // Saved again since it was listed: the newer draft is kept.
  store.save(draftOf(revision(1), "newer"), revision(1));
  EXPECT_EQ(failureOf([&] { store.removeIfUnchanged(listed); }), "invalidEntry");
  EXPECT_TRUE(fs::exists(file));
  // Another new-entry store refuses a reference that is not its own.
  EXPECT_EQ(failureOf([&] { drafts(newID).removeIfUnchanged(store.references().front()); }), "invalidEntry");
  // A fresh listing describes the newer draft, so this removal is allowed.
  store.removeIfUnchanged(store.references().front());
  EXPECT_FALSE(fs::exists(file));
  store.removeIfUnchanged(listed);  // already gone: nothing to do
}

TEST_F(JournalDrafts, RevokedGuardRunsNothingMoreButLetsTheRunningBodyFinish) {
  JournalDraftAccess access;
  EXPECT_EQ(access.perform([] { return 7; }), 7);
  std::atomic<bool> started = false, release = false;
  // A plain int is enough: the worker writes it and this thread reads it only after the join.
  int result = 0;
  std::thread worker([&] {
    result = access.perform([&] {
      started = true;
      while (!release) std::this_thread::yield();
      return 42;
    });
  });
  while (!started) std::this_thread::yield();
  // Runs on its own thread because, if revoke waits for the running body, calling it here would
  // hang: this thread sets `release` only afterwards.
  std::thread revoker([&] { access.revoke(); });
  // Gives revoke time to arrive while the body is running. The checks hold in either order, so a
  // slow machine cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release = true;
  worker.join();
  revoker.join();
  EXPECT_EQ(result, 42);
  bool ran = false;
  // Both threads are joined by now, so the revocation is complete and the body must not start at
  // all.
  EXPECT_THROW(access.perform([&] { ran = true; }), CancellationError);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvane::testing
