// The archive's heads worked out again after revisions are inserted, from the heads it gave
// before, against the heads sorted anew.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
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
using quorvane::testing::readFile;
using quorvane::testing::rewriteBehindItsStamp;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;

// Paths are plain strings in the order of the heads, so two lists compare by value and a head in
// the wrong place counts as a difference.
std::vector<std::string> namesOf(const std::vector<OpenJournalArchive::Head>& heads) {
  std::vector<std::string> out;
  for (const auto& [file, header] : heads) out.push_back(file->relativePath());
  return out;
}

// Each case starts from a new store holding three entries, notes the heads and the insertion
// count, inserts what the case writes, then compares the heads derived from the earlier list with
// a full sort of the same archive.
TEST(OpenJournalArchiveHeads, HeadsAfterInsertionsAreTheHeadsSortedAnew) {
  const Uuid kThird = uuid("CCCCCCCC-0000-4000-8000-000000000003");
  const Uuid kFirst = uuid("00000000-0000-4000-8000-000000000004");
  const Uuid kLast = uuid("FFFFFFFF-0000-4000-8000-000000000005");
  struct Case {
    const char* name;
    // Writes revisions and returns them, for the archive to insert in this order.
    std::function<std::vector<JournalEntryFile>(const JournalEntryStore&, const OpenJournalArchive&)> write;
  };
  // Walks the archive's current heads and returns a copy, so the result does not depend on what is
  // inserted later. An id without a head throws, which ends the test instead of letting a case run
  // on the wrong entry.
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
         // The update goes to the store only. The archive hears of it when the loop below inserts
         // the returned file.
         return std::vector<JournalEntryFile>{store.update(headOf(archive, kOtherID), "Changé", std::nullopt, updatedAt())};
       }},
      {"two updates of one entry, and the first inserted twice",
       [&](const JournalEntryStore& store, const OpenJournalArchive& archive) {
         // The second update is made from the first and not from the head the archive knows, so
         // the two form a chain. The list then ends with the first again, which offers the archive
         // a revision that already has a successor in it.
         const JournalEntryFile first = store.update(headOf(archive, kEntryID), "Un", std::nullopt, updatedAt());
         const JournalEntryFile second = store.update(first, "Deux", std::nullopt, updatedAt());
         return std::vector<JournalEntryFile>{first, second, first};
       }},
      {"new entries before, between and after the others, and a trash",
       [&](const JournalEntryStore& store, const OpenJournalArchive& archive) {
         // Written as last, first, a trash, then middle, so the order of insertion differs from
         // the order of the ids. The middle id starts with 7A, which falls between the 6F of
         // kEntryID and the CC of kThird.
         return std::vector<JournalEntryFile>{store.create(kLast, "Fin", std::nullopt, createdAt()),
                                              store.create(kFirst, "Début", std::nullopt, createdAt()),
                                              store.moveToTrash(headOf(archive, kThird), updatedAt()),
                                              store.create(uuid("7AAAAAAA-0000-4000-8000-000000000006"), "Milieu",
                                                           std::nullopt, createdAt())};
       }},
      {"a head inserted again", [&](const JournalEntryStore&, const OpenJournalArchive& archive) {
         // Nothing is written here: the file returned is one the archive already holds as a head.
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
    // Built once the three entries are on disk, so they come from the store and not through
    // insert().
    OpenJournalArchive archive(store);
    // The list and the count belong together and must both be taken before the first insertion:
    // the count tells orderedHeads() which insertions the list does not know yet.
    const std::vector<OpenJournalArchive::Head> before = archive.orderedHeads();
    const size_t insertions = archive.insertions();
    // The case writes all its revisions before the first one is inserted, because the range is
    // evaluated once. Inside a case, headOf() therefore sees the archive as it was when `before`
    // was taken.
    for (const JournalEntryFile& file : item.write(store, archive)) archive.insert(store, file);
    EXPECT_EQ(namesOf(archive.orderedHeads(before, insertions)), namesOf(archive.orderedHeads()));
  }
}

// The index by file name holds no name of its own: each key is the name its value holds. It
// stays whole when a revision is inserted again (as the same object, or parsed anew from its
// path) and when the records by revision are let go apart, as the refresh does at its end.
TEST(OpenJournalArchiveIndex, TheIndexByNameOutlivesTheRecordsAndReinsertions) {
  TempDir dir;
  LinuxChecksum checksum;
  JournalEntryStore store(VaultLayout(dir.path()), checksum);
  const JournalEntryFile first = store.create(kEntryID, "Journée", std::nullopt, createdAt());
  store.create(kOtherID, "Idées", std::nullopt, createdAt());
  // Only the two created revisions exist at this point. The update below is written afterwards and
  // has to enter through insert().
  OpenJournalArchive archive(store);
  const JournalEntryFile second = store.update(first, "Changée", std::nullopt, updatedAt());
  archive.insert(store, second);
  // The archive already read this revision from the store, so this is a second insertion of a name
  // it has indexed.
  archive.insert(store, first);
  // The parsed file equals `second` but holds its own copy of the name, and it is gone when the
  // statement ends. An index key taken from it would point at freed characters.
  archive.insert(store, JournalEntryFile::fromRelativePath(second.relativePath()));
  {
    // Moving the records into a local frees them at the closing brace. A key that viewed a name
    // held by a record would dangle in the checks that follow.
    auto released = std::move(archive.revisions);
  }
  std::set<std::string> expected;
  for (const JournalEntryFile& file : archive.files) expected.insert(file.filename());
  std::set<std::string> indexed;
  for (const auto& [name, file] : archive.byFilename) {
    // Compares addresses, not characters: the key must view the very string held by its value,
    // where an equal copy elsewhere would not do. The next check adds the length, which an equal
    // address says nothing about.
    EXPECT_EQ(name.data(), file.filename().data());
    EXPECT_EQ(std::string(name), file.filename());
    indexed.insert(std::string(name));
  }
  // Equality of the sets shows both that no file of the archive is missing from the index and that
  // no name outside the archive was left in it.
  EXPECT_EQ(indexed, expected);
  for (const JournalEntryFile& file : {first, second}) {
    // The name is copied first, so the lookup has to succeed by content, from characters stored
    // somewhere else than those of the key.
    const auto found = archive.byFilename.find(std::string(file.filename()));
    ASSERT_NE(found, archive.byFilename.end());
    EXPECT_EQ(found->second, file);
  }
}

// Only the entries whose path another head tried, or that tried a path already taken, are named
// as contested: for the others, the order of the heads cannot change the path they get.
TEST(OpenJournalNotePaths, TheContestedEntriesAreThoseWhosePathAnotherHeadTried) {
  // The three ids share their first eight digits, so the suffix drawn from the id is the same
  // `-dddddddd` for each of them and cannot tell them apart.
  const Uuid kTwinA = uuid("DDDDDDDD-0000-4000-8000-000000000001");
  const Uuid kTwinB = uuid("DDDDDDDD-0000-4000-8000-000000000002");
  const Uuid kThird = uuid("DDDDDDDD-0000-4000-8000-000000000003");
  const JournalDocument page{JournalDocument::Kind::page, {}, std::nullopt};
  TempDir dir;
  LinuxChecksum checksum;
  JournalEntryStore store(VaultLayout(dir.path()), checksum);
  // This entry and the next ask for paths that no other head wants. They are there to show that
  // uncontested entries stay out of the set.
  store.create(kEntryID, "Journée", std::nullopt, createdAt());
  store.create(kOtherID, "Idées", std::nullopt, createdAt(), {}, {}, {}, page);
  store.create(kTwinA, "Jumeau", std::nullopt, createdAt(), {}, {}, {}, page);
  store.create(kTwinB, "Jumeau", std::nullopt, createdAt(), {}, {}, {}, page);
  // Asks first for the path the second twin was given.
  store.create(kThird, "Jumeau-dddddddd", std::nullopt, createdAt(), {}, {}, {}, page);
  OpenJournalArchive archive(store);
  std::set<Uuid> contested;
  // The set is an optional output: the overload taking the whole archive gives the same paths
  // without it.
  const std::map<Uuid, std::string> paths = pathsByID(archive.orderedHeads(), &contested);
  EXPECT_EQ(paths, pathsByID(archive));
  // The first twin gets Jumeau-dddddddd.md. The second tries the same path, finds it taken and
  // adds the suffix again. The third, whose title already ends in -dddddddd, first tries the path
  // of the second twin and ends with three suffixes.
  EXPECT_EQ(paths.at(kTwinA), "Notes/Jumeau-dddddddd.md");
  EXPECT_EQ(paths.at(kTwinB), "Notes/Jumeau-dddddddd-dddddddd.md");
  EXPECT_EQ(paths.at(kThird), "Notes/Jumeau-dddddddd-dddddddd-dddddddd.md");
  // The first twin got the path it asked for and still counts as contested, because the second
  // twin tried that path too.
  EXPECT_EQ(contested, (std::set<Uuid>{kTwinA, kTwinB, kThird}));
}

