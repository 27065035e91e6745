// "folder-sync" through the real executable on a journal far larger than everyday tests use:
// 25,000 entries, each a page or a journal entry in a folder of its own, cross a plain folder
// and are walked again by the next run. Among the slower tests (about a minute).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/vault/vault_layout.h"
#include "e2e/network_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::treeSnapshot;

constexpr int kEntries = 25'000;

std::string folderSync(const fs::path& folder) {
  return R"({"action":"folder-sync","folder":")" + folder.string() + R"(","storage":")" +
         (folder.parent_path() / "Données").string() + "\"}";
}

// Revisions written straight in their stored form: saving 25,000 entries one request at a time
// would take far longer than the runs this test is about.
void writeEntries(const fs::path& vault, int count) {
  const LinuxChecksum checksum;
  const fs::path entries = VaultLayout(vault).entriesDirectory();
  for (int i = 0; i < count; ++i) {
    const Uuid id = Uuid::random();
    const JournalDocument::Kind kind = i % 2 == 0 ? JournalDocument::Kind::journal : JournalDocument::Kind::page;
    const JournalEntry entry(id, Date::fromSeconds(1.7e9 + i * 3600.0), "Entrée " + std::to_string(i) + "\n\nQuelques mots.",
                             {.document = JournalDocument{kind, {}, std::nullopt}});
    const std::string bytes = JournalEntry::encode(entry);
    const JournalEntryFile file(JournalEntryFile::filename(id, checksum.sha256(std::string_view(bytes))),
                                entry.document->directory(id));
    const fs::path path = entries / file.relativePath();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

struct Counts {
  int revisions = 0;
  int folders = 0;
  int notes = 0;
};

Counts countsIn(const fs::path& folder) {
  Counts counts;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.path().extension() == ".entry") ++counts.revisions;
    if (item.path().extension() == ".md") ++counts.notes;
    if (item.is_directory() && item.path().parent_path().parent_path().filename() == "entries") ++counts.folders;
  }
  return counts;
}

// The paths whose snapshot differs, so that a failure names them rather than printing 50,000 files.
std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, value] : before)
    if (const auto it = after.find(path); it == after.end() || it->second != value) changed.push_back(path);
  for (const auto& [path, value] : after)
    if (!before.contains(path)) changed.push_back(path);
  return changed;
}

class LargeFolderSync : public testing::NetworkTest {};

TEST_F(LargeFolderSync, TwentyFiveThousandEntriesSynchroniseTwice) {
  const fs::path a = dir_ / "A", folder = dir_ / "Partage";
  populate(a);  // one entry and one memo, through the executable
  writeEntries(a, kEntries);

  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 25002 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  const Counts sent = countsIn(folder);
  EXPECT_EQ(sent.revisions, kEntries + 1);
  EXPECT_EQ(sent.folders, kEntries + 1);  // "journal/<id>" and "pages/<id>"
  EXPECT_EQ(sent.notes, kEntries + 1);

  // The second run walks every folder the first one made, and finds nothing to do.
  const auto vaultBefore = treeSnapshot(a), folderBefore = treeSnapshot(folder);
  EXPECT_EQ(reply(a, folderSync(folder)),
            R"({"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  EXPECT_EQ(changedPaths(folderBefore, treeSnapshot(folder)), std::vector<std::string>{});
  // The read cache leaves out files written in the last moments before it is saved, so the
  // run after the one that wrote them may still complete it; nothing else of the vault changes.
  std::vector<std::string> changed = changedPaths(vaultBefore, treeSnapshot(a));
  std::erase_if(changed, [](const std::string& path) { return path.starts_with(".quorvane/read-cache-"); });
  EXPECT_EQ(changed, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane
