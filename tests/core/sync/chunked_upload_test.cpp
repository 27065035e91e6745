// Audio sent in chunks through an upload session: a fresh session, a resumed one, and the
// statuses that keep or abandon it.
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;

const std::string kAudio = "0123456789abcdefghijKLMNO";  // 25 bytes: chunks of 10, 10 and 5

// Plays the server in memory: each PUT stores a chunk, MOVE joins the chunks, and PATCH answers
// with the digest of what was joined, so the checksum the engine gets reflects the bytes that
// really arrived. Members are built in the order they are declared: `device` needs `dir`, and
// `engine` needs both `device` and `client`.
class ChunkedUpload : public ::testing::Test {
 protected:
  ChunkedUpload() {
    memo = device.addMemo(1, kAudio);
    remoteAudio = "/Shared" + engine.vaultRelative(memo.audioURL);
    // The script captures the fixture and reads sessionListing and assemblyStatus at each request,
    // so a test can change them between two uploads without scripting the client again.
    client.script([this](const std::string& method, const std::string&, const HTTPRequest& request) -> std::optional<HTTPResponse> {
      const std::string path = request.url.path();
      const bool session = path.find("/remote.php/dav/uploads/folder/") != std::string::npos;
      if (session && method == "MKCOL") return HTTPResponse(201, {}, "");
      if (session && method == "PROPFIND") return HTTPResponse(207, {}, sessionListing);
      if (session && method == "DELETE") return HTTPResponse(204, {}, "");
      if (session && method == "PUT") {
        // The body is a file on disk, read while the request is being answered: the tests expect
        // the scratch folder to be empty once the upload is over. The key is the last part of the
        // path, so ".../2" is stored under "2".
        chunks[path.substr(path.rfind('/') + 1)] = testing::readFile(request.body.filePath());
        return HTTPResponse(201, {}, "");
      }
      if (session && method == "MOVE") {
        // A refused assembly returns before anything is joined, so `assembled` stays as it was and
        // the chunks remain for a second try.
        if (assemblyStatus != 201) return HTTPResponse(assemblyStatus, {}, "");
        EXPECT_EQ(request.headers.at("OC-Total-Length"), "25");
        // The map sorts its keys as text, which is the right order for "1" to "3"; "10" would come
        // before "2". The bytes are appended, so a test that assembles more than once has to clear
        // `assembled` itself.
        for (const auto& [name, bytes] : chunks) assembled += bytes;
        return HTTPResponse(201, {}, "");
      }
      if (method == "PATCH")
        return HTTPResponse(200, {{"OC-Checksum", "SHA256:" + device.checksum().sha256(std::string_view(assembled))}}, "");
      return std::nullopt;
    });
  }

  // One run of the engine for this memo. `state` carries over from one call to the next within a
  // test, which is how a second call finds the session left by the first, and `saved` gathers each
  // state the engine hands over for saving.
  void upload() {
    engine.apply(SyncAction::uploadAudio(memo.id(), engine.vaultRelative(memo.audioURL), remoteAudio, 25, true), state,
                 outcome, device.store().loadAll().memos, {}, [&](const VaultSyncState& s) { saved.push_back(s); });
  }

  TempDir dir;
  Device device{dir.path(), "laptop"};
  ScriptedClient client;
  SyncEngine engine = [&] {
    SyncEngine::Configuration configuration = device.configuration("/Shared");
    // Puts the 25 bytes above the threshold, and the same value gives chunks of 10.
    configuration.chunkingThreshold = 10;
    return device.engine(client, configuration);
  }();
  Memo memo;
  std::string remoteAudio;
  std::string sessionListing;
  std::map<std::string, std::string> chunks;
  std::string assembled;
  int assemblyStatus = 201;
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  SyncOutcome outcome;
  std::vector<VaultSyncState> saved;
};

TEST_F(ChunkedUpload, FreshSession) {
  upload();
  EXPECT_TRUE(outcome.isClean());
  EXPECT_EQ(chunks, (std::map<std::string, std::string>{{"1", "0123456789"}, {"2", "abcdefghij"}, {"3", "KLMNO"}}));
  EXPECT_EQ(assembled, kAudio);
  EXPECT_TRUE(state.state(memo.id()).audioVerified);
  EXPECT_FALSE(state.state(memo.id()).pendingUpload);
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(saved[0].state(memo.id()).pendingUpload);  // the session is remembered before any chunk
  EXPECT_EQ(saved[0].state(memo.id()).pendingUpload->remotePath, remoteAudio);
  EXPECT_TRUE(fs::is_empty(device.scratch()));
}

