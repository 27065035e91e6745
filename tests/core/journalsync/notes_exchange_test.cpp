// The notes exchange against a scripted server: conditional uploads and their read-back, and
// notes a device cannot take in.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane
