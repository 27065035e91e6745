// The notes exchange against a scripted server: conditional uploads and their read-back, notes
// a device cannot take in, and the memo links of notes edited on the server.
#include <gtest/gtest.h>

#include <fstream>

#include "core/journal/journal_links.h"
#include "core/openjournal/open_journal_document.h"
#include "core/http/sync_error.h"
#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class NotesExchange : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path shared = dir / "Shared";
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{(fs::create_directories(dir / "Shared"), shared), checksum, access};
  JournalDevice device{dir.path(), "laptop", gateway};
};

TEST_F(NotesExchange, AnUploadIsConditionalAndRecordedOnlyOnceReadBack) {
  device.store().create(Uuid::random(), "Carnet", std::nullopt, dateFromUTC(2026, 3, 1, 8, 0, 0));
  // Another device stored the note first: nothing recorded, nothing reported.
  device.client().script([](const std::string& method, const std::string& path, const HTTPRequest& request)
                             -> std::optional<HTTPResponse> {
    if (method == "PUT" && path.starts_with("/Shared/Journal/")) {
      EXPECT_EQ(request.headers.at("If-None-Match"), "*");
      EXPECT_EQ(request.headers.at("Content-Type"), "text/markdown; charset=utf-8");
      return HTTPResponse(412, {}, "");
    }
    return std::nullopt;
  });
  SyncOutcome outcome = device.sync();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  EXPECT_EQ(countOf(device.client().log, "PUT /Shared/Journal/"), 1u);
  EXPECT_TRUE(device.state().openJournalNotes.empty());

  // Sent, but read back with other bytes: reported with the read-back status, not recorded.
  device.client().script([](const std::string& method, const std::string& path, const HTTPRequest&)
                             -> std::optional<HTTPResponse> {
    if (method == "GET" && path.starts_with("/Shared/Journal/")) return HTTPResponse(200, {}, "autre chose");
    return std::nullopt;
  });
  outcome = device.sync();
  EXPECT_EQ(outcome.anomalies, std::vector{SyncAnomaly::actionFailed("envoi Markdown non vérifié", 200)});
  EXPECT_TRUE(device.state().openJournalNotes.empty());

  // The copy on the server is this device's note: read, recognised and recorded, not sent again.
  device.client().script({});
  outcome = device.sync();
  EXPECT_TRUE(outcome.isClean()) << describe(outcome);
  EXPECT_EQ(countOf(device.client().log, "PUT"), 0u);
  ASSERT_EQ(device.state().openJournalNotes.size(), 1u);
  EXPECT_TRUE(device.state().openJournalNotes.begin()->second.etag.has_value());

  // A refused upload status ends the run.
  fs::remove_all(shared / "Journal");
  device.client().script([](const std::string& method, const std::string&, const HTTPRequest&)
                             -> std::optional<HTTPResponse> {
    if (method == "PUT") return HTTPResponse(507, {}, "");
    return std::nullopt;
  });
  EXPECT_THROW(device.sync(), SyncError);
}

TEST_F(NotesExchange, ANoteTooLargeIsLeftAloneWithAnAnomalyWhetherTheListingGaveItsSizeOrNot) {
  device.store().create(Uuid::random(), "Carnet", std::nullopt, dateFromUTC(2026, 3, 1, 8, 0, 0));
  ASSERT_TRUE(device.sync().isClean());
  const int64_t tooLarge = static_cast<int64_t>(OpenJournalDocument::maximumNoteBytes) + 1;
  const struct {
    const char* name;
    std::optional<int64_t> listedSize;
    size_t downloads;  // of the note: none when the listing already tells its size
  } cases[] = {
      {"size unlisted", std::nullopt, 1},
      {"size listed", tooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.client().log.clear();
    device.client().script([&](const std::string& method, const std::string& path, const HTTPRequest&)
                               -> std::optional<HTTPResponse> {
      if (method == "PROPFIND" && path == "/Shared/Notes")
        return multistatus({{"/Shared/Notes/", true, "n", {}}, {"/Shared/Notes/gros.md", false, "g", c.listedSize}});
      if (method == "GET" && path == "/Shared/Notes/gros.md")
        return HTTPResponse(200, {}, std::string(static_cast<size_t>(tooLarge), 'x'));
      return std::nullopt;
    });
    const SyncOutcome outcome = device.sync();
    EXPECT_EQ(outcome.anomalies,
              std::vector{SyncAnomaly::actionFailed("note Markdown distante trop volumineuse", std::nullopt)});
    EXPECT_EQ(countOf(device.client().log, "GET /Shared/Notes/gros.md"), c.downloads);
    EXPECT_FALSE(fs::exists(device.root() / "Notes" / "gros.md"));
    EXPECT_TRUE(fs::is_empty(device.device().scratch()));
  }
}

// Notes edited on the server with a link to a memo's audio: each import gets the memo's own link
// back, from memo paths worked out once per pass whatever the number of notes imported, rather
// than from every memo file read again for each note.
TEST(NotesExchangeMemoLinks, ImportedNotesTakeTheMemoPathsOfTheirPass) {
  TempDir dir;
  const fs::path shared = dir / "Shared";
  fs::create_directories(shared);
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{shared, checksum, access};
  // No memo file exists: the link can only be restored from the paths the source gives.
  const MemoID memo = *MemoID::fromRawValue("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  size_t scans = 0;
  JournalDevice device{dir.path(), "laptop", gateway, "/Shared", FolderGateway::credentials(), [&](ReadCache&) {
                         ++scans;
                         return std::map<MemoID, std::string>{{memo, "memos/2024/01/m.m4a"}};
                       }};
  std::vector<Uuid> ids;
  for (int day = 1; day <= 4; ++day) {
    ids.push_back(Uuid::random());
    device.store().create(ids.back(), "Carnet " + std::to_string(day), std::nullopt,
                          dateFromUTC(2026, 3, day, 8, 0, 0));
  }
  ASSERT_TRUE(device.sync().isClean());
  std::vector<fs::path> notes;
  for (const auto& item : fs::recursive_directory_iterator(shared / "Journal"))
    if (item.is_regular_file()) notes.push_back(item.path());
  std::sort(notes.begin(), notes.end());
  ASSERT_EQ(notes.size(), ids.size());

  const struct {
    const char* name;
    size_t first;
    size_t count;
  } rounds[] = {{"one note edited", 0, 1}, {"three notes edited", 1, 3}};
  std::optional<size_t> scansOfARun;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    for (size_t index = round.first; index < round.first + round.count; ++index)
      std::ofstream(notes[index], std::ios::app) << "\n[son](../memos/2024/01/m.m4a)\n";
    scans = 0;
    const SyncOutcome outcome = device.sync();
    EXPECT_TRUE(outcome.isClean()) << describe(outcome);
    EXPECT_GT(scans, 0u);
    if (scansOfARun) {
      EXPECT_EQ(scans, *scansOfARun);
    }
    scansOfARun = scans;
  }
  std::set<Uuid> linked;
  for (const JournalEntryFile& head : OpenJournalArchive(device.store()).heads())
    if (device.store().read(head).text.find(JournalMemoLink::destination(memo)) != std::string::npos)
      linked.insert(head.id());
  EXPECT_EQ(linked, std::set<Uuid>(ids.begin(), ids.end()));
}

}  // namespace
}  // namespace quorvane
