// The changes a user makes to an entry: what each new revision carries over, drops and names.
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Three increasing instants, 100 seconds apart, so that a test can tell by the date alone which
// step produced a revision.
const Date created{1'700'000'000};
const Date later{1'700'000'100};
const Date latest{1'700'000'200};

// The favorite flag sits beside the transcript so that a test can tell a dropped transcript from a
// dropped block.
JournalKnowledge withTranscript() {
  JournalKnowledge knowledge;
  knowledge.favorite = true;
  knowledge.transcript = std::vector{JournalTranscriptSegment{0, "bonjour"}};
  return knowledge;
}

// The same n gives an equal attachment, so tests compare by value with a fresh one: attachment(1)
// has the id uuid(501) and the name "file1.pdf".
JournalAttachment attachment(int n) { return JournalAttachment{uuid(500 + n), "file" + std::to_string(n) + ".pdf", "data"}; }

class RevisionOperations : public StoreTest {};

TEST_F(RevisionOperations, CreateDerivesTheVersionAndLeavesEmptyBlocksOut) {
  // The last three arguments are present but empty, unlike the nullopt ones before them. They must
  // count as nothing: no key in the file and a version that stays at 1.
  const auto plain = store.create(uuid(1), "text", std::nullopt, created, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::vector<std::string>{}, std::vector<JournalAttachment>{},
                                  JournalKnowledge{});
  // The raw text is searched because the point is what gets written.
  const std::string json = readFile(store.url(plain));
  EXPECT_EQ(json.find("extraPhotos"), std::string::npos);
  EXPECT_EQ(json.find("attachments"), std::string::npos);
  EXPECT_EQ(json.find("knowledge"), std::string::npos);
  EXPECT_EQ(store.read(plain).schemaVersion, 1);
  // One set field is enough to make the block count, and the derived version goes to 3.
  JournalKnowledge status;
  status.status = JournalKnowledge::Status::active;
  const auto known = store.create(uuid(2), "text", std::nullopt, created, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, status);
  EXPECT_EQ(store.read(known).schemaVersion, 3);
  // An invalid organisation is refused before anything is written.
  EXPECT_EQ(errorOf([&] {
              store.create(uuid(3), "t", std::nullopt, created, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           JournalOrganization::unnormalized({"a,b"}, {}));
            }),
            JournalEntryError::Case::invalidEntry);
  // Only the two accepted entries are there; the refused one added no file.
  EXPECT_EQ(store.loadArchive().files.size(), 2u);
}

TEST_F(RevisionOperations, UpdateKeepsWhatIsAbsentOnlyWhereItShould) {
  const JournalOrganization organization({"tag"}, {"collection"});
  // Every optional part is filled, so the update below shows for each one whether leaving it out
  // keeps or removes it.
  const auto first = store.create(uuid(1), "v1", jpeg(), created, JournalPlace{"Lyon", std::nullopt, std::nullopt},
                                  std::string("ink"), audio(4), page({uuid(60)}), organization,
                                  std::vector{jpeg(10, 'x')}, std::vector{attachment(1)}, withTranscript());
  // Only text, photo and date are passed. Absence has two meanings here: it removes the media,
  // place and handwriting but keeps the attachments and the organisation.
  const auto second = store.update(first, "v2", std::nullopt, later);
  const JournalEntry updated = store.read(second);
  EXPECT_EQ(updated.attachments, std::vector{attachment(1)});   // kept
  EXPECT_EQ(updated.organization, organization);                // kept
  EXPECT_EQ(updated.document, page({uuid(60)}));                // never changed
  EXPECT_EQ(second.directory(), first.directory());
  EXPECT_FALSE(updated.photo || updated.extraPhotos || updated.place || updated.handwriting || updated.audio);  // removed
  // A revision names its predecessor by bare file name, without the directory.
  EXPECT_EQ(updated.supersedes, std::vector{first.filename()});
  EXPECT_EQ(updated.updatedAt, later);
  // The audio went away, so its transcript did; the rest of the block stayed.
  ASSERT_TRUE(updated.knowledge.has_value());
  EXPECT_FALSE(updated.knowledge->transcript.has_value());
  EXPECT_EQ(updated.knowledge->favorite, true);

  // Since an absent argument keeps attachments and knowledge, clearing them takes a value that is
  // present but empty: an empty list and a default block.
  const auto third = store.update(second, "v3", std::nullopt, latest, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::vector<JournalAttachment>{}, JournalKnowledge{});
  const JournalEntry cleared = store.read(third);
  EXPECT_FALSE(cleared.attachments.has_value());
  EXPECT_FALSE(cleared.knowledge.has_value());
  // The version is derived again for each revision, so it can go down: once the knowledge block is
  // gone, what remains needs only 2.
  EXPECT_EQ(cleared.schemaVersion, 2);
}

TEST_F(RevisionOperations, TranscriptFollowsTheRecordingItWasMadeFrom) {
  struct Case {
    const char* name;
    std::optional<JournalAudio> audio;
    bool transcriptKept;
  };
  // Each case is compared with audio(4), the recording the first revision is created with.
  const std::vector<Case> cases = {
      {"same bytes and duration", audio(4), true},
      {"other bytes", audio(4, 'b'), false},
      {"other duration", audio(5), false},
      {"removed", std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The ids run from uuid(10) to uuid(13), so each case has an entry of its own.
    const auto first = store.create(uuid(10 + n), "t", std::nullopt, created, std::nullopt, std::nullopt, audio(4),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, withTranscript());
    ++n;
    // No knowledge argument is passed, so the store itself decides what becomes of the transcript.
    const JournalEntry next = store.read(store.update(first, "t", std::nullopt, later, std::nullopt, std::nullopt, c.audio));
    EXPECT_EQ(next.knowledge && next.knowledge->transcript.has_value(), c.transcriptKept) << c.name;
  }
  // A knowledge argument replaces the block as given, whatever the audio.
  const auto first = store.create(uuid(30), "t", std::nullopt, created, std::nullopt, std::nullopt, audio(4),
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, withTranscript());
  JournalKnowledge given = withTranscript();
  // The stored block has favorite true, so false shows that the given block won. Its transcript
  // stays although audio(9) replaces audio(4).
  given.favorite = false;
  const JournalEntry next = store.read(store.update(first, "t", std::nullopt, later, std::nullopt, std::nullopt, audio(9),
                                                    std::nullopt, std::nullopt, given));
  EXPECT_EQ(next.knowledge, given);
}

TEST_F(RevisionOperations, TrashAndRestoreGuardTheirStateAndKeepTheContent) {
  const auto first = store.create(uuid(1), "content", jpeg(), created);
  const JournalEntry original = store.read(first);
  const auto trashed = store.moveToTrash(first, later);
  EXPECT_EQ(store.read(trashed).deletedAt, later);
  // Taken after the trashing, so that the three refused calls below can be shown to write nothing.
  const auto before = filesOnDisk();
  EXPECT_EQ(errorOf([&] { store.moveToTrash(trashed, latest); }), JournalEntryError::Case::invalidEntry);
  EXPECT_EQ(errorOf([&] { store.update(trashed, "x", std::nullopt, latest); }), JournalEntryError::Case::invalidEntry);
  // The state checked is that of the revision passed in: trashing wrote a new revision and left
  // `first` undeleted, so there is nothing to restore from it.
  EXPECT_EQ(errorOf([&] { store.restore(first, latest); }), JournalEntryError::Case::invalidEntry);
  EXPECT_EQ(filesOnDisk(), before);

  const JournalEntry restored = store.read(store.restore(trashed, latest));
  EXPECT_FALSE(restored.isDeleted());
  // The restored revision follows the trashed one, not the revision that was trashed.
  EXPECT_EQ(restored.supersedes, std::vector{trashed.filename()});
  EXPECT_EQ(restored.text, original.text);
  EXPECT_EQ(restored.photo, original.photo);
  EXPECT_EQ(restored.createdAt, original.createdAt);
}

TEST_F(RevisionOperations, KeepVersionRules) {
  // The history forks: a and b both replace base, and b is then trashed. That gives two competing
  // versions, one live and one deleted, while `other` belongs to a different entry.
  const auto base = store.create(uuid(1), "base", std::nullopt, created);
  const auto a = store.update(base, "a", std::nullopt, later);
  const auto b = store.update(base, "b", std::nullopt, later);
  const auto trashedB = store.moveToTrash(b, latest);
  const auto other = store.create(uuid(2), "other", std::nullopt, created);
  struct Case {
    const char* name;
    JournalEntryFile kept;
    std::vector<JournalEntryFile> replacing;
    std::string failure;
  };
  // The list must hold the kept version and at least one more, all of the same entry and without
  // repeats.
  const std::vector<Case> cases = {
      {"kept alone", a, {a}, "invalidEntry"},
      {"kept missing from the list", a, {b, trashedB}, "invalidEntry"},
      {"another entry among them", a, {a, other}, "invalidEntry"},
      {"the same file twice", a, {a, a}, "invalidEntry"},  // refused by the revision's own checks
  };
  const auto before = filesOnDisk();
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { store.keepVersion(c.kept, c.replacing, latest); }), c.failure) << c.name;
  EXPECT_EQ(filesOnDisk(), before);

  const Date resolved{1'700'000'900};
  // The list is deliberately out of order and includes base, which a already replaced. All three
  // names are expected in supersedes, sorted.
  const JournalEntry kept = store.read(store.keepVersion(a, {trashedB, a, base}, resolved));
  std::vector<std::string> names{a.filename(), trashedB.filename(), base.filename()};
  // The test sorts the names itself rather than assume which file name comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(kept.supersedes, names);
  EXPECT_EQ(kept.text, "a");
  EXPECT_FALSE(kept.isDeleted());
  // Keeping a trashed version keeps it in the trash, dated by the resolution.
  const JournalEntry keptTrashed = store.read(store.keepVersion(trashedB, {a, trashedB}, resolved));
  // The new date replaces `latest`, the moment b was first trashed.
  EXPECT_EQ(keptTrashed.deletedAt, resolved);
}

TEST_F(RevisionOperations, OpenJournalOriginSurvivesWithoutItsFingerprint) {
  JournalEntry imported = entry(uuid(1), "from a note");
  // The origin is set on the entry by hand and stored with a plain write, which gives the later
  // operations something to carry over.
  imported.openSource = OpenJournalSource{std::string("Notes/a.md"), "mood: calm", std::string(64, 'f')};
  const auto first = store.write(imported);
  const auto edited = store.update(first, "edited", std::nullopt, later);
  // Built from the edited revision, so path and properties have to survive two operations in a
  // row.
  const auto trashed = store.moveToTrash(edited, latest);
  for (const auto& file : {edited, trashed}) {
    const JournalEntry revision = store.read(file);
    // An assertion that stops the test, because the lines below dereference the optional.
    ASSERT_TRUE(revision.openSource.has_value());
    EXPECT_EQ(revision.openSource->path, "Notes/a.md");
    EXPECT_EQ(revision.openSource->properties, "mood: calm");
    EXPECT_FALSE(revision.openSource->fingerprint.has_value());
  }
}

}  // namespace
}  // namespace quorvane::testing
