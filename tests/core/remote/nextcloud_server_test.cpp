// The remote layer against the Nextcloud-compatible test server on 127.0.0.1 over HTTPS,
// through the curl client: pairing, capabilities, surveys over several levels, conditional
// writes and moves, chunked uploads, server-side checksums, injected faults and the request
// log that later tests of the sync engine assert on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge/curl_http_client.h"
#include "bridge/linux_checksum.h"
#include "core/common/error.h"
#include "core/remote/nextcloud_capabilities.h"
#include "core/remote/nextcloud_login_flow.h"
#include "core/remote/remote_survey.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/webdav_requests.h"
#include "support/nextcloud_test_server.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Fault = NextcloudTestServer::Fault;

const std::string kLogin = "jean";
const std::string kPassword = "mot-de-passe";
const std::string kUserAgent = "Quorvane Linux/1.2.0";
// Path prefix of the account's files. It serves both to spell expected log lines and to strip
// hrefs when a listing is parsed; this login needs no encoding, so one spelling fits both.
const std::string kFiles = "/remote.php/dav/files/jean";

// Gives each test a fresh server, client and scratch folder, with helpers that go through the real
// request builders. Helpers returning void stop at their first failed assertion, but a fatal
// assertion inside them does not end the calling test.
class NextcloudServer : public NextcloudServerTest {
 protected:
  void SetUp() override {
    startServer(kLogin, kPassword);
  }

  // Builds a new request factory on each call, so a test can pass a wrong password for one request
  // without affecting the next.
  WebDAVRequests requests(const std::string& password = kPassword) const {
    const NextcloudEndpoints endpoints(*Url::parse(server_->base()), kLogin);
    return WebDAVRequests(endpoints, NextcloudCredentials{endpoints, password}, kUserAgent);
  }
  HTTPResponse send(const HTTPRequest& request) { return client_.send(request); }

  void mkcol(const std::string& path) { ASSERT_EQ(send(requests().makeCollection(path)).status, 201) << path; }
  // Writes without any precondition: 201 means that the file was created and 204 that it was
  // replaced, and the helper accepts both.
  void put(const std::string& path, const std::string& data) {
    const int status = send(requests().putData(path, data, std::nullopt, false)).status;
    ASSERT_TRUE(status == 201 || status == 204) << path << " " << status;
  }
  // Uses a non-fatal check because gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  std::string get(const std::string& path) {
    const HTTPResponse response = send(requests().get(path));
    EXPECT_EQ(response.status, 200) << path;
    return response.body;
  }
  // The resource's own entry, as a depth-0 listing gives it.
  WebDAVEntry entry(const std::string& path) {
    const HTTPResponse response = send(requests().propfind(path, WebDAVRequests::Depth::zero));
    EXPECT_EQ(response.status, 207) << path;
    const WebDAVMultistatus listing = WebDAVMultistatusParser::parse(response.body, kFiles);
    EXPECT_EQ(listing.entries.size(), 1u) << response.body;
    // at() throws when the listing is empty, so a missing entry ends the test instead of reading
    // past the vector.
    return listing.entries.at(0);
  }
  // A missing ETag becomes an empty string, which lets tests compare tags directly.
  std::string etag(const std::string& path) { return entry(path).etag.value_or(""); }

  // A request the builders would never make, for hostile paths.
  HTTPResponse raw(HTTPRequest::Method method, const std::string& target, HTTPHeaders extra = {}) {
    // Starts from the ordinary account headers so that the request is authenticated; extra headers
    // replace those of the same name. The target is appended as text, bypassing the builders that
    // would refuse its dot segments.
    HTTPHeaders headers = requests().credentials().headers(kUserAgent);
    for (const auto& [name, value] : extra) headers[name] = value;
    return send(HTTPRequest(method, *Url::parse(server_->base() + target), headers, HTTPRequest::Body::none()));
  }

  // Reduces each logged request to method, path and status, so that a whole exchange can be
  // compared as one list, order included.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& request : server_->requestLog())
      lines.push_back(request.method + " " + request.path + " " + std::to_string(request.status));
    return lines;
  }

  TempDir folder_;
  CurlHTTPClient client_;
};

TEST_F(NextcloudServer, LoginFlowPendingGrantedThenExpired) {
  const NextcloudLoginFlow flow(kUserAgent);
  // The added slash checks that the flow trims it: the poll endpoint below contains a single slash
  // after the server.
  const Url server = *Url::parse(server_->base() + "/");
  const NextcloudLoginFlow::Start start = flow.parseStart(send(flow.startRequest(server)));
  EXPECT_EQ(start.pollEndpoint.string(), server_->base() + "/index.php/login/v2/poll");
  // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
  // path is made by the server and cannot be known in advance.
  EXPECT_EQ(start.loginURL.string().rfind(server_->base() + "/index.php/login/v2/flow/", 0), 0u);
  // Nobody has opened the login page yet, so the first poll must be pending.
  EXPECT_EQ(flow.parsePoll(send(flow.pollRequest(start))), NextcloudLoginFlow::PollOutcome::pending());

  // The user grants access in the browser.
  EXPECT_EQ(send(HTTPRequest(HTTPRequest::Method::get, start.loginURL, {}, HTTPRequest::Body::none())).status, 200);
  const auto granted = flow.parsePoll(send(flow.pollRequest(start)));
  // Fatal, because the optional credentials are dereferenced just below.
  ASSERT_EQ(granted.kind, NextcloudLoginFlow::PollOutcome::Kind::granted);
  EXPECT_EQ(granted.credentials->server.string(), server_->base());
  EXPECT_EQ(granted.credentials->loginName, kLogin);
  // The server must hand out a separate application password, not echo the account's own.
  EXPECT_NE(granted.credentials->appPassword, kPassword);
  // The granted application password opens the files; the token is spent.
  const NextcloudCredentials credentials = NextcloudCredentials::from(*granted.credentials);
  const WebDAVRequests paired(credentials.endpoints, credentials, kUserAgent);
  EXPECT_EQ(send(paired.propfind("/", WebDAVRequests::Depth::zero)).status, 207);
  // A token works once. After the grant the server no longer knows it and answers 404, which the
  // flow reads as pending.
  EXPECT_EQ(flow.parsePoll(send(flow.pollRequest(start))), NextcloudLoginFlow::PollOutcome::pending());

  // A login attempt that outlived its lifetime is expired once, then forgotten.
  const NextcloudLoginFlow::Start late = flow.parseStart(send(flow.startRequest(server)));
  // The new lifetime applies to the attempt already started: its next poll gets 410, and the one
  // after that gets 404 because the attempt has been dropped.
  server_->setLoginFlowLifetime(0);
  EXPECT_EQ(flow.parsePoll(send(flow.pollRequest(late))), NextcloudLoginFlow::PollOutcome::expired());
  EXPECT_EQ(flow.parsePoll(send(flow.pollRequest(late))), NextcloudLoginFlow::PollOutcome::pending());

  // Taken from the reply, since the last segment of the login page changes with each attempt.
  const std::string flowPath = start.loginURL.string().substr(server_->base().size());
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "POST /index.php/login/v2 200",
                            "POST /index.php/login/v2/poll 404",
                            "GET " + flowPath + " 200",
                            "POST /index.php/login/v2/poll 200",
                            "PROPFIND " + kFiles + " 207",
                            "POST /index.php/login/v2/poll 404",
                            "POST /index.php/login/v2 200",
                            "POST /index.php/login/v2/poll 410",
                            "POST /index.php/login/v2/poll 404",
                        }));
  // The flow's own requests carry no credentials.
  for (const auto& request : server_->requestLog()) {
    // Compares two booleans, so it checks both directions: the listing must carry credentials, and
    // the start, poll and login page requests must not.
    EXPECT_EQ(request.credentials, request.method == "PROPFIND") << request.path;
    EXPECT_EQ(request.user.has_value(), request.method == "PROPFIND") << request.path;
  }
}

TEST_F(NextcloudServer, CapabilitiesAnnounceChunkingAndSha256) {
  const NextcloudEndpoints endpoints(*Url::parse(server_->base()), kLogin);
  const NextcloudCapabilities capabilities = NextcloudCapabilities::parse(
      send(NextcloudCapabilities::request(endpoints, NextcloudCredentials{endpoints, kPassword}, kUserAgent)));
  EXPECT_EQ(capabilities.majorVersion, 30);
  EXPECT_TRUE(capabilities.isSupported());
  EXPECT_TRUE(capabilities.supportsChunking);
  EXPECT_EQ(capabilities.preferredChecksumAlgorithm(), "sha256");
  const auto log = server_->requestLog();
  // Fatal, since the checks below index the first log entry.
  ASSERT_EQ(log.size(), 1u);
  // The logged path includes the query string, so format=json is checked along with the path.
  EXPECT_EQ(log[0].path, "/ocs/v2.php/cloud/capabilities?format=json");
  EXPECT_EQ(log[0].headers.at("OCS-APIRequest"), "true");
}

