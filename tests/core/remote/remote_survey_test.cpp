/*
 * Checks how a survey of a remote tree chooses between one differential report and a
 * folder-by-folder sweep, and what each leaves in the snapshot. The tests script a fake DAV
 * client, run a survey against it, then compare entries, deleted paths, flags and request counts.
 * An answered report ends the survey after one request with an incomplete snapshot. Some refusals
 * lead on to the sweep, which gives a complete one, while other statuses are thrown as SyncError.
 */
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/remote/remote_survey.h"
#include "fake_dav_client.h"

namespace quorvane {
namespace {

using testing::FakeDAVClient;

WebDAVRequests requests() {
  const NextcloudEndpoints endpoints(*Url::parse("https://cloud.example"), "jean");
  return WebDAVRequests(endpoints, NextcloudCredentials{endpoints, "pw"}, "UA");
}

// Every path is built as root + "/...", so an empty root gives "/memos", and only the root folder
// itself needs the "/" spelling. memos2 and entries are there to be passed over: each holds a file
// that shows up in a snapshot only if the sweep wrongly entered its folder.
void vault(FakeDAVClient& client, const std::string& root) {
  client.folder(root.empty() ? "/" : root, "root");
  client.folder(root + "/memos", "m");
  client.folder(root + "/memos/2024", "y");
  client.folder(root + "/memos/2024/05", "mo");
  client.file(root + "/memos/2024/05/01HX.json");
  client.folder(root + "/capsules", "c");
  client.folder(root + "/memos2", "m2");
  client.file(root + "/memos2/hidden.json");
  client.folder(root + "/entries", "e");
  client.file(root + "/entries/x.json");
}

TEST(RemoteSurvey, RootsAreNormalised) {
  // The root of the account becomes the empty string, not "/", so that appending "/memos" never
  // yields a double slash.
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"/", ""}, {"Q", "/Q"}, {"/Q///", "/Q"}, {"/a/b/", "/a/b"}};
  for (const auto& [root, expected] : cases) EXPECT_EQ(RemoteSurvey::normalizeRoot(root), expected) << root;
}

TEST(RemoteSurvey, AnsweredReportGivesTheChangesInOneRequest) {
  FakeDAVClient client;
  // a.json is answered twice and the later response wins, leaving one entry with ETag 2. The 404
  // response for b.json marks a deletion, not an error. The answer carries no new sync token,
  // hence the nullopt expected below. Entries are keyed by the path below the DAV prefix of the
  // hrefs.
  client.answer("/Q", 207, R"(<d:multistatus xmlns:d="DAV:">
 <d:response><d:href>/remote.php/dav/files/jean/Q/memos/a.json</d:href><d:propstat><d:prop><d:getetag>"1"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/jean/Q/memos/a.json</d:href><d:propstat><d:prop><d:getetag>"2"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/jean/Q/memos/b.json</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
</d:multistatus>)");
  const RemoteSurvey survey(client, requests(), FakeDAVClient::kDAVRoot, "/Q/");
  const RemoteSurvey::Result result = survey.survey("tok", false);
  EXPECT_EQ(result.requestCount, 1);
  EXPECT_FALSE(result.differentialRefused);
  EXPECT_FALSE(result.snapshot.isComplete);
  EXPECT_EQ(result.snapshot.syncToken, std::nullopt);
  ASSERT_EQ(result.snapshot.entries.size(), 1u);
  EXPECT_EQ(result.snapshot.entries.at("/Q/memos/a.json").etag, "2");
  EXPECT_EQ(result.snapshot.deletedPaths, (std::set<std::string>{"/Q/memos/b.json"}));
  const HTTPRequest report = client.requests().at(0);
  EXPECT_EQ(report.method, HTTPRequest::Method::report);
  EXPECT_NE(report.body.bytes().find("<d:sync-token>tok</d:sync-token>"), std::string::npos);
}

