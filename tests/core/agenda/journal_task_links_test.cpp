// The journal task links: keys, retargeting, and the file's format, its unreadable forms and
// its atomic replacement.
#include <gtest/gtest.h>

#include "core/agenda/journal_task_links.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

// The two ids are spelled in opposite cases on purpose. The note id is given in upper case and
// must become a lower-case key, while the account id is given in lower case and must be written in
// upper case to the file.
const Uuid note = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid account = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

// Builds a link with a fixed path, entity tag and digest and no review part. Callers vary just the
// revision, so comparing two links shows which write was kept.
JournalTaskLink link(std::string revision) {
  return JournalTaskLink{std::move(revision), "/cal/a.ics", "e1", "d1", std::nullopt, std::nullopt, std::nullopt};
}

TEST(JournalTaskLinks, KeysAreTheLowerCaseIdOnly) {
  JournalTaskLinks links;
  links.setLink(link("r1"), note);
  EXPECT_EQ(links.notes.count("6f9619ff-8b86-d011-b42d-00c04fc964ff"), 1u);
  EXPECT_EQ(links.link(note), link("r1"));

  // Written in upper case by another writer: never found, never replaced.
  JournalTaskLinks foreign;
  // Writes to the map directly, because setLink would have put the link under the lower-case key.
  foreign.notes[note.upperString()] = link("other");
  EXPECT_EQ(foreign.link(note), std::nullopt);
  foreign.setLink(link("r2"), note);
  EXPECT_EQ(foreign.notes.size(), 2u);
  EXPECT_EQ(foreign.notes.at(note.upperString()), link("other"));

  // Passing no link removes the entry under the lower-case key, so the count drops from 2 to 1 and
  // the upper-case entry stays.
  foreign.setLink(std::nullopt, note);
  EXPECT_EQ(foreign.notes.size(), 1u);
  foreign.setLink(std::nullopt, account);  // no link: nothing changes
  EXPECT_EQ(foreign.notes.size(), 1u);
}

// Links survive when both the account and the path equal the stored ones. An absent value counts
// as a different target from a present one.
TEST(JournalTaskLinks, RetargetKeepsLinksOnlyForTheSameTarget) {
  struct Case {
    std::optional<Uuid> account;
    std::optional<std::string> path;
    bool kept;
  };
  const Case cases[] = {
      {account, "/cal/", true},
      {account, "/other/", false},
      {account, std::nullopt, false},
      {std::nullopt, "/cal/", false},
      {*Uuid::parse("00000000-0000-0000-0000-000000000001"), "/cal/", false},
  };
  for (const Case& c : cases) {
    // A fresh value per case, since retarget changes the object it is called on.
    JournalTaskLinks links{1, account, "/cal/", {}};
    links.setLink(link("r"), note);
    links.retarget(c.account, c.path);
    EXPECT_EQ(links.notes.size(), c.kept ? 1u : 0u) << c.path.value_or("none");
    // The new target is stored even when the links were dropped, including an absent account or
    // path.
    EXPECT_EQ(links.accountID, c.account);
    EXPECT_EQ(links.collectionPath, c.path);
  }
  JournalTaskLinks unset;
  unset.setLink(link("r"), note);
  unset.retarget(std::nullopt, "/cal/");  // a path where none was set
  EXPECT_TRUE(unset.notes.empty());
}

TEST(JournalTaskLinkStore, FileFormat) {
  TempDir dir;
  const JournalTaskLinkStore store{VaultLayout(dir.path() / "vault")};
  EXPECT_EQ(store.fileURL(), dir.path() / "vault/.quorvane/calendar-projections.json");
  // With no file on disk, load returns a default value and does not throw.
  EXPECT_EQ(store.load(), JournalTaskLinks());

  // The settings folder is created by the first save.
  store.save(JournalTaskLinks());
  EXPECT_EQ(testing::readFile(store.fileURL()), R"({"notes":{},"schemaVersion":1})");

  JournalTaskLinks links{1, account, "/anne/work/", {}};
  // The entity tag is left absent here, so the expected text has no key for it. The quotes inside
  // the review tag check the JSON escaping.
  links.setLink(JournalTaskLink{"n.entry", "/anne/work/x.ics", std::nullopt, "d", "/anne/work/y.ics", "\"t\"", "rd"},
                note);
  store.save(links);
  // Compared as exact text: keys are in alphabetical order, there is no white space, and slashes
  // are not escaped.
  EXPECT_EQ(testing::readFile(store.fileURL()),
            R"({"accountID":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","collectionPath":"/anne/work/","notes":{)"
            R"("6f9619ff-8b86-d011-b42d-00c04fc964ff":{"digest":"d","objectPath":"/anne/work/x.ics",)"
            R"("reviewDigest":"rd","reviewETag":"\"t\"","reviewPath":"/anne/work/y.ics","revision":"n.entry"}},)"
            R"("schemaVersion":1})");
  EXPECT_EQ(store.load(), links);
}

TEST(JournalTaskLinkStore, UnreadableFilesLoadEmpty) {
  TempDir dir;
  const JournalTaskLinkStore store{VaultLayout(dir.path())};
  // The smallest entry that loads: no account, path, entity tag or review fields. The key "k" is
  // not a UUID and is still accepted.
  const std::string good = R"({"schemaVersion":1,"notes":{"k":{"revision":"r","objectPath":"/p","digest":"d"}}})";
  testing::writeFile(store.fileURL(), good);
  const JournalTaskLinks loaded = store.load();
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_EQ(loaded.notes.at("k"), (JournalTaskLink{"r", "/p", std::nullopt, "d", std::nullopt, std::nullopt, std::nullopt}));

  // Each text breaks one thing, and a single bad entry or account id empties the whole result.
  for (const std::string& bad : {
           std::string("{"),
           std::string(R"({"schemaVersion":2,"notes":{}})"),
           std::string(R"({"notes":{}})"),
           std::string(R"({"schemaVersion":1})"),
           std::string(R"({"schemaVersion":1,"notes":[]})"),
           std::string(R"({"schemaVersion":"1","notes":{}})"),
           std::string(R"({"schemaVersion":1,"notes":{"k":{"revision":"r","objectPath":"/p"}}})"),
           std::string(R"({"schemaVersion":1,"notes":{"k":{"revision":"r","objectPath":"/p","digest":4}}})"),
           std::string(R"({"schemaVersion":1,"accountID":"not a uuid","notes":{}})"),
       }) {
    testing::writeFile(store.fileURL(), bad);
    EXPECT_EQ(store.load(), JournalTaskLinks()) << bad;
  }

  // A newer file loads empty; saving then writes the value's own version with what was added.
  testing::writeFile(store.fileURL(), R"({"schemaVersion":2,"notes":{}})");
  JournalTaskLinks links = store.load();
  links.setLink(link("r"), note);
  store.save(links);
  EXPECT_EQ(store.load(), links);
  EXPECT_NE(testing::readFile(store.fileURL()).find(R"("schemaVersion":1)"), std::string::npos);

  // A folder where the file should be reads as empty links too.
  std::filesystem::remove(store.fileURL());
  // The file has to be removed first, because a folder cannot be created where a regular file has
  // the same name.
  std::filesystem::create_directories(store.fileURL());
  EXPECT_EQ(store.load(), JournalTaskLinks());
}

// The real file system whose atomic writes fail after writing their temporary file.
class FailingWrites : public FileSystem {
 public:
  bool fail = false;
  // While fail is set, the throw comes before the base call, so the file at the path keeps its
  // bytes.
  void writeAtomically(const fs::path& path, std::string_view bytes) override {
    if (fail) throw FileSystemError("rename", path, EIO);
    FileSystem::writeAtomically(path, bytes);
  }
};

TEST(JournalTaskLinkStore, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  FailingWrites fileSystem;
  const JournalTaskLinkStore store{VaultLayout(dir.path()), fileSystem};
  JournalTaskLinks links;
  links.setLink(link("r"), note);
  store.save(links);
  // Set after the first save so that a good file exists. The store must be using this same object
  // for the flag to take effect.
  fileSystem.fail = true;
  links.setLink(link("r2"), note);
  EXPECT_THROW(store.save(links), FileSystemError);
  // Reads still work while fail is set, since the override covers writes alone. Finding "r" shows
  // that the change to "r2" stayed in memory.
  EXPECT_EQ(store.load().link(note), link("r"));
}

}  // namespace
}  // namespace quorvane
