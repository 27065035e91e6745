/*
 * Exports small journals to disk and compares the resulting directory tree and file contents with
 * exact expected text. Entries are written through a real store in one temporary directory and
 * exported into a second one, with link finding and link rewriting handed over as functions that a
 * test can leave out. Entries must be created before the export runs, because the store is loaded
 * at that moment. Conflicts are made by updating the same earlier file twice.
 */
#include "core/openjournal/journal_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/linux_checksum.h"
#include "core/common/url.h"
#include "core/journal/journal_fixtures.h"
#include "markdown/markdown.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using quorvane::testing::readFile;
using quorvane::testing::TempDir;

const MemoID kMemo = *MemoID::fromRawValue("01HZZZZZZZZZZZZZZZZZZZZZZZ");

// Works on parsed Markdown, so an address in plain text does not count. Links that do not parse or
// carry a fragment are skipped, a note target is tried before a memo target, and repeated targets
// collapse in the set.
std::unordered_set<JournalLinkedContent> linksIn(std::string_view text) {
  std::unordered_set<JournalLinkedContent> out;
  for (const MarkdownPresentation::Link& link : MarkdownPresentation(text).links) {
    const std::optional<Url> url = Url::parse(link.url);
    if (!url || url->fragment()) continue;
    if (std::optional<Uuid> note = JournalNoteLink::target(*url)) {
      out.insert(JournalLinkedContent::note(*note));
    } else if (std::optional<MemoID> memo = JournalMemoLink::target(*url)) {
      out.insert(JournalLinkedContent::memo(*memo));
    }
  }
  return out;
}

std::string rewrite(std::string_view text, const std::map<std::string, std::string>& destinations) {
  return JournalMarkdown::rewritingLinks(text, destinations);
}

// Members are initialised in declaration order: vault and checksum must stay above store, whose
// initialiser uses both.
struct ExportFixture {
  TempDir vault;
  TempDir out;
  LinuxChecksum checksum;
  JournalEntryStore store{VaultLayout(vault.path()), checksum};

  // Returns the number of exported entries and pages; folders are not counted. The single memo
  // path given here is what memo links can resolve to.
  int64_t run(bool withLinks = true) {
    return JournalExport::exportJournal(store, store.load().files, out.path(), {{kMemo, "2024/05/m.m4a"}},
                                        withLinks ? JournalExport::LinksInText(linksIn) : nullptr,
                                        withLinks ? JournalExport::RewriteLinks(rewrite) : nullptr);
  }
  std::filesystem::path at(const std::string& path) const { return out.path() / path; }
};

TEST(JournalExport, EmptyJournalCreatesNothing) {
  ExportFixture f;
  EXPECT_EQ(f.run(), 0);
  EXPECT_FALSE(std::filesystem::exists(f.at("Journal")));
  EXPECT_FALSE(std::filesystem::exists(f.at("Pages")));
}

TEST(JournalExport, FoldersPagesJournalAndRelativeLinks) {
  ExportFixture f;
  const Uuid folderID = kFolderA;
  // The literal is split because a hex escape takes every hex digit after it, and the "e" would be
  // read as part of \xA9.
  const std::string folder = "Mes id\xC3\xA9" "es";
  f.store.create(folderID, folder, std::nullopt, createdAt(), {}, {}, {},
                 JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt});
  const std::string page = kOtherID.lowerString();
  const std::string journal = kEntryID.lowerString();
  f.store.create(kOtherID, "[j](quorvane://note/" + journal + ") [moi](quorvane://note/" + page + ")", std::nullopt,
                 createdAt(), {}, {}, {}, JournalDocument{JournalDocument::Kind::page, {folderID}, std::nullopt});
  f.store.create(kEntryID,
                 "[p](quorvane://note/" + page + ") [m](quorvane://memo/" + kMemo.rawValue() + ") [d](quorvane://note/" +
                     folderID.lowerString() + ")",
                 std::nullopt, createdAt(), {}, {}, {}, std::nullopt, std::nullopt, std::nullopt,
                 std::vector<JournalAttachment>{{kFolderB, "a [b].pdf", "PDF"}});
  EXPECT_EQ(f.run(), 2);

  const std::string directory = "Pages/Mes id\xC3\xA9" "es-aaaaaaaa";
  // The page lies two directories deep, hence "../../". Its link to itself stays as written. Text
  // with a rewritten link gains a final line break, which untouched text does not.
  EXPECT_EQ(readFile(f.at(directory + "/" + page + ".md")),
            "[j](../../Journal/" + journal + ".md) [moi](quorvane://note/" + page + ")\n");
  // Destinations are percent-encoded, é as %C3%A9 and brackets as %5B and %5D, while the label
  // escapes brackets with backslashes. The folder link stays, and the file on disk keeps its raw
  // name.
  EXPECT_EQ(readFile(f.at("Journal/" + journal + ".md")),
            "[p](../Pages/Mes%20id%C3%A9es-aaaaaaaa/" + page + ".md) [m](../2024/05/m.m4a) [d](quorvane://note/" +
                folderID.lowerString() + ")\n\n\n[a \\[b\\].pdf](" + journal + "-files/" + kFolderB.lowerString() +
                "/a%20%5Bb%5D.pdf)");
  EXPECT_EQ(readFile(f.at("Journal/" + journal + "-files/" + kFolderB.lowerString() + "/a [b].pdf")), "PDF");
  EXPECT_TRUE(std::filesystem::exists(f.at("Journal/" + journal + ".txt")));
  EXPECT_TRUE(std::filesystem::exists(f.at("Journal/" + journal + ".json")));
}