TEST_F(NextcloudServer, SurveysSeeADeepChangeThroughEveryFolderAbove) {
  // MKCOL creates one level at a time, so the chain must list parents before children. The second
  // loop relies on the parents made here, for example /Q/memos/2024 for 06.
  for (const std::string& folder : WebDAVRequests::collectionChain("/Q/memos/2024/05")) mkcol(folder);
  for (const char* folder : {"/Q/memos/2024/06", "/Q/capsules", "/Q/capsules/c1", "/Q/entries"}) mkcol(folder);
  put("/Q/memos/2024/05/a.json", "{\"a\":1}");
  put("/Q/memos/2024/06/b.json", "{}");
  put("/Q/capsules/c1/x.json", "[]");
  put("/Q/entries/e.json", "{}");
  // The cache is opened under the URL of the surveyed root. The second survey must pass the same
  // identity and file to find what the first one saved.
  const std::string identity = requests().endpoints().fileURL("/Q").string();
  const fs::path cacheFile = folder_ / "listing-cache.json";
  auto cache = std::make_shared<RemoteListingCache>(cacheFile, identity);
  cache->begin(Date::now());
  // Clears the setup requests, so that the counts and log lines below cover the survey alone.
  server_->clearLog();

  // The differential report is refused, so the survey walks the memo folders.
  const RemoteSurvey::Result first = RemoteSurvey(client_, requests(), kFiles, "/Q", cache).survey(std::nullopt, false);
  EXPECT_TRUE(first.differentialRefused);
  // One refused REPORT, then seven listings: /Q, memos, 2024, 05, 06, capsules and c1. The entries
  // folder appears in its parent's listing but is not opened, which is why e.json is absent below.
  EXPECT_EQ(first.requestCount, 1 + 7);
  ASSERT_FALSE(server_->requestLog().empty());
  EXPECT_EQ(logLines().front(), "REPORT " + kFiles + "/Q 403");
  const WebDAVEntry& file = first.snapshot.entries.at("/Q/memos/2024/05/a.json");
  EXPECT_EQ(file.contentLength, 7);
  EXPECT_TRUE(file.fileID && file.etag && file.lastModified);
  EXPECT_FALSE(first.snapshot.entries.count("/Q/entries/e.json"));
  // Must precede the second cache object, which can learn of the first survey only through this
  // file.
  cache->save();

  // One more digit takes the file from 7 to 8 bytes, and its new ETag must show in each folder
  // above it.
  put("/Q/memos/2024/05/a.json", "{\"a\":12}");
  // A separate object reads the cache back from disk, so the savings below also prove that it
  // survives a restart.
  auto next = std::make_shared<RemoteListingCache>(cacheFile, identity);
  next->begin(Date::now());
  server_->clearLog();
  // Calls the sweep directly, so no REPORT is sent and the log starts with a PROPFIND. The sweep
  // goes down only where a folder's ETag differs from the cached one: /Q, memos, 2024, then 05.
  const RemoteSurvey::Result second = RemoteSurvey(client_, requests(), kFiles, "/Q", next).fullSweep(false, 0);
  // Only the changed file's folders are listed again; 06, capsules and c1 come from the cache.
  EXPECT_EQ(second.requestCount, 4);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"PROPFIND " + kFiles + "/Q 207", "PROPFIND " + kFiles + "/Q/memos 207",
                                                  "PROPFIND " + kFiles + "/Q/memos/2024 207",
                                                  "PROPFIND " + kFiles + "/Q/memos/2024/05 207"}));
  EXPECT_EQ(second.snapshot.entries.at("/Q/memos/2024/05/a.json").contentLength, 8);
  EXPECT_EQ(second.snapshot.entries.at("/Q/memos/2024/05/a.json").fileID, file.fileID) << "a rewrite keeps the id";
  for (const char* path : {"/Q/memos", "/Q/memos/2024", "/Q/memos/2024/05", "/Q/memos/2024/05/a.json"})
    EXPECT_NE(second.snapshot.entries.at(path).etag, first.snapshot.entries.at(path).etag) << path;
  // Whole entries are compared, including those inside folders that were not listed again: x.json
  // must come out of the cache as it went in.
  for (const char* path : {"/Q/memos/2024/06", "/Q/capsules", "/Q/capsules/c1", "/Q/entries", "/Q/capsules/c1/x.json"})
    EXPECT_EQ(second.snapshot.entries.at(path), first.snapshot.entries.at(path)) << path;
}

TEST_F(NextcloudServer, ConditionalWritesAnswer412WhenTheirPreconditionFails) {
  mkcol("/c");
  // One row for each mix of existing or missing file, If-Match and If-None-Match. The expected
  // status also tells creation, 201, from replacement, 204.
  struct Case {
    const char* name;
    bool exists;
    enum { none, current, stale } ifMatch;
    bool ifNoneMatchAny;
    int status;
  };
  const Case cases[] = {
      {"a new file", false, Case::none, false, 201},
      {"a new file that must not exist", false, Case::none, true, 201},
      {"a replaced file", true, Case::none, false, 204},
      {"the current ETag", true, Case::current, false, 204},
      {"a stale ETag", true, Case::stale, false, 412},
      {"an ETag of a missing file", false, Case::stale, false, 412},
      {"an existing file that must not exist", true, Case::none, true, 412},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, so the outcome of one row cannot influence the next.
    const std::string path = "/c/" + std::to_string(++n) + ".json";
    std::string before;
    if (c.exists) {
      // Two writes give the case two real tags: the first, now outdated, and the one read just
      // below. A stale tag is thus one the server did issue.
      put(path, "old");
      before = etag(path);
      put(path, "older");  // `before` is stale from now on
    }
    const std::string current = c.exists ? etag(path) : "";
    std::optional<std::string> ifMatch;
    if (c.ifMatch == Case::current) ifMatch = current;
    // A missing file has no earlier tag, so an invented one is used; any If-Match on a missing
    // file must fail.
    if (c.ifMatch == Case::stale) ifMatch = c.exists ? before : "5f45c0";
    const HTTPResponse response = send(requests().putData(path, "new", ifMatch, c.ifNoneMatchAny));
    EXPECT_EQ(response.status, c.status);
    if (response.isSuccess()) {
      EXPECT_EQ(get(path), "new");
      const std::string written = etag(path);
      // For a new file the earlier tag is empty, so this just requires that the listing gives a
      // tag.
      EXPECT_NE(written, current);
      // The write's reply must announce the same tag and file identifier as a later listing, so
      // that a client can record them without asking again. The header's form is normalised before
      // comparing.
      EXPECT_EQ(WebDAVMultistatusParser::normalizeETag(response.header("OC-ETag").value_or("")), written);
      EXPECT_EQ(response.header("OC-FileId"), entry(path).fileID);
    } else if (c.exists) {
      // A refused write must leave both content and ETag as they were; a changed tag would look
      // like a remote edit.
      EXPECT_EQ(get(path), "older");
      EXPECT_EQ(etag(path), current);
    } else {
      EXPECT_EQ(send(requests().get(path)).status, 404);
    }
  }

  // A checksum sent with a PUT is checked and kept; a wrong one leaves the file alone.
  const LinuxChecksum checksum;
  // Seven bytes, which is the length passed to each PUT below.
  writeFile(folder_ / "upload", "contenu");
  const WebDAVRequests::Checksum right{"sha256", checksum.sha256(std::string_view("contenu"))};
  const WebDAVRequests::Checksum wrong{"sha256", checksum.sha256(std::string_view("autre"))};
  // The wrong digest is well formed but belongs to other content, so the refusal comes from
  // comparing it with the received bytes. It is tried first, on a missing path, to show that no
  // partial file is left behind.
  EXPECT_EQ(send(requests().put("/c/audio", folder_ / "upload", 7, wrong, std::nullopt)).status, 400);
  EXPECT_EQ(send(requests().get("/c/audio")).status, 404);
  EXPECT_EQ(send(requests().put("/c/audio", folder_ / "upload", 7, right, std::nullopt)).status, 201);
  EXPECT_EQ(entry("/c/audio").checksums, (std::map<std::string, std::string>{{"sha256", right.hexDigest}}));
  put("/c/audio", "rewritten");
  EXPECT_TRUE(entry("/c/audio").checksums.empty()) << "a new content drops the old checksum";
}

