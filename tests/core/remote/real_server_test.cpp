// The remote layer against real servers on 127.0.0.1 over HTTPS, through the curl client:
// Apache with mod_dav for listings, surveys and the listing cache, and a scripted login-flow
// server for pairing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "bridge/curl_http_client.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/nextcloud_login_flow.h"
#include "core/remote/remote_survey.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/webdav_requests.h"
#include "support/loopback_servers.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The DAV root ends with this login, so the two must change together. The parser removes that
// root, which is why the tests compare paths such as "/capture/memos".
const std::string kLogin = "jean";
const std::string kDAVRoot = "/remote.php/dav/files/jean";

// One Apache instance serves the whole suite, because starting it for each test would be repeated
// work on the same setup. Files left by one test are therefore still there for the next, and each
// test builds its tree under its own top folder: /capture, /Q or /wide.
class RealWebDAV : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving the pointers null is the signal SetUp uses to skip the tests.
    if (!apacheAvailable()) return;
    folder_ = new TempDir();
    // The certificates live in the temporary folder and the server is given them, so the three
    // objects are created in this order and deleted in reverse.
    certificates_ = new TestCertificates(TestCertificates::make(folder_->path()));
    apache_ = new ApacheWebDAV(folder_->path() / "apache", *certificates_, kLogin);
  }
  static void TearDownTestSuite() {
    delete apache_;
    delete certificates_;
    delete folder_;
    apache_ = nullptr;
  }

  void SetUp() override {
    // A missing Apache skips the test, whereas an installed one that did not come up fails it and
    // prints its log. Skipping in SetUp also keeps the test body from running with a null server.
    if (!apache_) GTEST_SKIP() << "apache2 with mod_dav and mod_ssl is not installed";
    ASSERT_TRUE(apache_->ready()) << apache_->errorLog();
    // Fixture members are constructed before SetUp, so client_ already exists when this variable
    // is set; the client must not read it before its first request.
    caBundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", certificates_->authority.c_str());
  }

  // Built anew on each call from the running server's address, so it needs the non-null apache_
  // that SetUp has checked.
  WebDAVRequests requests() const {
    const NextcloudEndpoints endpoints(*Url::parse(apache_->base()), kLogin);
    return WebDAVRequests(endpoints, NextcloudCredentials{endpoints, "app-password"}, "Quorvane Linux/1.2.0");
  }

  void mkcol(const std::string& path) {
    const HTTPResponse response = client_.send(requests().makeCollection(path));
    // 201 means created and 405 is WebDAV's answer for a collection that already exists, so a
    // folder may be requested twice. A failed ASSERT leaves this helper, not the calling test,
    // which carries on with the failure recorded.
    ASSERT_TRUE(response.status == 201 || response.status == 405) << path << " " << response.status;
  }
  void put(const std::string& path, const std::string& data) {
    const HTTPResponse response = client_.send(requests().putData(path, data, std::nullopt, false));
    // 201 is a new file and 204 an overwritten one. The parent folder must exist first, since
    // WebDAV does not create it for a PUT.
    ASSERT_TRUE(response.status == 201 || response.status == 204) << path << " " << response.status;
  }

  // A vault of several levels under a root of its own.
  void vault(const std::string& root) {
    // MKCOL makes a single level, so the chain has to run from the top folder down to 05.
    for (const std::string& folder : WebDAVRequests::collectionChain(root + "/memos/2024/05")) mkcol(folder);
    mkcol(root + "/memos/2024/06");
    mkcol(root + "/capsules");
    mkcol(root + "/capsules/c1");
    // This name begins like memos but is a different folder; it catches a survey that compares
    // path prefixes without the separating slash. The files in memos2 and entries must stay out of
    // the snapshot.
    mkcol(root + "/memos2");
    mkcol(root + "/entries");
    // These 7 bytes are the length the parsing test expects.
    put(root + "/memos/2024/05/01HX.json", "{\"a\":1}");
    // The space and the accent force percent-encoding in the request and in Apache's listing.
    put(root + "/memos/2024/05/Notes vocales é.json", "{}");
    put(root + "/memos/2024/06/01HY.json", "{\"b\":22}");
    put(root + "/capsules/c1/x.json", "[]");
    put(root + "/memos2/hidden.json", "{}");
    put(root + "/entries/e.json", "{}");
  }

  // Static, because the suite-level functions run without a fixture object; plain pointers let the
  // server stop in TearDownTestSuite instead of at program exit.
  static TempDir* folder_;
  static TestCertificates* certificates_;
  static ApacheWebDAV* apache_;
  std::unique_ptr<ScopedEnv> caBundle_;
  CurlHTTPClient client_;
};