TEST_F(ChunkedUpload, ResumesWhatTheServerHolds) {
  // A session left by an earlier run, whose path, size and digest all agree with the memo as it is
  // now, so nothing stands in the way of resuming it.
  MemoSyncState record;
  record.pendingUpload = PendingChunkedUpload{"01JNB0Z8K3QW5E7R9T2Y4V9999", remoteAudio, 25, 10, Date{},
                                              device.checksum().sha256(std::string_view(kAudio))};
  state.set(record, memo.id());
  chunks["1"] = "0123456789";
  // Chunk 1 is listed with its full 10 bytes, chunk 2 with only 4 of 10, and chunk 3 not at all. A
  // chunk of the wrong size counts as missing, so 2 and 3 are sent.
  sessionListing = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)"
                   R"(<d:response><d:href>/remote.php/dav/uploads/folder/01JNB0Z8K3QW5E7R9T2Y4V9999/1</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>10</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
                   R"(<d:response><d:href>/remote.php/dav/uploads/folder/01JNB0Z8K3QW5E7R9T2Y4V9999/2</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>4</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
                   "</d:multistatus>";
  upload();
  std::vector<std::string> puts;
  for (const std::string& line : client.log)
    if (line.rfind("PUT ", 0) == 0) puts.push_back(line.substr(line.rfind('/') + 1));
  EXPECT_EQ(puts, (std::vector<std::string>{"2", "3"}));
  // Chunk 1 was never sent in this run: its bytes come from the map filled above, as the server
  // would have kept them.
  EXPECT_EQ(assembled, kAudio);
  EXPECT_TRUE(state.state(memo.id()).audioVerified);
}

// The server holds chunk 1 of the session, cut from an earlier recording of the same size (or
// from a file the record cannot vouch for): resuming would assemble a file from two recordings.
TEST_F(ChunkedUpload, SessionOfOtherContentIsRestarted) {
  // The first digest is of 25 bytes as well, so the size alone can't tell the recordings apart.
  const struct {
    const char* name;
    std::optional<std::string> recordedDigest;
  } cases[] = {
      {"same size, other bytes", device.checksum().sha256(std::string_view("ZZZZZZZZZZabcdefghijKLMNO"))},
      {"record without digest", std::nullopt},
  };
  const std::string old = "01JNB0Z8K3QW5E7R9T2Y4V9999";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.log.clear();
    saved.clear();
    // The script's DELETE doesn't empty this map, so the wrong bytes stay until the new session's
    // PUT 1 replaces them. Were that chunk skipped, `assembled` would start with Z.
    chunks = {{"1", "ZZZZZZZZZZ"}};
    assembled.clear();
    state = VaultSyncState::fresh("/Shared");
    MemoSyncState record;
    record.pendingUpload = PendingChunkedUpload{old, remoteAudio, 25, 10, Date{}, c.recordedDigest};
    state.set(record, memo.id());
    sessionListing = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)"
                     R"(<d:response><d:href>/remote.php/dav/uploads/folder/01JNB0Z8K3QW5E7R9T2Y4V9999/1</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>10</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
                     "</d:multistatus>";
    upload();
    EXPECT_EQ(assembled, kAudio);
    EXPECT_TRUE(state.state(memo.id()).audioVerified);
    std::vector<std::string> lines;
    // The new session's identifier isn't known in advance, so each line is cut down to its method
    // and whether it names the old session. No PROPFIND is expected: the old session is dropped
    // without asking what it holds, although the listing would show a complete chunk 1.
    for (const std::string& line : client.log)
      if (line.rfind("PROPFIND", 0) == 0 || line.rfind("DELETE", 0) == 0 || line.rfind("MKCOL", 0) == 0 ||
          line.rfind("PUT", 0) == 0)
        lines.push_back(line.substr(0, line.find(' ')) + (line.find(old) != std::string::npos ? " old" : " new"));
    EXPECT_EQ(lines, (std::vector<std::string>{"DELETE old", "MKCOL new", "PUT new", "PUT new", "PUT new"}));
    ASSERT_FALSE(saved.empty());
    ASSERT_TRUE(saved.front().state(memo.id()).pendingUpload);  // the new session, with today's digest
    EXPECT_EQ(saved.front().state(memo.id()).pendingUpload->digest, device.checksum().sha256(std::string_view(kAudio)));
  }
}