TEST_F(NextcloudServer, MovesHonourOverwriteAndTaggedLists) {
  // Parents come before children. /taken exists beforehand so that a move can run into it.
  for (const char* folder : {"/V", "/V/.quorvane", "/V/memos", "/taken"}) mkcol(folder);
  put("/V/.quorvane/vault.json", "{\"vaultId\":\"R\"}");
  put("/V/memos/m.json", "{}");
  // The move is guarded by a file inside the moved folder, so its tag, its URL and the identifier
  // of another file are noted before anything moves.
  const std::string settingsETag = etag("/V/.quorvane/vault.json");
  const std::optional<std::string> memoID = entry("/V/memos/m.json").fileID;
  const std::string settingsURL = requests().endpoints().fileURL("/V/.quorvane/vault.json").string();
  // Sends a MOVE whose If header is a tagged list: the URL in angle brackets names the resource,
  // and the quoted tag in square brackets is the state it must have. The condition thus bears on
  // vault.json although the request addresses /V.
  auto guardedMove = [&](const std::string& to, const std::string& tag) {
    return send(requests().move("/V", to).adding(
                    {{"Overwrite", "F"}, {"If", "<" + settingsURL + "> ([\"" + tag + "\"])"}}))
        .status;
  };
  // The target is free and only the tag is wrong, while the next call has the right tag and an
  // occupied target. Each condition is therefore seen to refuse by itself.
  EXPECT_EQ(guardedMove("/V-backup", "stale"), 412);
  EXPECT_EQ(guardedMove("/taken", settingsETag), 412) << "Overwrite: F onto an existing folder";
  // After two refusals the tree must still be in place, since the third move starts from it.
  EXPECT_EQ(send(requests().get("/V/memos/m.json")).status, 200);
  EXPECT_EQ(guardedMove("/V-backup", settingsETag), 201);
  EXPECT_EQ(send(requests().get("/V/memos/m.json")).status, 404);
  EXPECT_EQ(get("/V-backup/.quorvane/vault.json"), "{\"vaultId\":\"R\"}");
  EXPECT_EQ(entry("/V-backup/memos/m.json").fileID, memoID) << "a moved file keeps its identity";
  // A move changes neither the identifier nor the content tag, so a tag read before it remains
  // usable at the new path.
  EXPECT_EQ(etag("/V-backup/.quorvane/vault.json"), settingsETag);

  // Overwrite: T (the builder's default) replaces the target; a missing parent is a conflict.
  EXPECT_EQ(send(requests().move("/V-backup", "/taken")).status, 204);
  // Reading the moved memo under /taken shows that the old folder was replaced, not that the
  // source was nested inside it.
  EXPECT_EQ(get("/taken/memos/m.json"), "{}");
  EXPECT_EQ(send(requests().move("/taken", "/absent/x")).status, 409);
  EXPECT_EQ(send(requests().move("/absent", "/y")).status, 404);
  // A folder cannot be moved into itself, so this is forbidden rather than treated as a missing
  // parent.
  EXPECT_EQ(send(requests().move("/taken", "/taken/inside")).status, 403);
}

TEST_F(NextcloudServer, RemovalsTakeTheWholeTreeAndChangeEveryFolderAbove) {
  for (const char* folder : {"/r", "/r/a", "/r/a/b"}) mkcol(folder);
  put("/r/a/b/f.json", "{}");
  put("/r/keep.json", "{}");
  const std::optional<std::string> id = entry("/r/a/b/f.json").fileID;
  // Tags of the root, the parent and a sibling are noted first: the removal must change the first
  // two and leave the third alone.
  const std::string top = etag("/"), r = etag("/r"), kept = etag("/r/keep.json");
  EXPECT_EQ(send(requests().delete_("/r/a")).status, 204);
  EXPECT_EQ(send(requests().get("/r/a/b/f.json")).status, 404);
  // A second removal answers 404, which tells a client that the tree is already gone.
  EXPECT_EQ(send(requests().delete_("/r/a")).status, 404);
  EXPECT_NE(etag("/"), top);
  EXPECT_NE(etag("/r"), r);
  EXPECT_EQ(etag("/r/keep.json"), kept);
  // Rebuilds the same paths with the same content, so that only the identity can tell the new file
  // from the removed one.
  for (const char* folder : {"/r/a", "/r/a/b"}) mkcol(folder);
  put("/r/a/b/f.json", "{}");
  EXPECT_NE(entry("/r/a/b/f.json").fileID, id) << "a file made anew is another file";
}