TempDir* RealWebDAV::folder_ = nullptr;
TestCertificates* RealWebDAV::certificates_ = nullptr;
ApacheWebDAV* RealWebDAV::apache_ = nullptr;

TEST_F(RealWebDAV, ParsesWhatApacheAnswersToOurPropfind) {
  vault("/capture");
  const HTTPResponse response = client_.send(requests().propfind("/capture/memos/2024/05", WebDAVRequests::Depth::one));
  ASSERT_EQ(response.status, 207) << response.body;
  const WebDAVMultistatus listing = WebDAVMultistatusParser::parse(response.body, kDAVRoot);
  // A depth of one returns the folder itself and its direct children: 05 plus two files.
  ASSERT_EQ(listing.entries.size(), 3u) << response.body;

  std::map<std::string, WebDAVEntry> byPath;
  // Indexed by path so the checks do not depend on the order in which the server lists the
  // entries.
  for (const WebDAVEntry& entry : listing.entries) byPath[entry.path] = entry;
  const WebDAVEntry& self = byPath.at("/capture/memos/2024/05");
  EXPECT_TRUE(self.isCollection);
  const WebDAVEntry& file = byPath.at("/capture/memos/2024/05/01HX.json");
  EXPECT_FALSE(file.isCollection);
  EXPECT_EQ(file.contentLength, 7);
  ASSERT_TRUE(file.etag);
  EXPECT_EQ(file.etag->find('"'), std::string::npos) << "ETags come out in normal form";
  EXPECT_TRUE(file.lastModified);
  EXPECT_EQ(file.fileID, std::nullopt) << "Apache answers oc:fileid in a 404 propstat";
  EXPECT_TRUE(file.checksums.empty());
  // The encoded name comes back decoded.
  EXPECT_TRUE(byPath.count("/capture/memos/2024/05/Notes vocales é.json")) << response.body;
}

