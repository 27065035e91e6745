// Names as long as they may be, through the real executable: every file written atomically goes
// through a hidden temporary whose name must never be longer than the final one allows. Notes
// with the longest name a note may have are imported, published in place and carried through a
// shared folder to a second vault, in a vault, a shared folder and a state folder whose own names
// have 255 bytes, the most a file system takes; an attachment of the longest accepted name is
// exported into a folder of 255 bytes.
#include <string>
#include <vector>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_attachment.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/vault/vault_layout.h"
#include "e2e/network_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A name of exactly `bytes` bytes ending in `extension`: two-byte "é" as far as they go, then
// ASCII to the byte.
std::string nameOf(size_t bytes, const std::string& extension) {
  std::string name;
  while (name.size() + 2 + extension.size() <= bytes) name += "\xC3\xA9";
  while (name.size() + extension.size() < bytes) name += "x";
  return name + extension;
}

class LongNames : public testing::NetworkTest {
 protected:
  // The shared folder and the state folder under names of 255 bytes.
  std::string folderSync(const std::string& extra = "") {
    return R"({"action":"folder-sync","folder":")" + (dir_ / "Partage" / nameOf(255, "")).string() +
           R"(","storage":")" + (dir_ / nameOf(254, "D")).string() + "\"" + extra + "}";
  }
  static size_t notesIn(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.path().extension() == ".md";
    return count;
  }
};

TEST_F(LongNames, NotesOfTheLongestNamesArePublishedSharedAndReceivedInEveryFolder) {
  const std::string longest = nameOf(255, "");
  const fs::path a = dir_ / longest, b = dir_ / "B", shared = dir_ / "Partage" / longest;
  vaultRequest(a, R"({"action":"list"})");
  // A component of a note's path has at most 240 bytes; a longer name is no note and is left as
  // it is, without keeping the notes beside it from being published. A folder keeps its name
  // when it is one a folder entry can have (50 characters).
  const std::string note = nameOf(240, ".md"), folder = nameOf(100, "");
  const struct {
    std::string label;
    fs::path relative;
  } cases[] = {
      {"a note in Notes", fs::path("Notes") / note},
      {"a note of 240 bytes in a folder of Notes", fs::path("Notes") / folder / note},
      {"a note in Journal", fs::path("Journal") / note},
  };
  for (const auto& c : cases) {
    fs::create_directories((a / c.relative).parent_path());
    testing::writeFile(a / c.relative, "# " + c.label + "\n\nTexte de " + c.label + ".\n");
  }
  const std::vector<fs::path> others = {a / "Notes" / nameOf(255, ".md"), a / "Journal" / nameOf(255, ".md")};
  for (const fs::path& other : others) testing::writeFile(other, "# Pas une note\n");

  // Imported, then written again in place with the entry's identity: nothing refused.
  const json::Value refreshed = vaultRequest(a, R"({"action":"refresh"})");
  EXPECT_FALSE(refreshed.contains("message")) << refreshed.dump();
  EXPECT_EQ(refreshed["items"].size(), std::size(cases));
  for (const auto& c : cases) {
    EXPECT_NE(testing::readFile(a / c.relative).find("quorvane-id"), std::string::npos) << c.label;
  }
  // The entries that follow get their notes too.
  const size_t before = notesIn(a);
  vaultRequest(a, R"({"action":"create","text":"# Après les noms longs"})");
  EXPECT_EQ(notesIn(a), before + 1);

  // Through the shared folder to a second vault, where the same names are written.
  for (const fs::path& other : others) EXPECT_EQ(testing::readFile(other), "# Pas une note\n");
  EXPECT_EQ(reply(a, folderSync()),
            R"({"message":"Synchronisation terminée. 5 souvenir(s) envoyé(s), 0 reçu(s).","warning":false})");
  const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  reply(b, folderSync(R"(,"remoteID":")" + remoteID + "\""));
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::is_regular_file(shared / c.relative)) << c.label;
    ASSERT_TRUE(fs::is_regular_file(b / c.relative)) << c.label;
    EXPECT_NE(testing::readFile(b / c.relative).find("Texte de " + c.label), std::string::npos) << c.label;
  }
  const json::Value received = vaultRequest(b, R"({"action":"refresh"})");
  EXPECT_FALSE(received.contains("message")) << received.dump();
  EXPECT_EQ(received["items"].size(), std::size(cases) + 1);

  // An edit on B travels back under the long name.
  const fs::path edited = b / cases[1].relative;
  std::string text = testing::readFile(edited);
  text += "\nAjout de B.\n";
  testing::writeFile(edited, text);
  vaultRequest(b, R"({"action":"refresh"})");
  reply(b, folderSync());
  reply(a, folderSync());
  EXPECT_NE(testing::readFile(a / cases[1].relative).find("Ajout de B."), std::string::npos);
}

TEST_F(LongNames, AnAttachmentOfTheLongestAcceptedNameIsExported) {
  const fs::path vault = dir_ / "Coffre";
  vaultRequest(vault, R"({"action":"list"})");
  const std::string name = nameOf(JournalAttachment::maximumFilenameBytes, ".pdf");
  const LinuxChecksum checksum;
  const JournalEntryStore store(VaultLayout(vault), checksum);
  store.create(Uuid::random(), "Entrée avec pièce jointe", std::nullopt, Date{1700000000}, std::nullopt, std::nullopt,
               std::nullopt, JournalDocument{}, JournalOrganization({}, {}), std::nullopt,
               std::vector<JournalAttachment>{{Uuid::random(), name, "%PDF-1.4 contenu"}});

  fs::create_directories(dir_ / nameOf(255, ""));
  const json::Value exported =
      vaultRequest(vault, R"({"action":"export","path":")" + (dir_ / nameOf(255, "")).string() + "\"}");
  EXPECT_EQ(exported["message"], "1 note(s), 0 mémo(s), 0 élément(s) en échec.");
  size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / nameOf(255, ""))) {
    if (entry.path().filename() != name) continue;
    ++found;
    EXPECT_EQ(testing::readFile(entry.path()), "%PDF-1.4 contenu");
  }
  EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace quorvane