// What an archive says of the store, in a form that compares whole.
struct ArchiveView {
  // A vector and not a set, so the order of the files takes part in the comparison, as it does for
  // the heads below.
  std::vector<std::string> files;
  std::map<std::string, ArchivedRevision> revisions;
  std::map<std::string, std::string> byFingerprint;
  std::set<std::string> superseded;
  std::set<Uuid> entryIDs;
  std::set<std::string> folderRevisions;
  std::set<std::string> withMedia;
  std::vector<std::string> heads;
  std::map<Uuid, std::string> paths;
  std::map<std::string, std::string> texts;  // whole headers asked for, by revision

  // Compares member by member, so a field added above is compared without touching this line, as
  // long as its type has an equality of its own.
  friend bool operator==(const ArchiveView&, const ArchiveView&) = default;
};

// Copies everything into strings and ordered containers of its own, so a view can outlive its
// archive, as the one returned by withCache() does, and two views compare whatever objects their
// archives held.
ArchiveView viewOf(const OpenJournalArchive& archive) {
  ArchiveView view;
  for (const JournalEntryFile& file : archive.files) view.files.push_back(file.relativePath());
  for (const auto& [file, revision] : archive.revisions) view.revisions.emplace(file.relativePath(), revision);
  for (const auto& [fingerprint, file] : archive.byFingerprint) view.byFingerprint.emplace(fingerprint, file.relativePath());
  view.superseded.insert(archive.superseded.begin(), archive.superseded.end());
  view.entryIDs = archive.entryIDs;
  // Keeps the paths alone: the files they lead to are not compared here.
  for (const auto& [path, file] : archive.folderRevisions) view.folderRevisions.insert(path);
  for (const JournalEntryFile& file : archive.withMedia) view.withMedia.insert(file.relativePath());
  for (const auto& [file, revision] : archive.orderedHeads()) {
    view.heads.push_back(file->relativePath());
    // A head whose header cannot be had adds no text. Two archives that differ on this then differ
    // by a missing key.
    if (const JournalEntry* header = archive.header(*file)) view.texts.emplace(file->relativePath(), header->text);
  }
  view.paths = pathsByID(archive);
  return view;
}

// Every change to the revisions or to the cache behind the archive's back gives the archive that
// the files alone give, and so does the pass after it, built from what the first one kept.
TEST(OpenJournalArchiveCache, EveryChangeGivesTheArchiveOfTheFilesAlone) {
  // The entries refer to each other in different ways: kLinked links to kOtherID in its text,
  // kBoard has a card for it, and kOtherID names kFolderA as its folder. kPhoto is the one that
  // holds media.
  const Uuid kLinked = uuid("CCCCCCCC-0000-4000-8000-000000000003");
  const Uuid kBoard = uuid("EEEEEEEE-0000-4000-8000-000000000005");
  const Uuid kPhoto = uuid("99999999-0000-4000-8000-000000000006");
  const JournalDocument folder{JournalDocument::Kind::folder, {}, std::nullopt};
  const JournalDocument inFolder{JournalDocument::Kind::page, {kFolderA}, std::nullopt};
  struct Fixture {
    // The store is initialized from the two members above it, and members are initialized in the
    // order of their declaration, so this order must stay.
    TempDir dir;
    LinuxChecksum checksum;
    JournalEntryStore store{VaultLayout(dir.path()), checksum};
    // Stamps are judged an hour from now, so that every file just written counts as quiet.
    std::unique_ptr<ReadCache> cache() const {
      // Each call gives a new object, so nothing passes from one archive to the next except what
      // save() put on disk.
      return std::make_unique<ReadCache>(VaultLayout(dir.path()), checksum, localFileSystem(), Date::now().adding(3600));
    }
    // One whole pass: list the revisions with their stamps, open the cache, build the archive from
    // both, save the cache, and describe the archive.
    ArchiveView withCache() const {
      std::vector<std::optional<FileStamp>> stamps;
      JournalEntryStore::Contents listed = store.loadArchive(&stamps);
      const std::unique_ptr<ReadCache> kept = cache();
      const OpenJournalArchive archive(store, std::move(listed), false, *kept, std::move(stamps));
      kept->save();
      return viewOf(archive);
    }
    // Lists the store again at each call and returns the first revision bearing the id, which is
    // enough for entries that have a single one.
    std::filesystem::path fileOf(const Uuid& id) const {
      for (const JournalEntryFile& file : store.loadArchive().files) {
        if (file.id() == id) return store.layout().locate(file.relativePath());
      }
      throw std::runtime_error("no revision");
    }
    // Replaces the cache's entry for the revision of `id`, under its current stamp, by what
    // `change` makes of it and of the entry of kOtherID's revision.
    using Planting = std::function<std::string(const std::string& own, const std::string& other)>;
    // Needs a cache already filled by withCache(), because it starts from the records found there
    // under the current stamps.
    void plant(const Uuid& id, const Planting& change) const {
      std::vector<std::optional<FileStamp>> stamps;
      const JournalEntryStore::Contents listed = store.loadArchive(&stamps);
      const std::unique_ptr<ReadCache> kept = cache();
      const auto payloadOf = [&](const Uuid& of) -> std::pair<std::string, size_t> {
        for (size_t index = 0; index < listed.files.size(); ++index) {
          if (listed.files[index].id() != of) continue;
          // Stamps and files run in parallel: the stamp at an index belongs to the file at the
          // same index.
          const auto payload =
              kept->find(ReadCache::Section::archivedHeaders, listed.files[index].relativePath(), *stamps[index]);
          // The bytes are copied out of the cache before store() replaces the record.
          if (payload) return {std::string(*payload), index};
        }
        throw std::runtime_error("no cached record");
      };
      const auto [own, index] = payloadOf(id);
      const std::string other = payloadOf(kOtherID).first;
      // Stored under the same path and the same stamp, so the stamp gives no reason to doubt the
      // planted record and only its content can.
      kept->store(ReadCache::Section::archivedHeaders, listed.files[index].relativePath(), *stamps[index],
                  change(own, other));
      kept->save();
    }
  };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
  };
  // Some cases change the revisions through the store, others leave them alone and alter one
  // cached record or the whole section. The rewrite of the board replaces Tableau by Tablean, a
  // word of the same length, so the size of the file does not change.
  const std::vector<Case> cases = {
      {"nothing", [](Fixture&) {}},
      {"a save", [&](Fixture& f) {
         // The list is read once, before the update, so the loop does not meet the revision it has
         // just written.
         for (const JournalEntryFile& head : f.store.loadArchive().files) {
           if (head.id() == kLinked) f.store.update(head, "Plus de lien", std::nullopt, updatedAt());
         }
       }},
      {"a trash", [&](Fixture& f) {
         // The folder goes to the trash while kOtherID, which names it as its folder, keeps its
         // own revision and its cached record untouched.
         for (const JournalEntryFile& head : f.store.loadArchive().files) {
           if (head.id() == kFolderA) f.store.moveToTrash(head, updatedAt());
         }
       }},
      {"a cached record damaged",
       [](Fixture& f) {
         f.plant(kEntryID, [](std::string own, const std::string&) {
           // Flips the lowest bit of the middle byte and leaves the length as it was.
           own[own.size() / 2] ^= 1;
           return own;
         });
       }},
      {"a cached record truncated",
       [](Fixture& f) {
         f.plant(kEntryID, [](const std::string& own, const std::string&) { return own.substr(0, 20); });
       }},
      {"a cached record of another form",
       [](Fixture& f) {
         f.plant(kEntryID, [](std::string own, const std::string&) {
           own[0] = 2;
           return own;
         });
       }},
      {"a cached record saying its note stands alone when it links another",
       [&](Fixture& f) {
         f.plant(kLinked, [](const std::string& own, const std::string&) {
           // Decoded and encoded again, the record is well formed and only what it states is
           // false. Its form gives nothing away, unlike that of the damaged records above.
           std::optional<ArchivedHeader> header = archived_header::decode(own);
           if (!header) return own;
           header->revision.selfContained = true;
           return archived_header::encode(*header);
         });
         // Rewritten by its owner since, as a save in place would: the stamp moves.
         const std::filesystem::path file = f.fileOf(kLinked);
         // The bytes are read before the file is removed and come back identical, so the archive
         // of the files alone does not change.
         const std::string bytes = readFile(file);
         std::filesystem::remove(file);
         writeFile(file, bytes);
       }},
      {"another entry's record under this revision's stamp",
       [](Fixture& f) { f.plant(kEntryID, [](const std::string&, const std::string& other) { return other; }); }},
      {"a revision rewritten behind its stamp",
       [&](Fixture& f) { rewriteBehindItsStamp(f.fileOf(kBoard), "Tableau", "Tablean"); }},
      {"the section damaged",
       [](Fixture& f) {
         // The damage is to the file of the section itself, not to a record stored through the
         // cache.
         const std::filesystem::path section =
             ReadCache::location(VaultLayout(f.dir.path()), ReadCache::Section::archivedHeaders);
         std::string bytes = readFile(section);
         bytes[bytes.size() / 2] ^= 1;
         writeFile(section, bytes);
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Fixture f;
    std::filesystem::create_directories(VaultLayout(f.dir.path()).settingsDirectory());
    JournalKnowledge board;
    // A card is a reference to another entry that appears nowhere in the text.
    board.board = JournalBoard({JournalBoard::Card(kOtherID, "c", 1, 2, JournalBoard::Color::green)}, {});
    f.store.create(kEntryID, "Journée", std::nullopt, createdAt());
    // The text opens with two empty lines, so its first words are not on its first line.
    f.store.create(kOtherID, "\n\nIdées\nTexte", std::nullopt, createdAt(), {}, {}, {}, inFolder);
    f.store.create(kFolderA, "Classeur", std::nullopt, createdAt(), {}, {}, {}, folder);
    f.store.create(kLinked, "Voir [x](quorvane://note/" + kOtherID.upperString() + ")", std::nullopt, createdAt(), {},
                   {}, {}, JournalDocument{JournalDocument::Kind::page, {}, std::nullopt});
    // The source has to be set on the entry itself, so this one is built by hand and goes through
    // write().
    JournalEntry imported(kBoard, createdAt(), "Tableau", {.knowledge = board});
    imported.openSource = OpenJournalSource{"Notes/Tableau.md", "", std::string(64, 'f')};
    f.store.write(imported);
    f.store.create(kPhoto, "Photo", jpeg(64), createdAt());
    // The first archive fills the cache, with every revision but the one holding media; a second
    // reads it whole.
    f.withCache();
    // Six entries were made and the photo is left out, which gives five. The count is read from a
    // new cache object, so it also shows that the first pass was saved.
    ASSERT_EQ(f.cache()->size(ReadCache::Section::archivedHeaders), 5u);
    ASSERT_EQ(f.withCache(), viewOf(OpenJournalArchive(f.store)));
    // A fatal assertion inside a called function only leaves that function. The wrapper stops the
    // test here too, before views of a half-made change are compared.
    ASSERT_NO_FATAL_FAILURE(item.change(f));
    // Taken after the change and built without a cache, this is the reference for both passes
    // below.
    const ArchiveView files = viewOf(OpenJournalArchive(f.store));
    EXPECT_EQ(f.withCache(), files);
    EXPECT_EQ(f.withCache(), files);
  }
}

}  // namespace
}  // namespace quorvane