TEST_F(RealWebDAV, TheSurveyFallsBackToAFullSweepAndReusesTheCache) {
  vault("/Q");
  auto cache = std::make_shared<RemoteListingCache>(folder_->path() / "state/listing-cache.json",
                                                    requests().endpoints().fileURL("/Q").string());
  // Each run starts its cache with begin before any survey uses it, and save is what carries the
  // listings over to the next cache opened on the same file.
  cache->begin(Date::now());
  const RemoteSurvey survey(client_, requests(), kDAVRoot, "/Q", cache);
  const RemoteSurvey::Result first = survey.survey(std::nullopt, false);
  EXPECT_TRUE(first.snapshot.isComplete);
  // mod_dav does not know the sync-collection report; whichever refusal it uses, the sweep
  // lists the root, memos, 2024, 05, 06, capsules and c1.
  EXPECT_EQ(first.requestCount, 1 + 7);
  // The folders memos2 and entries appear because the root's listing names them, although the
  // sweep does not list them; the next two checks confirm that their files are absent.
  for (const char* path : {"/Q", "/Q/memos", "/Q/memos/2024/05/01HX.json", "/Q/memos/2024/06/01HY.json",
                           "/Q/capsules/c1/x.json", "/Q/memos2", "/Q/entries"})
    EXPECT_TRUE(first.snapshot.entries.count(path)) << path;
  EXPECT_FALSE(first.snapshot.entries.count("/Q/memos2/hidden.json"));
  EXPECT_FALSE(first.snapshot.entries.count("/Q/entries/e.json"));
  cache->save();

  // A new run over an unchanged tree: only the root is listed again.
  auto next = std::make_shared<RemoteListingCache>(folder_->path() / "state/listing-cache.json",
                                                   requests().endpoints().fileURL("/Q").string());
  next->begin(Date::now());
  const RemoteSurvey again(client_, requests(), kDAVRoot, "/Q", next);
  // Calling the sweep directly skips the report attempt, so the root's listing is the one request
  // left.
  const RemoteSurvey::Result second = again.fullSweep(false, 0);
  EXPECT_EQ(second.requestCount, 1);
  // Equality shows that folders not listed again were filled in from the cache, not left out.
  EXPECT_EQ(second.snapshot, first.snapshot);

  // A new file changes its folder's ETag as the root's listing shows it, but not the root's:
  // Apache's folder ETags change only with the folder's own entries (Nextcloud's also change
  // with anything below them). The root's listing, one ETag over two different contents, shows
  // it before the walk goes down: the server's folder ETags are no longer trusted, and every
  // folder is listed again (the root, memos, 2024, 05, 06, capsules and c1).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  put("/Q/capsules/new.json", "{}");
  // The same survey and cache object are used again, so the listings compared here are those of
  // the previous sweep.
  const RemoteSurvey::Result third = again.fullSweep(false, 0);
  EXPECT_TRUE(third.snapshot.entries.count("/Q/capsules/new.json"));
  EXPECT_TRUE(next->folderETagsUntrusted());
  EXPECT_EQ(third.requestCount, 7);
  // Files in folders that did not change must survive the loss of trust as well.
  EXPECT_TRUE(third.snapshot.entries.count("/Q/capsules/c1/x.json"));

  // Deeper down nothing shows it, yet the next run lists every folder again.
  next->save();
  auto later = std::make_shared<RemoteListingCache>(folder_->path() / "state/listing-cache.json",
                                                    requests().endpoints().fileURL("/Q").string());
  later->begin(Date::now());
  // Waiting just over a second gives the new file a later modification time even at whole-second
  // resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Adding a file to c1 leaves the ETag of capsules unchanged, so a walk relying on ETags would
  // stop at the root after one request and miss y.json. The distrust saved by the previous run is
  // what makes this one list all seven folders.
  put("/Q/capsules/c1/y.json", "{}");
  const RemoteSurvey::Result fourth = RemoteSurvey(client_, requests(), kDAVRoot, "/Q", later).fullSweep(false, 0);
  EXPECT_TRUE(fourth.snapshot.entries.count("/Q/capsules/c1/y.json"));
  EXPECT_EQ(fourth.requestCount, 7);
}

TEST_F(RealWebDAV, TheExplorerWalksAWideDeepTreeWithinItsLimits) {
  mkcol("/wide");
  // Fifteen branches of three folders plus /wide itself make 46 folders.
  for (int i = 0; i < 15; ++i) {
    mkcol("/wide/" + std::to_string(i));
    mkcol("/wide/" + std::to_string(i) + "/a");
    mkcol("/wide/" + std::to_string(i) + "/a/b");
  }
  std::vector<std::string> visited;
  // The walk's callback appends to a plain vector without a lock, so it relies on the explorer not
  // overlapping its calls.
  const CollectionExplorer explorer(client_, requests(), kDAVRoot, nullptr, 6);
  auto visit = [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
    visited.push_back(path);
    std::vector<std::string> children;
    if (listing)
      for (const WebDAVEntry& entry : *listing)
        if (entry.isCollection && entry.path != path) children.push_back(entry.path);
    return children;
  };
  // The 46 folders plus /absent give 47: a missing folder still costs a request and is still
  // passed to the callback, which returns no children when there is no listing. No value in second
  // place means no limit on requests.
  EXPECT_EQ(explorer.explore({"/wide", "/absent"}, std::nullopt, [](const std::string& p) { return p; }, visit), 47);
  EXPECT_EQ(visited.size(), 47u);
  // Sorting brings equal paths together, so the adjacent search finds any folder visited twice,
  // whatever the order of the walk.
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(std::adjacent_find(visited.begin(), visited.end()), visited.end());
  visited.clear();
  // With 46 folders to list, a limit of 10 must end in an exception, not in a partial result that
  // looks complete.
  EXPECT_THROW(explorer.explore({"/wide"}, 10, [](const std::string& p) { return p; }, visit), JournalEntryError);
}

