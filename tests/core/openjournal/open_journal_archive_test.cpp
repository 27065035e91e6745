// The archive's heads worked out again after revisions are inserted, from the heads it gave
// before, against the heads sorted anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_fixtures.h"
#include "core/openjournal/open_journal_archive.h"
#include "core/openjournal/open_journal_note_paths.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using quorvane::testing::TempDir;

std::vector<std::string> namesOf(const std::vector<OpenJournalArchive::Head>& heads) {
  std::vector<std::string> out;
  for (const auto& [file, header] : heads) out.push_back(file->relativePath());
  return out;
}

TEST(OpenJournalArchiveHeads, HeadsAfterInsertionsAreTheHeadsSortedAnew) {
  const Uuid kThird = uuid("CCCCCCCC-0000-4000-8000-000000000003");
  const Uuid kFirst = uuid("00000000-0000-4000-8000-000000000004");
  const Uuid kLast = uuid("FFFFFFFF-0000-4000-8000-000000000005");
  struct Case {
    const char* name;
    // Writes revisions and returns them, for the archive to insert in this order.
    std::function<std::vector<JournalEntryFile>(const JournalEntryStore&, const OpenJournalArchive&)> write;
  };
  const auto headOf = [](const OpenJournalArchive& archive, const Uuid& id) {
    for (const JournalEntryFile& file : archive.heads()) {
      if (file.id() == id) return file;
    }
    throw std::runtime_error("no head");
  };
  const std::vector<Case> cases = {
      {"nothing", [](const JournalEntryStore&, const OpenJournalArchive&) { return std::vector<JournalEntryFile>{}; }},
      {"an update",
       [&](const JournalEntryStore& store, const OpenJournalArchive& archive) {
         return std::vector<JournalEntryFile>{store.update(headOf(archive, kOtherID), "Changé", std::nullopt, updatedAt())};
       }},
      {"two updates of one entry, and the first inserted twice",
       [&](const JournalEntryStore& store, const OpenJournalArchive& archive) {
         const JournalEntryFile first = store.update(headOf(archive, kEntryID), "Un", std::nullopt, updatedAt());
         const JournalEntryFile second = store.update(first, "Deux", std::nullopt, updatedAt());
         return std::vector<JournalEntryFile>{first, second, first};
       }},
      {"new entries before, between and after the others, and a trash",
       [&](const JournalEntryStore& store, const OpenJournalArchive& archive) {
         return std::vector<JournalEntryFile>{store.create(kLast, "Fin", std::nullopt, createdAt()),
                                              store.create(kFirst, "Début", std::nullopt, createdAt()),
                                              store.moveToTrash(headOf(archive, kThird), updatedAt()),
                                              store.create(uuid("7AAAAAAA-0000-4000-8000-000000000006"), "Milieu",
                                                           std::nullopt, createdAt())};
       }},
      {"a head inserted again", [&](const JournalEntryStore&, const OpenJournalArchive& archive) {
         return std::vector<JournalEntryFile>{headOf(archive, kThird)};
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir dir;
    LinuxChecksum checksum;
    JournalEntryStore store(VaultLayout(dir.path()), checksum);
    store.create(kEntryID, "Journée", std::nullopt, createdAt());
    store.create(kOtherID, "Idées", std::nullopt, createdAt());
    store.create(kThird, "Troisième", std::nullopt, createdAt());
    OpenJournalArchive archive(store);
    const std::vector<OpenJournalArchive::Head> before = archive.orderedHeads();
    const size_t insertions = archive.insertions();
    for (const JournalEntryFile& file : item.write(store, archive)) archive.insert(store, file);
    EXPECT_EQ(namesOf(archive.orderedHeads(before, insertions)), namesOf(archive.orderedHeads()));
  }
}

// Only the entries whose path another head tried, or that tried a path already taken, are named
// as contested: for the others, the order of the heads cannot change the path they get.
TEST(OpenJournalNotePaths, TheContestedEntriesAreThoseWhosePathAnotherHeadTried) {
  const Uuid kTwinA = uuid("DDDDDDDD-0000-4000-8000-000000000001");
  const Uuid kTwinB = uuid("DDDDDDDD-0000-4000-8000-000000000002");
  const Uuid kThird = uuid("DDDDDDDD-0000-4000-8000-000000000003");
  const JournalDocument page{JournalDocument::Kind::page, {}, std::nullopt};
  TempDir dir;
  LinuxChecksum checksum;
  JournalEntryStore store(VaultLayout(dir.path()), checksum);
  store.create(kEntryID, "Journée", std::nullopt, createdAt());
  store.create(kOtherID, "Idées", std::nullopt, createdAt(), {}, {}, {}, page);
  store.create(kTwinA, "Jumeau", std::nullopt, createdAt(), {}, {}, {}, page);
  store.create(kTwinB, "Jumeau", std::nullopt, createdAt(), {}, {}, {}, page);
  // Asks first for the path the second twin was given.
  store.create(kThird, "Jumeau-dddddddd", std::nullopt, createdAt(), {}, {}, {}, page);
  OpenJournalArchive archive(store);
  std::set<Uuid> contested;
  const std::map<Uuid, std::string> paths = pathsByID(archive.orderedHeads(), &contested);
  EXPECT_EQ(paths, pathsByID(archive));
  EXPECT_EQ(paths.at(kTwinA), "Notes/Jumeau-dddddddd.md");
  EXPECT_EQ(paths.at(kTwinB), "Notes/Jumeau-dddddddd-dddddddd.md");
  EXPECT_EQ(paths.at(kThird), "Notes/Jumeau-dddddddd-dddddddd-dddddddd.md");
  EXPECT_EQ(contested, (std::set<Uuid>{kTwinA, kTwinB, kThird}));
}

}  // namespace
}  // namespace quorvane
