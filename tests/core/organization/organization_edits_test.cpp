// Tags and collections: replacing and adding on one entry, renaming and removing across the
// journal in one batch, over trashed entries, folders, conflicts and unreadable stores.
#include "organization_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Group = JournalOrganization::Group;

class OrganizationEdits : public OrganizationTest {};

TEST_F(OrganizationEdits, OrganizeStoresListsAsGivenAndChecksThemBeforeReading) {
  const JournalEntryFile file = page(1);
  // unnormalized keeps zèbre before Abeille, so the comparison below would fail if the store
  // sorted the lists.
  const JournalOrganization unsorted = JournalOrganization::unnormalized({"zèbre", "Abeille"}, {"Projets"});
  const JournalEntryFile written = store.organize(file, unsorted, at(2));
  EXPECT_EQ(store.read(written).organization, unsorted);
  // Written even when nothing changes.
  EXPECT_NE(store.organize(written, unsorted, at(3)), written);

  std::vector<std::string> many;
  for (int i = 0; i < 33; ++i) many.push_back("t" + std::to_string(i));
  // This names a revision that was never written, so the refusal of the 33 tags cannot come from
  // its content.
  const JournalEntryFile missing(JournalEntryFile::filename(uuid(77), std::string(64, 'a')), "");
  EXPECT_EQ(errorOf([&] { store.organize(missing, JournalOrganization(many, {}), at(4)); }), "invalidEntry");
}