// A login-flow server in python3: start, then 404 until the second poll, then the account; a
// token named "old" has expired.
const char* const kLoginFlowServer = R"PY(
import json, ssl, sys
from http.server import HTTPServer, BaseHTTPRequestHandler
port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
base = "https://127.0.0.1:%d" % port
polls = {"count": 0}
class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = self.rfile.read(length).decode()
        if self.path == "/nc/index.php/login/v2":
            if self.headers.get("Authorization"): return self.reply(400, {})
            return self.reply(200, {"poll": {"token": "t+/=ok", "endpoint": base + "/nc/login/v2/poll"},
                                    "login": base + "/nc/login/v2/flow/abc"})
        if self.path == "/nc/login/v2/poll":
            if form == "token=old": return self.reply(410, {})
            if form != "token=t%2B%2F%3Dok": return self.reply(400, {"form": form})
            polls["count"] += 1
            if polls["count"] < 2: return self.reply(404, {})
            return self.reply(200, {"server": base + "/nc", "loginName": "jean dupont", "appPassword": "app-pw"})
        self.reply(404, {})
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = HTTPServer(("127.0.0.1", port), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";

// The script counts valid polls, so the order of the calls below matters: the first answers
// pending and the second grants the account. An extra poll before them would shift both results.
TEST(RealLoginFlow, StartPendingGrantedAndExpiredAgainstAScriptedServer) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir folder;
  const TestCertificates certificates = TestCertificates::make(folder.path());
  writeFile(folder / "flow.py", kLoginFlowServer);
  // The same port goes to the script, which builds its login and poll addresses from it, and to
  // the server wrapper.
  const int port = ephemeralPort();
  LoopbackServer server({"/usr/bin/python3", (folder / "flow.py").string(), std::to_string(port),
                         certificates.certificate.string(), certificates.key.string()},
                        port);
  ASSERT_TRUE(server.ready());
  // Set before the first request so the client accepts the certificate made for this test.
  ScopedEnv bundle("CURL_CA_BUNDLE", certificates.authority.c_str());
  CurlHTTPClient client;
  const NextcloudLoginFlow flow("Quorvane Linux/1.2.0");
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  // The script answers only the exact path /nc/index.php/login/v2, so the trailing slashes must be
  // removed first. It also replies 400 if an Authorization header is sent, which checks that
  // pairing starts without credentials.
  const auto start = flow.parseStart(client.send(flow.startRequest(*Url::parse(base + "/nc//"))));
  EXPECT_EQ(start.loginURL.string(), base + "/nc/login/v2/flow/abc");
  EXPECT_EQ(start.pollToken, "t+/=ok");
  // The token's +, / and = must be sent as %2B, %2F and %3D; any other form gets a 400 instead of
  // the 404 that means pending.
  EXPECT_EQ(flow.parsePoll(client.send(flow.pollRequest(start))), NextcloudLoginFlow::PollOutcome::pending());
  const auto granted = flow.parsePoll(client.send(flow.pollRequest(start)));
  // An ASSERT, because the credentials are dereferenced just below.
  ASSERT_EQ(granted.kind, NextcloudLoginFlow::PollOutcome::Kind::granted);
  EXPECT_EQ(granted.credentials->loginName, "jean dupont");
  const NextcloudCredentials credentials = NextcloudCredentials::from(*granted.credentials);
  // The space in the login name becomes %20 in the path, and the account's address comes from the
  // server's answer.
  EXPECT_EQ(credentials.endpoints.filesRoot().string(), base + "/nc/remote.php/dav/files/jean%20dupont");

  NextcloudLoginFlow::Start old = start;
  // Only the token differs from the working start. The script answers it with 410 before touching
  // its poll counter.
  old.pollToken = "old";
  EXPECT_EQ(flow.parsePoll(client.send(flow.pollRequest(old))), NextcloudLoginFlow::PollOutcome::expired());
  try {
    // The same 404 that means "not yet" while polling is an error when starting, since no login
    // flow exists at that address.
    flow.parseStart(client.send(flow.startRequest(*Url::parse(base + "/elsewhere"))));
    ADD_FAILURE();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(404, "démarrage de l'appairage"));
  }
}

}  // namespace
}  // namespace quorvane
