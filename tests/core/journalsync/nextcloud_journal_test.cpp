// The journal phase between two vaults through the Nextcloud-compatible test server, over
// HTTPS with the curl client: entries with their payloads and assets, a note edited on the
// server, and a quiet run.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "core/remote/webdav_requests.h"
#include "support/loopback_servers.h"
#include "support/nextcloud_test_server.h"
#include "journal_sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using testing_journal::jpeg;

const std::string kLogin = "jean";

class NextcloudJournal : public NextcloudServerTest {
 protected:
  void SetUp() override {
    startServer(kLogin, "mot-de-passe");
  }

  NextcloudCredentials credentials() const {
    return NextcloudCredentials{NextcloudEndpoints(*Url::parse(server_->base()), kLogin), "mot-de-passe"};
  }

  SyncOutcome clean(JournalDevice& device) {
    const SyncOutcome outcome = device.sync();
    EXPECT_TRUE(outcome.isClean()) << describe(outcome) << server_->errors();
    return outcome;
  }

  TempDir dir;
  CurlHTTPClient curl;
};

TEST_F(NextcloudJournal, EntriesPayloadsAssetsAndNotesTravelBetweenTwoVaults) {
  JournalDevice a(dir.path(), "laptop", curl, "/Vault", credentials());
  JournalDevice b(dir.path(), "desktop", curl, "/Vault", credentials());
  const Uuid id = Uuid::random();
  a.store().create(id, "Au marché", jpeg(5000), dateFromUTC(2026, 3, 1, 8, 0, 0));
  const SyncOutcome first = clean(a);
  EXPECT_EQ(first.uploadedJournalEntries, 1);
  const fs::path remote = server_->filesFolder() / "Vault";
  ASSERT_TRUE(fs::exists(remote / "entries" / ".media"));
  ASSERT_TRUE(fs::exists(remote / "Médias"));

  const SyncOutcome second = clean(b);
  EXPECT_EQ(second.downloadedJournalEntries, 1);
  std::string note;
  for (const auto& item : fs::recursive_directory_iterator(b.root() / "Journal")) note = item.path().lexically_relative(b.root());
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(readFile(b.root() / note), readFile(remote / note));
  EXPECT_EQ(readFile(b.root() / note), readFile(a.root() / note));

  // Edited on the server, through it as any other client does (a file changed behind its back
  // keeps its ETag): B takes it in and sends its own rendering back under If-Match.
  std::string bytes = readFile(remote / note);
  bytes.replace(bytes.find("Au marché"), std::string("Au marché").size(), "Au marché, des cerises");
  const WebDAVRequests requests(credentials().endpoints, credentials(), "test");
  ASSERT_TRUE(curl.send(requests.putData("/Vault/" + note, bytes, std::nullopt, false)).isSuccess());
  const SyncOutcome edited = clean(b);
  EXPECT_GE(edited.downloadedJournalEntries, 1);
  EXPECT_EQ(readFile(remote / note), readFile(b.root() / note));
  clean(a);
  EXPECT_NE(readFile(a.root() / note).find("des cerises"), std::string::npos);

  // Nothing changed: no write reaches the server, and no note listed under the ETag recorded
  // for it is read again.
  clean(a);
  server_->clearLog();
  const SyncOutcome quiet = clean(a);
  EXPECT_EQ(quiet.uploadedJournalEntries + quiet.downloadedJournalEntries, 0);
  for (const auto& request : server_->requestLog()) {
    EXPECT_TRUE(request.method == "PROPFIND" || request.method == "GET") << request.method << " " << request.path;
    EXPECT_FALSE(request.method == "GET" && request.path.ends_with(".md")) << request.path;
  }
}

}  // namespace
}  // namespace quorvane
