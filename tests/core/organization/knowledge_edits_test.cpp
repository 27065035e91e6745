// Knowledge status and note links: the current-revision check, trashed and folder entries, link
// titles and their escaping, and links already present.
#include "organization_fixture.h"

namespace quorvane::testing {
namespace {

class KnowledgeEdits : public OrganizationTest {};

TEST_F(KnowledgeEdits, StatusCreatesTheBlockOnceThenLeavesTheSameStatusAlone) {
  const JournalEntryFile file = page(1);
  // The first status adds the knowledge block in a new revision, which names the old file as
  // superseded and keeps the text.
  const JournalEntryFile done = store.setKnowledgeStatus(file, JournalKnowledge::Status::done, at(5));
  const JournalEntry revision = store.read(done);
  EXPECT_EQ(revision.schemaVersion, 3);
  ASSERT_TRUE(revision.knowledge);
  EXPECT_EQ(revision.knowledge->status, JournalKnowledge::Status::done);
  EXPECT_EQ(revision.supersedes, std::vector<std::string>{file.filename()});
  EXPECT_EQ(revision.updatedAt, at(5));
  EXPECT_EQ(revision.text, "Page 1");

  const auto before = snapshot();
  // The later time at(6) does not count as a change: the file passed in comes back and no revision
  // is written.
  EXPECT_EQ(store.setKnowledgeStatus(done, JournalKnowledge::Status::done, at(6)), done);
  EXPECT_EQ(snapshot(), before);
}

// Each edit that takes a file refuses one that is not its entry's only current head, and a
// trashed or folder entry, before writing anything: moves included, and a batch as a whole.
TEST_F(KnowledgeEdits, EveryEditRefusesSupersededConflictingTrashedAndFolderRevisions) {
  const JournalEntryFile superseded = page(1);
  store.update(superseded, "Page 1 modifiée", std::nullopt, at(1));
  const JournalEntryFile conflicted = page(2);
  // Two updates from the same file leave two heads. sideA is current but not the only head, and
  // that is enough to refuse it.
  const JournalEntryFile sideA = store.update(conflicted, "A", std::nullopt, at(1));
  store.update(conflicted, "B", std::nullopt, at(2));
  const JournalEntryFile trashed = store.moveToTrash(page(3), at(1));
  const JournalEntryFile folderFile = folder(4);
  // A live page, so that a refusal comes from the file under test and not from the link target or
  // the other page of the batch.
  const JournalEntryFile target = page(5);

  using Edit = std::function<void(const JournalEntryFile&)>;
  // Apart from the file, the arguments are valid: uuid(4) is a real folder and the names are well
  // formed. In movePages the good page comes first, so a batch that wrote as it went would have
  // moved it before reaching the bad one.
  const std::vector<std::pair<std::string, Edit>> edits{
      {"setKnowledgeStatus", [&](const JournalEntryFile& f) { store.setKnowledgeStatus(f, JournalKnowledge::Status::active, at(9)); }},
      {"appendKnowledgeLink", [&](const JournalEntryFile& f) { store.appendKnowledgeLink(f, target, "Lien", at(9)); }},
      {"organize", [&](const JournalEntryFile& f) { store.organize(f, JournalOrganization({"rouge"}, {}), at(9)); }},
      {"addToOrganization", [&](const JournalEntryFile& f) { store.addToOrganization(f, JournalOrganization::Group::tag, "rouge", at(9)); }},
      {"movePage", [&](const JournalEntryFile& f) { store.movePage(f, {uuid(4)}, at(9)); }},
      {"movePages", [&](const JournalEntryFile& f) { store.movePages({target, f}, {uuid(4)}, at(9)); }},
  };
  const auto before = snapshot();
  for (const auto& [name, edit] : edits) {
    for (const JournalEntryFile* file : {&superseded, &sideA, &trashed, &folderFile}) {
      EXPECT_EQ(errorOf([&] { edit(*file); }), "invalidEntry") << name << " on " << file->relativePath();
    }
  }
  // One snapshot covers all 24 calls. A revision is a new file, so a write by one of them would
  // show here.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(KnowledgeEdits, LinkTitlesAreCheckedAsGivenAndEscaped) {
  const JournalEntryFile target = page(2);
  struct Case {
    std::string title;
    std::string result;  // the appended Markdown title, or the error
  };
  // Brackets, angle brackets and backslashes each get a backslash in front. A title of one space
  // passes untrimmed, but an empty one is refused, and so is a line break even at the very end. A
  // title of 4,096 letters is the longest accepted.
  const std::vector<Case> cases{
      {"a[b]<c>\\d", "a\\[b\\]\\<c\\>\\\\d"},
      {" ", " "},
      {std::string(4096, 'x'), std::string(4096, 'x')},
      {std::string(4097, 'x'), "invalidEntry"},
      {"", "invalidEntry"},
      {"avant\xE2\x80\xA8" "après", "invalidEntry"},  // U+2028
      {"ligne\r\nsuivante", "invalidEntry"},
      {"fin\n", "invalidEntry"},
      {"page\xC2\x85", "invalidEntry"},  // U+0085
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case needs its own page. On a shared one, the first link to target would count as
    // already present and the later titles would not be written.
    const JournalEntryFile from = page(100 + static_cast<int>(i));
    // For a refused title the append throws before the comparison, so the expected text built from
    // the word invalidEntry is never reached.
    std::string error = errorOf([&] {
      const JournalEntryFile written = store.appendKnowledgeLink(from, target, cases[i].title, at(3));
      const std::string expected = "Page " + std::to_string(100 + i) + "\n\n[" + cases[i].result + "](<quorvane://note/" +
                                   uuid(2).lowerString() + ">)";
      EXPECT_EQ(store.read(written).text, expected);
    });
    if (cases[i].result == "invalidEntry") EXPECT_EQ(error, "invalidEntry") << i;
    else EXPECT_EQ(error, "none") << i;
  }
}

TEST_F(KnowledgeEdits, LinkAlreadyPresentInAnyCaseIsNotAddedAgain) {
  const JournalEntryFile target = page(2);
  const std::string address = "QUORVANE://NOTE/" + uuid(2).upperString();
  // The fixture's page() fixes the text, so an entry with a text of its own is created directly.
  const JournalEntryFile mentioning = store.create(uuid(1), "Voir " + address + " plus tard", std::nullopt, at(),
                                                   {}, {}, {}, JournalDocument{JournalDocument::Kind::page, {}, {}});
  // The address is in capitals and in running text, not in a Markdown link, and still counts as
  // present.
  EXPECT_EQ(store.appendKnowledgeLink(mentioning, target, "Cible", at(4)), mentioning);

  // The bare identifier is no link.
  const JournalEntryFile bare = store.create(uuid(3), "Identifiant " + uuid(2).lowerString(), std::nullopt, at(),
                                             {}, {}, {}, JournalDocument{JournalDocument::Kind::page, {}, {}});
  const JournalEntryFile linked = store.appendKnowledgeLink(bare, target, "Cible", at(4));
  EXPECT_NE(linked, bare);
  EXPECT_NE(store.read(linked).text.find("](<quorvane://note/" + uuid(2).lowerString() + ">)"), std::string::npos);
  // An empty text gets the link after the two line feeds.
  const JournalEntryFile empty = store.create(uuid(4), "", std::nullopt, at(), {}, {}, {},
                                              JournalDocument{JournalDocument::Kind::page, {}, {}});
  EXPECT_EQ(store.read(store.appendKnowledgeLink(empty, target, "T", at(4))).text,
            "\n\n[T](<quorvane://note/" + uuid(2).lowerString() + ">)");
}

TEST_F(KnowledgeEdits, LinkTargetMustBeALiveNonFolderCurrentHead) {
  // This page stays valid throughout, so each refusal in the loop is about the target.
  const JournalEntryFile from = page(1);
  const JournalEntryFile trashed = store.moveToTrash(page(2), at(1));
  const JournalEntryFile folderFile = folder(3);
  const JournalEntryFile old = page(4);
  store.update(old, "Page 4 bis", std::nullopt, at(1));
  const auto before = snapshot();
  for (const JournalEntryFile* target : {&trashed, &folderFile, &old}) {
    EXPECT_EQ(errorOf([&] { store.appendKnowledgeLink(from, *target, "Lien", at(5)); }), "invalidEntry");
  }
  // The page is a live head and would do as a target for another page. What is refused is the link
  // to itself.
  EXPECT_EQ(errorOf([&] { store.appendKnowledgeLink(from, from, "Soi", at(5)); }), "invalidEntry");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace quorvane::testing