TEST_F(ChunkedUpload, StatusesKeepOrAbandonTheSession) {
  assemblyStatus = 503;
  EXPECT_THROW(upload(), SyncError);
  EXPECT_TRUE(state.state(memo.id()).pendingUpload);  // a later run resumes

  assemblyStatus = 404;
  // The second run starts from the session kept after the 503, and the server now lists no chunk
  // in it.
  sessionListing = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"></d:multistatus>)";
  try {
    upload();
    ADD_FAILURE() << "404 must end the run";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(404, "assemblage de " + remoteAudio));
  }
  EXPECT_FALSE(state.state(memo.id()).pendingUpload);
  EXPECT_FALSE(saved.back().state(memo.id()).pendingUpload);
  // The log covers both runs, so the single DELETE belongs to the one that abandoned its session;
  // the 503 sent none.
  EXPECT_EQ(std::count_if(client.log.begin(), client.log.end(), [](const std::string& l) { return l.rfind("DELETE", 0) == 0; }), 1);
}

// More chunks than one series carries: the series follow one another, the session opened once
// and saved once, every chunk in order, the assembly last.
TEST_F(ChunkedUpload, ManyChunksGoOutInSeveralSeries) {
  std::string audio;
  // With one byte per chunk, neighbours differ, and so do chunks 64 apart: chunk 1 is "A" and
  // chunk 65, at index 64, is "M" since 64 % 26 is 12. A series that started again from the first
  // bytes would show.
  for (int i = 0; i < 130; ++i) audio += static_cast<char>('A' + i % 26);
  const Memo large = device.addMemo(2, audio);
  std::vector<std::string> steps;
  // Records every request in the order it arrives. PATCH has no answer of its own because
  // uploadChunked is called directly below and ends with the assembly.
  client.script([&](const std::string& method, const std::string&, const HTTPRequest& request) -> std::optional<HTTPResponse> {
    const std::string path = request.url.path();
    steps.push_back(method + " " + path.substr(path.rfind('/') + 1));
    if (method == "PUT") chunks[path.substr(path.rfind('/') + 1)] = testing::readFile(request.body.filePath());
    if (method == "MOVE") {
      EXPECT_EQ(request.headers.at("OC-Total-Length"), "130");
    }
    return HTTPResponse(method == "MKCOL" || method == "PUT" || method == "MOVE" ? 201 : 404, {}, "");
  });
  // Counts the series and hands them to the plain loop over send().
  struct Counting final : HTTPClient {
    explicit Counting(HTTPClient& inner) : inner(inner) {}
    HTTPResponse send(const HTTPRequest& request) override { return inner.send(request); }
    HTTPResponse download(const HTTPRequest& request, const fs::path& destination) override {
      return inner.download(request, destination);
    }
    void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override {
      sizes.push_back(requests.size());
      // The qualified call runs the base class's version instead of calling this one again; its
      // requests come back through send() above and so reach the scripted client.
      HTTPClient::sendSeries(requests, prepare, settle);
    }
    HTTPClient& inner;
    std::vector<size_t> sizes;
  } counting(client);
  SyncEngine::Configuration configuration = device.configuration("/Shared");
  configuration.chunkingThreshold = 1;
  SyncEngine byBytes = device.engine(counting, configuration);

  ASSERT_TRUE(byBytes.uploadChunked(large.id(), large.audioURL, "/Shared/large.m4a", 130,
                                    device.checksum().sha256(std::string_view(audio)), state, outcome,
                                    [&](const VaultSyncState& s) { saved.push_back(s); }));
  EXPECT_EQ(counting.sizes, (std::vector<size_t>{65, 64, 3}));  // session and 64 chunks; 64 chunks; 2 and the assembly
  // The session's identifier is taken from the first request itself, after the 6 characters of
  // "MKCOL ". A first step of another kind would still fail the comparison below.
  std::vector<std::string> expected{"MKCOL " + steps.at(0).substr(6)};
  for (int n = 1; n <= 130; ++n) {
    expected.push_back("PUT " + std::to_string(n));
    // A chunk that never arrived reads as an empty string here and fails the comparison with its
    // one byte.
    EXPECT_EQ(chunks[std::to_string(n)], audio.substr(static_cast<size_t>(n) - 1, 1)) << n;
  }
  expected.push_back("MOVE .file");
  EXPECT_EQ(steps, expected);
  // 130 chunks, the opening and the assembly, the same total as 65 + 64 + 3.
  EXPECT_EQ(outcome.requestCount, 132);
  // The only save is the one that records the session. Its removal after the assembly is made in
  // `state` and left to the caller to save.
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_FALSE(state.state(large.id()).pendingUpload);
  EXPECT_TRUE(fs::is_empty(device.scratch()));
}

}  // namespace
}  // namespace quorvane
