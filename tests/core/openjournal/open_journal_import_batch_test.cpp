// Notes edited outside imported through one revision batch: the archive knows the revisions as
// soon as they are imported, the store only once the batch is committed, and the result is what
// importing them one by one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/openjournal/open_journal.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using quorvane::testing::TempDir;

struct EditedVault {
  // Three entries, published, then each note edited outside.
  EditedVault() {
    for (int i = 0; i < 3; ++i) {
      store.create(Uuid::random(), "Entrée " + std::to_string(i), std::nullopt, Date{1.7e9 + i * 86400.0});
    }
    published = journal.refreshOpenJournal();
    for (const auto& [path, publication] : published.state.notes) {
      std::ofstream(dir.path() / path, std::ios::app) << "\nAjout fait dehors.\n";
    }
  }

  // Imports every edited note, in a batch when one is given; the texts of the heads by entry.
  std::map<Uuid, std::string> import(OpenJournalArchive& archive, JournalEntryStore::RevisionBatch* batch) {
    for (const auto& [path, publication] : published.state.notes) {
      std::ifstream in(dir.path() / path, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(journal.importOpenNote(data, path, {}, publication, archive, {}, nullptr, batch)) << path;
    }
    std::map<Uuid, std::string> texts;
    for (const JournalEntryFile& head : archive.heads()) texts[head.id()] = archive.header(head)->text;
    return texts;
  }

  size_t revisionsOnDisk() const { return store.loadArchive().files.size(); }

  TempDir dir;
  LinuxChecksum checksum;
  JournalEntryStore store{VaultLayout(dir.path()), checksum};
  OpenJournal journal{store};
  OpenJournal::Refresh published;
};

TEST(OpenJournalImportBatch, StagedImportsAreInTheArchiveAtOnceOnDiskAtTheCommitAndMatchImportsOneByOne) {
  EditedVault alone;
  OpenJournalArchive aloneArchive(alone.store);
  const std::map<Uuid, std::string> oneByOne = alone.import(aloneArchive, nullptr);
  EXPECT_EQ(alone.revisionsOnDisk(), 6u);

  EditedVault batched;
  const size_t before = batched.revisionsOnDisk();
  std::map<Uuid, std::string> together;
  {
    JournalEntryStore::RevisionBatch batch(batched.store);
    OpenJournalArchive archive(batched.store);
    together = batched.import(archive, &batch);
    EXPECT_EQ(archive.files.size(), 6u);
    EXPECT_EQ(batched.revisionsOnDisk(), before);
    batch.commit();
    EXPECT_EQ(batched.revisionsOnDisk(), 6u);
    // What the archive took from the batch is what the files now hold.
    for (const JournalEntryFile& head : archive.heads()) {
      EXPECT_EQ(batched.store.read(head).text, archive.header(head)->text);
      EXPECT_EQ(batched.store.read(head).openSource, archive.header(head)->openSource);
    }
  }
  ASSERT_EQ(together.size(), 3u);
  // Entry identifiers differ between the two vaults; the texts do not.
  std::vector<std::string> a, b;
  for (const auto& [id, text] : oneByOne) a.push_back(text);
  for (const auto& [id, text] : together) b.push_back(text);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  for (const std::string& text : b) EXPECT_NE(text.find("Ajout fait dehors."), std::string::npos) << text;
  // A later pass finds every note as it imported it: nothing more to import.
  const OpenJournal::Refresh after = batched.journal.refreshOpenJournal();
  EXPECT_TRUE(after.contents.unreadable.empty());
  EXPECT_EQ(batched.revisionsOnDisk(), 6u);
}

}  // namespace
}  // namespace quorvane