TEST(RemoteSurvey, RefusedOrUnusableReportsFallBackToTheFullSweep) {
  struct Case {
    int status;
    bool refused;
  };
  // A 404 also leads to the sweep, but is not recorded as the server refusing differential
  // reports.
  for (const Case c : {Case{405, true}, Case{403, true}, Case{400, true}, Case{501, true}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    FakeDAVClient client;
    vault(client, "/Q");
    // The fake answers a folder the same way for every method: the report's status is
    // scripted by a wrapper.
    struct ReportStatus : HTTPClient {
      FakeDAVClient& inner;
      int status;
      ReportStatus(FakeDAVClient& i, int s) : inner(i), status(s) {}
      HTTPResponse send(const HTTPRequest& r) override {
        if (r.method == HTTPRequest::Method::report) return HTTPResponse(status, {}, "");
        return inner.send(r);
      }
      HTTPResponse download(const HTTPRequest& r, const std::filesystem::path& p) override { return inner.download(r, p); }
    } wrapped(client, c.status);
    const RemoteSurvey wrappedSurvey(wrapped, requests(), FakeDAVClient::kDAVRoot, "/Q");
    // A missing token does not skip the report: it is still sent, and counts as the first of the
    // six requests.
    const RemoteSurvey::Result result = wrappedSurvey.survey(std::nullopt, false);
    EXPECT_EQ(result.differentialRefused, c.refused);
    EXPECT_TRUE(result.snapshot.isComplete);
    EXPECT_EQ(result.requestCount, 1 + 5) << "the report, then /Q, memos, 2024, 05 and capsules";
  }
}

TEST(RemoteSurvey, KnownRefusalSkipsTheReportAndOnlyMemoFoldersAreEntered) {
  FakeDAVClient client;
  vault(client, "");
  const RemoteSurvey survey(client, requests(), FakeDAVClient::kDAVRoot, "");
  // With the refusal already known, the token goes unused and no report is sent.
  // differentialRefused therefore stays false: it tells of a refusal met during this call, not of
  // one known beforehand.
  const RemoteSurvey::Result result = survey.survey("tok", true);
  EXPECT_FALSE(result.differentialRefused);
  EXPECT_EQ(result.requestCount, 5);
  std::vector<std::string> listed = client.listedPaths();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"/", "/capsules", "/memos", "/memos/2024", "/memos/2024/05"}));
  EXPECT_TRUE(result.snapshot.entries.count("/memos/2024/05/01HX.json"));
  EXPECT_TRUE(result.snapshot.entries.count("/memos2")) << "listed as an entry of the root";
  EXPECT_FALSE(result.snapshot.entries.count("/memos2/hidden.json"));
  EXPECT_FALSE(result.snapshot.entries.count("/entries/x.json"));
  EXPECT_TRUE(result.snapshot.entries.count("/"));
  for (const HTTPRequest& request : client.requests()) EXPECT_NE(request.method, HTTPRequest::Method::report);
}

TEST(RemoteSurvey, ReportFailures) {
  // These statuses must not fall back to the sweep; the survey throws instead. 401 and 507 have
  // errors of their own, the others keep their number and name the step that failed.
  const std::pair<int, SyncError> cases[] = {
      {401, SyncError::credentialsRevoked()},
      {507, SyncError::quotaExceeded()},
      {500, SyncError::unexpectedStatus(500, "rapport différentiel")},
      {302, SyncError::unexpectedStatus(302, "rapport différentiel")},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    FakeDAVClient client;
    client.answer("/Q", status);
    try {
      RemoteSurvey(client, requests(), FakeDAVClient::kDAVRoot, "/Q").survey(std::nullopt, false);
      // Reached only when the survey returns normally; without it, a missing exception would let
      // the case pass.
      ADD_FAILURE();
    } catch (const SyncError& error) {
      EXPECT_EQ(error, expected);
    }
  }
}

TEST(RemoteSurvey, AMissingRootGivesACompleteEmptySnapshot) {
  FakeDAVClient client;
  // The fake holds no folders, so the single request is the listing of the root itself. Its
  // absence is a valid result, not a failure.
  const RemoteSurvey::Result result = RemoteSurvey(client, requests(), FakeDAVClient::kDAVRoot, "/nowhere").fullSweep(false, 0);
  EXPECT_TRUE(result.snapshot.isComplete);
  EXPECT_TRUE(result.snapshot.entries.empty());
  EXPECT_EQ(result.requestCount, 1);
}

TEST(RemoteSurvey, SweepFailuresNameTheFolder) {
  FakeDAVClient client;
  vault(client, "/Q");
  // This folder is found only by listing /Q and then memos, so the error must name the folder
  // being listed when the sweep failed, not the root it started from.
  client.answer("/Q/memos/2024", 500);
  try {
    RemoteSurvey(client, requests(), FakeDAVClient::kDAVRoot, "/Q").fullSweep(false, 0);
    ADD_FAILURE();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(500, "exploration de /Q/memos/2024"));
  }
}

TEST(RemoteSurvey, DescendsOnlyIntoMemosAndCapsules) {
  FakeDAVClient client;
  const RemoteSurvey survey(client, requests(), FakeDAVClient::kDAVRoot, "/Q");
  // Paths are matched with the root included and up to a whole segment: "/memos" lacks the root,
  // and "/Q/capsulesX" merely begins like a wanted folder. "/Q" itself gives false although the
  // sweep lists it, so the starting folder does not depend on this test.
  for (const char* yes : {"/Q/memos", "/Q/memos/2024", "/Q/capsules", "/Q/capsules/x"}) EXPECT_TRUE(survey.shouldDescend(yes)) << yes;
  for (const char* no : {"/Q", "/Q/memos2", "/Q/entries", "/memos", "/Q/.trash", "/Q/capsulesX"})
    EXPECT_FALSE(survey.shouldDescend(no)) << no;
}

}  // namespace
}  // namespace quorvane