// Both updates start from the same file, so neither replaces the other and both are exported, the
// digest keeping their names apart. With the other entry that makes 3.
TEST(JournalExport, TwoHeadsGetDigestNamesAndMatchingPhotoReferences) {
  ExportFixture f;
  const std::string id = kEntryID.lowerString();
  const JournalEntryFile first = f.store.create(kEntryID, "x", std::nullopt, createdAt());
  // The text names its photos by plain identifier, so once the files carry a digest these
  // references must change too, the definition included.
  const std::string text = "![a](" + id + ".jpg) ![b](./" + id + "-2.jpg)\n\n[r]: ./" + id + ".jpg";
  const JournalEntryFile a = f.store.update(first, text, jpeg(10), updatedAt(), {}, {}, {},
                                            std::vector<std::string>{jpeg(12)});
  const JournalEntryFile b = f.store.update(first, "autre", std::nullopt, updatedAt());
  f.store.create(kOtherID, "[e](quorvane://note/" + id + ")", std::nullopt, createdAt());
  EXPECT_EQ(f.run(), 3);

  const std::string baseA = id + "." + a.digest();
  EXPECT_EQ(readFile(f.at("Journal/" + baseA + ".md")),
            "![a](" + baseA + ".jpg) ![b](./" + baseA + "-2.jpg)\n\n[r]: ./" + baseA + ".jpg");
  EXPECT_EQ(readFile(f.at("Journal/" + baseA + ".jpg")), jpeg(10));
  EXPECT_EQ(readFile(f.at("Journal/" + baseA + "-2.jpg")), jpeg(12));
  EXPECT_EQ(readFile(f.at("Journal/" + id + "." + b.digest() + ".txt")), "autre");
  // A conflicted entry is no link target.
  EXPECT_EQ(readFile(f.at("Journal/" + kOtherID.lowerString() + ".md")), "[e](quorvane://note/" + id + ")");
}

TEST(JournalExport, WithoutLinkFunctionsTextStaysButAttachmentsAreListed) {
  ExportFixture f;
  f.store.create(kOtherID, "y", std::nullopt, createdAt());
  f.store.create(kEntryID, "[o](quorvane://note/" + kOtherID.lowerString() + ")", std::nullopt, createdAt(), {}, {},
                 {}, std::nullopt, std::nullopt, std::nullopt, std::vector<JournalAttachment>{{kFolderB, "n.txt", "t"}});
  // The target is exported as well, so the link stays only because no functions were passed.
  EXPECT_EQ(f.run(false), 2);
  EXPECT_EQ(readFile(f.at("Journal/" + kEntryID.lowerString() + ".md")),
            "[o](quorvane://note/" + kOtherID.lowerString() + ")\n\n[n.txt](" + kEntryID.lowerString() + "-files/" +
                kFolderB.lowerString() + "/n.txt)");
}

TEST(JournalExport, FolderDirectoryNames) {
  const Uuid id = kFolderA;
  std::string emoji;
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::string name;
  };
  // Separators and line breaks become underscores, a name with only spaces and dots falls back to
  // "Folder", and 90 letters are cut to 80.
  const Case cases[] = {
      {"a:b/c", "a_b_c-aaaaaaaa"},
      {"", "Folder-aaaaaaaa"},
      {" . .", "Folder-aaaaaaaa"},
      {std::string(90, 'x'), std::string(80, 'x') + "-aaaaaaaa"},
      {"ligne\nsuivante", "ligne_suivante-aaaaaaaa"},
      // 80 four-byte characters would make 329 bytes: the name stops below the file-system limit.
      {emoji, emoji.substr(0, 244) + "-aaaaaaaa"},
  };
  for (const Case& c : cases) {
    const std::string name = JournalExport::folderDirectoryName(c.text, id);
    EXPECT_EQ(name, c.name) << c.text;
    // The emoji name keeps 61 characters: 61 × 4 + 9 = 253 bytes, whereas 62 would give 257.
    EXPECT_LE(name.size(), 255u);
  }
}

// 50 characters and 200 + 9 = 209 bytes stay under both limits, so the title appears whole in the
// path.
TEST(JournalExport, LongFolderTitleExportsWithoutFailing) {
  ExportFixture f;
  std::string title;
  for (int i = 0; i < 50; ++i) title += "\xF0\x9F\x98\x80";  // 200 bytes, the longest folder text
  f.store.create(kFolderA, title, std::nullopt, createdAt(), {}, {}, {},
                 JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt});
  f.store.create(kOtherID, "p", std::nullopt, createdAt(), {}, {}, {},
                 JournalDocument{JournalDocument::Kind::page, {kFolderA}, std::nullopt});
  EXPECT_EQ(f.run(), 1);
  EXPECT_TRUE(std::filesystem::exists(f.at("Pages/" + title + "-aaaaaaaa/" + kOtherID.lowerString() + ".md")));
}

}  // namespace
}  // namespace quorvane
