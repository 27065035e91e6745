// Writing a change read from a to-do into the journal: what the new revision holds and what is
// refused without writing anything.
#include <gtest/gtest.h>

#include <thread>

#include "core/agenda/journal_task_remote_write.h"
#include "core/journal/journal_entry_error.h"
#include "journal_task_fixture.h"

namespace quorvane {
namespace {

using P = JournalTaskProjection;

const Uuid noteID = *Uuid::parse("6f9619ff-8b86-4011-b42d-00c04fc964ff");
const Date at = Date{1'800'000'000};

class ApplyRemoteTask : public testing::JournalTaskTest {};

TEST_F(ApplyRemoteTask, WritesTheChangeAsTheNextRevision) {
  JournalKnowledge k;
  k.status = JournalKnowledge::Status::active;
  k.favorite = true;
  const JournalEntryFile head =
      create(noteID, "## Titre\ncorps", k, JournalOrganization({"a"}, {"c"}), testing::jpeg());
  JournalKnowledge done = k;
  done.status = JournalKnowledge::Status::done;
  const JournalEntryFile next =
      applyRemoteTask(store, P::RemoteChange{"## Titre\ncorps", done, JournalOrganization({"b"}, {"c"})}, head, at);
  const JournalEntry stored = store.read(head);
  const JournalEntry written = store.read(next);
  EXPECT_EQ(written.schemaVersion, 3);
  EXPECT_EQ(written.knowledge, done);
  EXPECT_EQ(written.organization, JournalOrganization({"b"}, {"c"}));
  EXPECT_EQ(written.photo, stored.photo);
  EXPECT_EQ(written.createdAt, stored.createdAt);
  EXPECT_EQ(written.updatedAt, at);
  EXPECT_EQ(written.supersedes, std::vector<std::string>{head.filename()});
  EXPECT_EQ(heads(noteID), std::vector<JournalEntryFile>{next});

  // An empty knowledge block leaves none, and the revision is of the version without one.
  const JournalEntryFile bare =
      applyRemoteTask(store, P::RemoteChange{"texte", JournalKnowledge(), JournalOrganization({}, {})}, next, at);
  EXPECT_EQ(store.read(bare).schemaVersion, 2);
  EXPECT_EQ(store.read(bare).knowledge, std::nullopt);
  EXPECT_EQ(store.read(bare).attachments, std::nullopt);
}

TEST_F(ApplyRemoteTask, RefusesTrashedNotesFoldersAndBadOrganisationsWithoutWriting) {
  JournalKnowledge k;
  k.status = JournalKnowledge::Status::inbox;
  const P::RemoteChange change{"x", k, JournalOrganization({}, {})};

  const JournalEntryFile trashed = store.moveToTrash(create(noteID, "x", k), at);
  const Uuid folderID = *Uuid::parse("00000000-0000-4000-8000-0000000000f0");
  const JournalEntryFile folder =
      store.create(folderID, "Dossier", std::nullopt, at, std::nullopt, std::nullopt, std::nullopt,
                   JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt});
  const JournalEntryFile fine = create(*Uuid::parse("00000000-0000-4000-8000-000000000001"), "x", k);
  std::vector<std::string> tooMany;
  for (int i = 0; i < 33; ++i) tooMany.push_back("t" + std::to_string(i));
  const P::RemoteChange badTags{"x", k, JournalOrganization::unnormalized(tooMany, {})};

  const size_t before = revisionCount();
  for (const auto& [file, c] : {std::pair{trashed, change}, std::pair{folder, change}, std::pair{fine, badTags}}) {
    try {
      applyRemoteTask(store, c, file, at);
      ADD_FAILURE() << file.filename();
    } catch (const JournalEntryError& error) {
      EXPECT_EQ(error.errorCase(), JournalEntryError::Case::invalidEntry);
    }
  }
  EXPECT_EQ(revisionCount(), before);
  // The lock is released on every exit.
  bool free = false;
  std::thread([&] {
    free = JournalEntryStore::accessLock().try_lock();
    if (free) JournalEntryStore::accessLock().unlock();
  }).join();
  EXPECT_TRUE(free);
}

}  // namespace
}  // namespace quorvane