TEST_F(NextcloudServer, UploadSessionsAreAssembledByMoveOnlyWhenLengthAndChecksumAgree) {
  std::string data;
  // Builds 25600 bytes from a cycle of 26 letters. As 10240 is not a multiple of 26, the pieces
  // start on different letters: a, y and w. Assembling them in the wrong order would therefore
  // change the content and its digest.
  for (int i = 0; i < 25 * 1024; ++i) data += static_cast<char>('a' + i * 7 % 26);
  // 25600 bytes in pieces of 10240 give 10240, 10240 and a last piece of 5120.
  const auto plan = WebDAVRequests::chunks(static_cast<int64_t>(data.size()), 10 * 1024);
  ASSERT_EQ(plan.size(), 3u);
  const std::string digest = LinuxChecksum().sha256(std::string_view(data));
  const std::string session = "01HXTRANSFER0000000000000A";
  mkcol("/audio");

  EXPECT_EQ(send(requests().createUploadSession(session)).status, 201);
  // MKCOL on an existing collection answers 405, so a client resuming a transfer can tell that its
  // session is already there.
  EXPECT_EQ(send(requests().createUploadSession(session)).status, 405) << "an existing session";
  for (const auto& piece : plan) {
    const fs::path file = folder_ / ("chunk-" + piece.name());
    // Each piece is cut from the data by its own offset and length and written to a file, because
    // putChunk sends a file.
    writeFile(file, data.substr(static_cast<size_t>(piece.offset), static_cast<size_t>(piece.length)));
    EXPECT_EQ(send(requests().putChunk(session, piece, file)).status, 201);
  }
  const HTTPResponse listing = send(requests().listUploadSession(session));
  ASSERT_EQ(listing.status, 207);
  std::map<std::string, int64_t> received;
  // files() leaves out the session collection, which the listing also returns. A missing length is
  // recorded as -1, so it cannot pass for a real size.
  for (const WebDAVEntry& chunk : WebDAVMultistatusParser::parse(listing.body, "/remote.php/dav/uploads/jean").files())
    received[chunk.filename()] = chunk.contentLength.value_or(-1);
  EXPECT_EQ(received, (std::map<std::string, int64_t>{{"1", 10240}, {"2", 10240}, {"3", 5120}}));

  struct Refusal {
    const char* name;
    int64_t total;
    std::string digest;
  };
  // Two rows keep the right digest with a wrong length, and the last keeps the right length with a
  // wrong digest, so neither check can hide behind the other.
  const Refusal refusals[] = {
      {"a total length one byte long", static_cast<int64_t>(data.size()) + 1, digest},
      {"a total length one byte short", static_cast<int64_t>(data.size()) - 1, digest},
      {"another checksum", static_cast<int64_t>(data.size()), LinuxChecksum().sha256(std::string_view("x"))},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const WebDAVRequests::Checksum checksum{"sha256", refusal.digest};
    EXPECT_EQ(send(requests().assembleUpload(session, "/audio/m.m4a", refusal.total, checksum)).status, 400);
    EXPECT_EQ(send(requests().get("/audio/m.m4a")).status, 404);
    // A refusal must keep the received pieces: the successful assembly below uses this same
    // session without sending them again.
    EXPECT_EQ(send(requests().listUploadSession(session)).status, 207) << "the session stays for another try";
  }

  const HTTPResponse assembled = send(requests().assembleUpload(
      session, "/audio/m.m4a", static_cast<int64_t>(data.size()), WebDAVRequests::Checksum{"sha256", digest}));
  EXPECT_EQ(assembled.status, 201);
  EXPECT_EQ(get("/audio/m.m4a"), data);
  EXPECT_EQ(WebDAVMultistatusParser::normalizeETag(assembled.header("OC-ETag").value_or("")), etag("/audio/m.m4a"));
  EXPECT_EQ(entry("/audio/m.m4a").checksums.at("sha256"), digest);
  EXPECT_EQ(send(requests().listUploadSession(session)).status, 404) << "an assembled session is gone";
  // Looks at the disk as well, since a 404 alone would not show that the pieces had been deleted.
  EXPECT_TRUE(fs::is_empty(server_->uploadsFolder()));

  // A session dropped by its client.
  EXPECT_EQ(send(requests().createUploadSession("other")).status, 201);
  // Abandoning a session removes it at once, so doing it again answers 404.
  EXPECT_EQ(send(requests().abandonUploadSession("other")).status, 204);
  EXPECT_EQ(send(requests().abandonUploadSession("other")).status, 404);

  const auto log = server_->requestLog();
  // Searches from the end because the three refused assemblies also logged a MOVE; the last one is
  // the successful attempt.
  const auto move = std::find_if(log.rbegin(), log.rend(), [](const auto& r) { return r.method == "MOVE"; });
  ASSERT_NE(move, log.rend());
  EXPECT_EQ(move->path, "/remote.php/dav/uploads/jean/" + session + "/.file");
  // The header carries the length of the whole file, 25600, not that of a piece.
  EXPECT_EQ(move->headers.at("OC-Total-Length"), "25600");
  // The algorithm is given in lower case and sent in upper case, while the digest goes unchanged.
  EXPECT_EQ(move->headers.at("OC-Checksum"), "SHA256:" + digest);
  EXPECT_EQ(move->headers.at("Destination"), server_->base() + kFiles + "/audio/m.m4a");
}

TEST_F(NextcloudServer, RecalculatedHashIsTheStoredFilesSha256) {
  put("/song.m4a", "des octets");
  // The name is passed in upper case on purpose: the logged request below must carry it in lower
  // case.
  const HTTPResponse response = send(requests().recalculateChecksum("/song.m4a", "SHA256"));
  EXPECT_EQ(response.status, 200);
  const std::string digest = LinuxChecksum().sha256(std::string_view("des octets"));
  // Parsed rather than compared as text, so the letter case the server uses for the algorithm does
  // not matter.
  EXPECT_EQ(WebDAVMultistatusParser::parseChecksums(response.header("OC-Checksum").value_or("")).at("sha256"), digest);
  EXPECT_EQ(entry("/song.m4a").checksums.at("sha256"), digest) << "the computed checksum is kept";
  // Entry 0 is the PUT that created the file, so entry 1 is the recalculation.
  EXPECT_EQ(server_->requestLog().at(1).headers.at("X-Recalculate-Hash"), "sha256");

  EXPECT_EQ(send(requests().recalculateChecksum("/absent.m4a", "sha256")).status, 404);
  EXPECT_EQ(send(requests().recalculateChecksum("/song.m4a", "crc99")).status, 400);
}

TEST_F(NextcloudServer, TheDifferentialReportIsRefused) {
  const HTTPResponse response = send(requests().syncCollection("/", std::nullopt));
  // Any status the client recognises as an unsupported report will do, since that is what makes a
  // survey fall back to walking folders.
  EXPECT_TRUE(WebDAVRequests::indicatesUnsupportedReport(response.status)) << response.status;
  // Without a cache and with an empty root, the attempt itself must report a refusal as an outcome
  // instead of throwing.
  EXPECT_EQ(RemoteSurvey(client_, requests(), kFiles, "").attemptDifferential("token").kind,
            RemoteSurvey::DifferentialOutcome::Kind::refused);
}

TEST_F(NextcloudServer, FaultsStrikeTheNthMatchingRequest) {
  put("/f.json", "12345678");
  const std::string path = kFiles + "/f.json";
  // Each fault counts the requests that match its path and method. The GETs below are therefore 1
  // whole, 2 answered 503, 3 whole, 4 cut after 3 bytes and 5 whole; the PROPFIND in between is
  // not counted, but the GET answered 503 is.
  server_->setFaults({Fault::answering(path, "GET", 2, 503), Fault::truncating(path, "GET", 4, 3)});
  EXPECT_EQ(send(requests().get("/f.json")).status, 200);
  EXPECT_EQ(send(requests().propfind("/f.json", WebDAVRequests::Depth::zero)).status, 207) << "not a GET";
  EXPECT_EQ(send(requests().get("/f.json")).status, 503);
  EXPECT_EQ(send(requests().get("/f.json")).body, "12345678");
  // The 3 bytes that arrive fall short of the 8 announced, so the client must throw rather than
  // return a short body as a success.
  EXPECT_THROW(send(requests().get("/f.json")), BridgeError) << "a body cut short";
  EXPECT_EQ(send(requests().get("/f.json")).body, "12345678");
  server_->setFaults({Fault::truncating(path, "GET", 1, 5)});
  // The same cut during a download to a file: no file may appear under the final name. The next
  // attempt, with the fault spent, does put it there.
  EXPECT_THROW(client_.download(requests().get("/f.json"), folder_ / "read-back"), BridgeError);
  EXPECT_FALSE(fs::exists(folder_ / "read-back")) << "a cut download is never put in place";
  EXPECT_EQ(client_.download(requests().get("/f.json"), folder_ / "read-back").status, 200);
  EXPECT_EQ(readFile(folder_ / "read-back"), "12345678");
  // The fault supplies its own headers, so a test can make the server report a checksum that does
  // not match the stored file.
  server_->setFaults({Fault::answering(path, "PATCH", 1, 200, {{"OC-Checksum", "SHA256:ABCDEF"}})});
  EXPECT_EQ(send(requests().recalculateChecksum("/f.json", "sha256")).header("OC-Checksum"), "SHA256:ABCDEF");

  // The file changes between a listing and the write that relied on it.
  const std::string before = etag("/f.json");
  // The change takes effect after the matching request has been answered. The listing thus still
  // shows the old tag, and the conditional write that relies on it meets 412.
  server_->setFaults({Fault::changing(path, "PROPFIND", 1, "changé")});
  EXPECT_EQ(etag("/f.json"), before);
  EXPECT_EQ(send(requests().putData("/f.json", "mine", before, false)).status, 412);
  EXPECT_EQ(get("/f.json"), "changé");

  // Another file, changed after the Nth request on a folder.
  mkcol("/d");
  // The last argument names the file to change, here a new one, while the counting is done on the
  // folder.
  server_->setFaults({Fault::changing(kFiles + "/d", "PROPFIND", 2, "x", kFiles + "/d/new.json")});
  EXPECT_EQ(send(requests().propfind("/d", WebDAVRequests::Depth::one)).status, 207);
  EXPECT_EQ(send(requests().get("/d/new.json")).status, 404);
  // This is the folder's second PROPFIND, so it returns the tag from before the change it sets
  // off. The next read of the tag must then differ.
  const std::string folderETag = etag("/d");
  EXPECT_EQ(get("/d/new.json"), "x");
  EXPECT_NE(etag("/d"), folderETag);

  // A pattern reaches what the test cannot name in advance, such as an upload session.
  server_->setFaults({Fault::answering("/remote.php/dav/uploads/jean/*/2", "PUT", 1, 507)});
  writeFile(folder_ / "chunk", "c");
  EXPECT_EQ(send(requests().createUploadSession("01HXANY")).status, 201);
  // The three numbers are index, offset and length. Index 0 is sent as chunk 1 and index 1 as
  // chunk 2, which is the name that the pattern above waits for.
  EXPECT_EQ(send(requests().putChunk("01HXANY", {0, 0, 1}, folder_ / "chunk")).status, 201);
  EXPECT_EQ(send(requests().putChunk("01HXANY", {1, 1, 1}, folder_ / "chunk")).status, 507);
  // The fault strikes once, so sending the same chunk again succeeds, as a retry by the client
  // would.
  EXPECT_EQ(send(requests().putChunk("01HXANY", {1, 1, 1}, folder_ / "chunk")).status, 201);

  // Setting the same faults again restarts their counting.
  server_->setFaults({Fault::answering(path, "GET", 1, 500)});
  EXPECT_EQ(send(requests().get("/f.json")).status, 500);
  // The first fault is already spent; without a fresh count this second identical one would not
  // strike.
  server_->setFaults({Fault::answering(path, "GET", 1, 500)});
  EXPECT_EQ(send(requests().get("/f.json")).status, 500);
  EXPECT_EQ(send(requests().get("/f.json")).status, 200);
}

TEST_F(NextcloudServer, TheLogHoldsEveryRequestInOrderWithItsProtocolHeaders) {
  mkcol("/L");
  writeFile(folder_ / "payload", "abc");
  const std::string digest = LinuxChecksum().sha256(std::string_view("abc"));
  // The name contains an accent and a space, so the log shows whether paths are kept in their
  // encoded form.
  send(requests().put("/L/é x.bin", folder_ / "payload", 3, WebDAVRequests::Checksum{"sha256", digest}, std::nullopt));
  send(requests().move("/L/é x.bin", "/L/y.bin").adding({{"Overwrite", "F"}}));
  send(requests().propfind("/L", WebDAVRequests::Depth::one));
  // A wrong password makes the server refuse the removal, yet the request must still be logged.
  send(requests("wrong").delete_("/L"));
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "MKCOL " + kFiles + "/L 201",
                            "PUT " + kFiles + "/L/%C3%A9%20x.bin 201",
                            "MOVE " + kFiles + "/L/%C3%A9%20x.bin 201",
                            "PROPFIND " + kFiles + "/L 207",
                            "DELETE " + kFiles + "/L 401",
                        }));
  const auto log = server_->requestLog();
  // The whole map is compared: the log keeps these protocol headers and leaves out others that the
  // client sends, such as Authorization and User-Agent.
  EXPECT_EQ(log[1].headers, (std::map<std::string, std::string>{{"Content-Length", "3"},
                                                                 {"Content-Type", "application/octet-stream"},
                                                                 {"OC-Checksum", "SHA256:" + digest},
                                                                 {"OCS-APIRequest", "true"}}));
  EXPECT_EQ(log[2].headers.at("Destination"), server_->base() + kFiles + "/L/y.bin");
  EXPECT_EQ(log[2].headers.at("Overwrite"), "F");
  EXPECT_EQ(log[3].headers.at("Depth"), "1");
  EXPECT_EQ(log[3].user, kLogin);
  // Tells two facts apart: credentials says that the request carried some, user says whom they
  // authenticated.
  EXPECT_TRUE(log[4].credentials);
  EXPECT_EQ(log[4].user, std::nullopt) << "a wrong password authenticates no one";
  // Reads the log file from disk, since the parsed entries could hide what was written. Neither
  // the password nor the Basic scheme name may appear in it.
  const std::string text = readFile(serverFolder_ / "server/requests.log");
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find("Basic"), std::string::npos);
}

TEST_F(NextcloudServer, HostileRequestsNeverLeaveTheScratchFolder) {
  // The target of the escape attempts lies in the test's own folder, outside the served files.
  writeFile(folder_ / "secret", "secret");
  put("/m.json", "{}");
  // Plants a link inside the served files that leads to that folder, so a path without any dots
  // also tries to get out.
  fs::create_directory_symlink(folder_.path(), server_->filesFolder() / "out");
  using Method = HTTPRequest::Method;
  // Targets are sent as written, through raw(), because the ordinary builders refuse dot segments
  // before sending.
  struct Case {
    const char* name;
    Method method;
    std::string target;
    HTTPHeaders headers;
    int status;
  };
  // The statuses separate the reasons: 400 for paths that are malformed once decoded, 403 for
  // resources that are out of bounds or operations not allowed, and 502 for a destination outside
  // this account's files. A listing without a Depth header is refused like an infinite one,
  // because WebDAV takes a missing depth as infinity.
  const Case cases[] = {
      {"an encoded parent segment", Method::get, kFiles + "/%2E%2E/secret", {}, 400},
      {"an encoded slash", Method::get, kFiles + "/a%2F..%2F..%2Fsecret", {}, 400},
      {"a link out of the folder", Method::get, kFiles + "/out/secret", {}, 403},
      {"another account", Method::propfind, "/remote.php/dav/files/marie", {}, 403},
      {"a session outside the uploads", Method::mkcol, "/remote.php/dav/uploads/jean/%2E%2E", {}, 400},
      {"a destination outside the files", Method::move, kFiles + "/m.json",
       {{"Destination", server_->base() + "/remote.php/dav/files/marie/x"}}, 502},
      {"a destination climbing out", Method::move, kFiles + "/m.json",
       {{"Destination", server_->base() + kFiles + "/%2E%2E/x"}}, 400},
      {"invalid UTF-8", Method::get, kFiles + "/%FF", {}, 400},
      {"a listing of the whole tree", Method::propfind, kFiles, {{"Depth", "infinity"}}, 403},
      {"a listing without depth", Method::propfind, kFiles, {}, 403},
      {"the removal of the root", Method::delete_, kFiles, {}, 403},
      {"the move of the root", Method::move, kFiles, {{"Destination", server_->base() + kFiles + "/r"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw(c.method, c.target, c.headers).status, c.status);
  }
  EXPECT_EQ(send(requests("wrong").get("/")).status, 401);
  // The statuses could be right while the files were touched, so the secret and the link are
  // checked on disk.
  EXPECT_EQ(readFile(folder_ / "secret"), "secret");
  EXPECT_TRUE(fs::is_symlink(server_->filesFolder() / "out"));
}

// A plain test rather than one on the fixture, whose setup starts the server with a login that
// needs no encoding.
TEST(NextcloudServerAccount, ALoginThatNeedsEncodingListsUnderItsDecodedRoot) {
  if (!NextcloudTestServer::available()) GTEST_SKIP() << "python3 is not installed";
  TempDir folder;
  const TestCertificates certificates = TestCertificates::make(folder.path());
  const std::string login = "jean dupont@exemple.fr";
  NextcloudTestServer server(folder / "server", certificates, login, "pw");
  ASSERT_TRUE(server.ready()) << server.errors();
  // Set before the client is created, so that it accepts the test authority. Locals are destroyed
  // in reverse order, so the client goes before the variable is restored.
  ScopedEnv bundle("CURL_CA_BUNDLE", certificates.authority.c_str());
  CurlHTTPClient client;
  const NextcloudEndpoints endpoints(*Url::parse(server.base()), login);
  const WebDAVRequests requests(endpoints, NextcloudCredentials{endpoints, "pw"}, kUserAgent);

  EXPECT_EQ(client.send(requests.makeCollection("/Notes vocales")).status, 201);
  // The last argument asks that the file must not exist yet, hence 201. The # in the name would
  // cut the URL short if it were not encoded.
  EXPECT_EQ(client.send(requests.putData("/Notes vocales/é#1.json", "{}", std::nullopt, true)).status, 201);
  // Takes the root as a parameter because files and uploads are listed under different prefixes;
  // the entries' order is kept.
  auto paths = [&](const HTTPResponse& response, const std::string& root) {
    std::vector<std::string> out;
    for (const WebDAVEntry& entry : WebDAVMultistatusParser::parse(response.body, root).entries) out.push_back(entry.path);
    return out;
  };
  // A listing of depth one gives the folder itself first, then its children. Root and paths are in
  // decoded form, so the encoded hrefs must be decoded before the prefix is removed.
  EXPECT_EQ(paths(client.send(requests.propfind("/", WebDAVRequests::Depth::one)), server.davRootPath()),
            (std::vector<std::string>{"/", "/Notes vocales"}));
  EXPECT_EQ(paths(client.send(requests.propfind("/Notes vocales", WebDAVRequests::Depth::one)), server.davRootPath()),
            (std::vector<std::string>{"/Notes vocales", "/Notes vocales/é#1.json"}));

  writeFile(folder / "chunk", "c");
  EXPECT_EQ(client.send(requests.createUploadSession("s")).status, 201);
  EXPECT_EQ(client.send(requests.putChunk("s", {0, 0, 1}, folder / "chunk")).status, 201);
  // The uploads root is given with the login as typed, space included, and it must match hrefs
  // where that space is encoded.
  EXPECT_EQ(paths(client.send(requests.listUploadSession("s")), "/remote.php/dav/uploads/" + login),
            (std::vector<std::string>{"/s", "/s/1"}));
  // Entry 1 is the PUT, after the MKCOL. The log keeps the encoded request path, with @ left as it
  // is and # sent as %23.
  EXPECT_EQ(server.requestLog().at(1).path, "/remote.php/dav/files/jean%20dupont@exemple.fr/Notes%20vocales/%C3%A9%231.json");
  // Error output would reveal a problem in the server that the statuses above did not show.
  EXPECT_EQ(server.errors(), "");
}

}  // namespace
}  // namespace quorvane