TEST_F(OrganizationEdits, AddTrimsAndIgnoresANameAlreadyThereInAnotherSpelling) {
  const JournalEntryFile file = page(1, {}, std::nullopt, JournalOrganization({"Voyage"}, {}));
  // The name is trimmed at both ends, its inner space stays, and the tags are carried over
  // untouched.
  const JournalEntryFile added = store.addToOrganization(file, Group::collection, "  Été 2024 ", at(2));
  const JournalEntry revision = store.read(added);
  EXPECT_EQ(revision.organization->tags(), std::vector<std::string>{"Voyage"});
  EXPECT_EQ(revision.organization->collections(), std::vector<std::string>{"Été 2024"});
  const auto before = snapshot();
  // Names compare without regard to case, so VOYAGE is Voyage: the same file comes back and the
  // first spelling stays.
  EXPECT_EQ(store.addToOrganization(added, Group::tag, "VOYAGE", at(3)), added);
  EXPECT_EQ(snapshot(), before);
  // One name is blank once trimmed, one holds a comma and one is too long.
  for (const std::string& bad : std::vector<std::string>{"   ", "a,b", std::string(121, 'n')}) {
    EXPECT_EQ(errorOf([&] { store.addToOrganization(added, Group::tag, bad, at(4)); }), "invalidEntry") << bad;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(OrganizationEdits, ChangeRenamesAndRemovesInEveryHeadTrashedIncludedFoldersLeftAlone) {
  const JournalEntryFile diary = journalEntry(1, "Journée", JournalOrganization({"Rouge", "vert"}, {}));
  // rouge is both a tag and a collection here, to show that changing a tag leaves the collection
  // of the same name alone.
  const JournalEntryFile trashed = store.moveToTrash(page(2, {}, std::nullopt, JournalOrganization({"rouge"}, {"rouge"})), at(1));
  const JournalEntryFile folderFile =
      store.create(uuid(3), "Dossier", std::nullopt, at(), {}, {}, {},
                   JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt}, JournalOrganization({"rouge"}, {}));
  // A conflict: both heads carry the tag, both are changed.
  const JournalEntryFile base = page(4, {}, std::nullopt, JournalOrganization({"ROUGE"}, {}));
  store.update(base, "côté A", std::nullopt, at(1));
  store.update(base, "côté B", std::nullopt, at(2));
  page(5, {}, std::nullopt, JournalOrganization({"bleu"}, {}));

  // Four heads change: entry 1, the trashed page 2 and both sides of page 4. The folder is skipped
  // although it has the tag, page 5 has another tag, and the superseded base is not a head. The
  // old name is trimmed and matched in any case.
  const std::vector<JournalEntryFile> renamed = store.changeOrganization(Group::tag, " rouge ", "Carmin", at(10));
  EXPECT_EQ(renamed.size(), 4u);
  EXPECT_EQ(current(uuid(1)).organization->tags(), (std::vector<std::string>{"Carmin", "vert"}));
  const JournalEntry stillTrashed = current(uuid(2));
  EXPECT_EQ(stillTrashed.organization->tags(), std::vector<std::string>{"Carmin"});
  EXPECT_EQ(stillTrashed.organization->collections(), std::vector<std::string>{"rouge"});
  // A rename must not bring an entry back from the trash or shift the time it went there.
  EXPECT_EQ(stillTrashed.deletedAt, store.read(trashed).deletedAt);
  EXPECT_EQ(head(uuid(3)), folderFile);
  // Each side gets its own successor, so the conflict stays open with two heads.
  const std::vector<JournalEntryFile> sides = heads(uuid(4));
  ASSERT_EQ(sides.size(), 2u);
  for (const JournalEntryFile& side : sides) {
    EXPECT_EQ(store.read(side).organization->tags(), std::vector<std::string>{"Carmin"});
  }
  EXPECT_EQ(store.read(head(uuid(1))).supersedes, std::vector<std::string>{diary.filename()});

  // nullopt as the new name removes the tag. The four renamed heads are found again, as carmin
  // matches Carmin.
  const std::vector<JournalEntryFile> removed = store.changeOrganization(Group::tag, "carmin", std::nullopt, at(11));
  EXPECT_EQ(removed.size(), 4u);
  EXPECT_EQ(current(uuid(1)).organization->tags(), std::vector<std::string>{"vert"});

  const auto before = snapshot();
  EXPECT_TRUE(store.changeOrganization(Group::collection, "absent", "autre", at(12)).empty());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(OrganizationEdits, ChangeChecksNamesBeforeScanningAndRefusesAPartlyReadableStore) {
  page(1, {}, std::nullopt, JournalOrganization({"rouge"}, {}));
  // A store folder behind a link cannot be scanned: a name error must come first.
  const fs::path real = dir.path() / "ailleurs";
  fs::rename(store.directory(), real);
  fs::create_directory_symlink(real, store.directory());
  EXPECT_EQ(errorOf([&] { store.changeOrganization(Group::tag, "rouge", "  ", at(1)); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { store.changeOrganization(Group::tag, "", "bleu", at(1)); }), "invalidEntry");
  // With good names the call gets as far as the scan and fails with a different error, which shows
  // that the two refusals above came before it.
  EXPECT_EQ(errorOf([&] { store.changeOrganization(Group::tag, "rouge", "bleu", at(1)); }), "invalidFilename");
  // remove deletes the link and not the folder behind it. It must run first, or the real folder
  // could not take its name back.
  fs::remove(store.directory());
  fs::rename(real, store.directory());

  // A link to nowhere among the pages is one item that cannot be read. The whole change is
  // refused, so page 1 keeps its tag although it is readable.
  fs::create_symlink("/nonexistent", store.directory() / "pages" / "lien");
  const auto before = snapshot();
  EXPECT_EQ(errorOf([&] { store.changeOrganization(Group::tag, "rouge", "bleu", at(1)); }), "invalidEntry");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(OrganizationEdits, EditsKeepTheOpenJournalPathAndDropTheFingerprint) {
  const JournalEntryFile file = page(1);
  JournalEntry imported = store.read(file);
  // The source is set on a revision made by hand, with the same id, creation time, text and
  // document, that supersedes the file it was read from.
  JournalEntry withSource(imported.id, imported.createdAt, imported.text,
                          {.document = imported.document},
                          {.updatedAt = at(1), .supersedes = std::vector{file.filename()}});
  withSource.openSource = OpenJournalSource{"Notes/Page 1.md", "auteur: moi\n", std::string(64, 'f')};
  const JournalEntryFile source = store.write(withSource, file, imported);
  const JournalEntry edited = store.read(store.addToOrganization(source, Group::tag, "rouge", at(2)));
  ASSERT_TRUE(edited.openSource);
  EXPECT_EQ(edited.openSource->path, "Notes/Page 1.md");
  EXPECT_EQ(edited.openSource->properties, "auteur: moi\n");
  // The fingerprint is optional and goes with the first edit, even one that touches a tag and not
  // the text.
  EXPECT_FALSE(edited.openSource->fingerprint);
}

}  // namespace
}  // namespace quorvane::testing
