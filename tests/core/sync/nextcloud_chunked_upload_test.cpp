// Chunked audio uploads and their verification against the Nextcloud-compatible test server on
// 127.0.0.1 over HTTPS, through the curl client: the session's requests as the server saw them,
// a resumed session, the statuses that keep or abandon it, and the checksum the server computes
// (or the read-back when it will not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "bridge/curl_http_client.h"
#include "core/http/sync_error.h"
#include "support/nextcloud_test_server.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Fault = NextcloudTestServer::Fault;
using Logged = NextcloudTestServer::LoggedRequest;

const std::string kLogin = "jean";
const std::string kPassword = "mot-de-passe";
const std::string kFiles = "/remote.php/dav/files/jean";
const std::string kUploads = "/remote.php/dav/uploads/jean/";
const std::string kRemoteAudio = "/Vault/memo.m4a";
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kByteCount = 25 * kMiB;
const MemoID kMemo = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0001");

// `byteCount` bytes that differ from one chunk to the next and with `seed`, so a file assembled
// from the wrong chunks, or from chunks of another recording, never has the right digest.
void writeAudio(const fs::path& file, int64_t byteCount, uint32_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string block(kMiB, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (int64_t written = 0; written < byteCount; written += kMiB) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(kMiB, byteCount - written)));
  }
}

// "METHOD last-path-component", the session's transfer identifier left out, for comparing
// request sequences whose identifiers are random.
std::vector<std::string> shape(const std::vector<Logged>& log) {
  std::vector<std::string> out;
  for (const Logged& request : log) {
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    const bool session = request.path.starts_with(kUploads) && request.path.find('/', kUploads.size()) == std::string::npos;
    out.push_back(request.method + " " + (session ? "session" : name) + " " + std::to_string(request.status));
  }
  return out;
}

class NextcloudChunkedUpload : public NextcloudServerTest {
 protected:
  void SetUp() override {
    startServer(kLogin, kPassword);
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(server_->filesFolder() / "Vault");
    source = dir / "audio";
    writeAudio(source, kByteCount, 1);
    digest = device.checksum().sha256(source);
  }

  SyncEngine engine() {
    SyncEngine::Configuration configuration = device.configuration("/Vault");
    configuration.chunkingThreshold = 10 * kMiB;
    return device.engine(client, configuration,
                         NextcloudCredentials{NextcloudEndpoints(*Url::parse(server_->base()), kLogin), kPassword});
  }

  // One run's upload, as a new process would do it: the state read from what was last saved.
  bool upload(SyncOutcome& outcome) {
    return engine().uploadChunked(kMemo, source, kRemoteAudio, kByteCount, digest, state, outcome,
                                  [&](const VaultSyncState& s) {
                                    saved.push_back(s);
                                    requestsBeforeSave.push_back(server_->requestLog().size());
                                  });
  }

  std::vector<fs::path> sessions() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(server_->uploadsFolder())) out.push_back(entry.path());
    return out;
  }

  TempDir dir;
  Device device{dir.path(), "laptop"};
  CurlHTTPClient client;
  fs::path source;
  std::string digest;
  VaultSyncState state = VaultSyncState::fresh("/Vault");
  std::vector<VaultSyncState> saved;
  std::vector<size_t> requestsBeforeSave;
};

TEST_F(NextcloudChunkedUpload, ThreeChunksAndOneAssembly) {
  SyncOutcome outcome;
  ASSERT_TRUE(upload(outcome));

  const std::vector<Logged> log = server_->requestLog();
  EXPECT_EQ(shape(log), (std::vector<std::string>{"MKCOL session 201", "PUT 1 201", "PUT 2 201", "PUT 3 201",
                                                   "MOVE .file 201"}));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].headers.at("Content-Length"), std::to_string(10 * kMiB));
  EXPECT_EQ(log[2].headers.at("Content-Length"), std::to_string(10 * kMiB));
  EXPECT_EQ(log[3].headers.at("Content-Length"), std::to_string(5 * kMiB));
  EXPECT_EQ(log[4].headers.at("OC-Total-Length"), "26214400");
  EXPECT_EQ(log[4].headers.at("OC-Checksum"), "SHA256:" + digest);
  EXPECT_EQ(log[4].headers.at("Destination"), server_->base() + kFiles + kRemoteAudio);
  EXPECT_EQ(outcome.requestCount, 5);

  // Saved once, right after the session was opened and before any chunk went out.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(requestsBeforeSave[0], 1u);
  const std::optional<PendingChunkedUpload> pending = saved[0].state(kMemo).pendingUpload;
  ASSERT_TRUE(pending);
  EXPECT_EQ(log[0].path, kUploads + pending->transferID);
  EXPECT_EQ(pending->remotePath, kRemoteAudio);
  EXPECT_EQ(pending->byteCount, kByteCount);
  EXPECT_EQ(pending->chunkSize, 10 * kMiB);
  EXPECT_EQ(pending->digest, digest);
  EXPECT_NE(VaultSyncState::decode(saved[0].encode()).state(kMemo).pendingUpload, std::nullopt);

  EXPECT_FALSE(state.state(kMemo).pendingUpload);
  EXPECT_EQ(device.checksum().sha256(server_->filesFolder() / kRemoteAudio.substr(1)), digest);
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(fs::is_empty(device.scratch()));
}

// A run stopped at the third chunk; the next one, starting from the saved state, sends only
// what the server lacks. A recording replaced by another of the same size in between never
// reuses the chunks of the first.
TEST_F(NextcloudChunkedUpload, StoppedRunResumesOnlyForTheSameAudio) {
  server_->setFaults({Fault::answering(kUploads + "*/3", "PUT", 1, 503)});
  SyncOutcome stopped;
  EXPECT_THROW(upload(stopped), SyncError);
  ASSERT_EQ(saved.size(), 1u);
  const std::string first = saved[0].state(kMemo).pendingUpload->transferID;
  EXPECT_EQ(sessions(), std::vector<fs::path>{server_->uploadsFolder() / first});
  EXPECT_TRUE(fs::is_empty(device.scratch()));

  for (const bool sameAudio : {true, false}) {
    SCOPED_TRACE(sameAudio ? "same audio" : "audio of the same size re-recorded");
    state = saved.back();
    if (!sameAudio) {
      server_->setFaults({Fault::answering(kUploads + "*/3", "PUT", 1, 503)});
      SyncOutcome again;
      EXPECT_THROW(upload(again), SyncError);  // leaves chunks 1 and 2 of the first recording
      state = saved.back();
      writeAudio(source, kByteCount, 2);
      digest = device.checksum().sha256(source);
    }
    server_->setFaults({});
    server_->clearLog();
    SyncOutcome resumed;
    ASSERT_TRUE(upload(resumed));
    const std::vector<std::string> expected =
        sameAudio ? std::vector<std::string>{"PROPFIND session 207", "PUT 3 201", "MOVE .file 201"}
                  : std::vector<std::string>{"DELETE session 204", "MKCOL session 201", "PUT 1 201", "PUT 2 201",
                                             "PUT 3 201", "MOVE .file 204"};  // replaces the first recording's file
    EXPECT_EQ(shape(server_->requestLog()), expected);
    EXPECT_EQ(device.checksum().sha256(server_->filesFolder() / kRemoteAudio.substr(1)), digest);
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(state.state(kMemo).pendingUpload);
  }
}

TEST_F(NextcloudChunkedUpload, StatusesKeepOrAbandonTheSession) {
  const struct {
    const char* name;
    Fault fault;
    bool keeps;
    SyncError error;
  } cases[] = {
      {"chunk answered 503", Fault::answering(kUploads + "*/2", "PUT", 1, 503), true,
       SyncError::unexpectedStatus(503, "morceau 2")},
      {"chunk answered 507", Fault::answering(kUploads + "*/2", "PUT", 1, 507), false, SyncError::quotaExceeded()},
      {"assembly answered 400", Fault::answering(kUploads + "*/.file", "MOVE", 1, 400), false,
       SyncError::unexpectedStatus(400, "assemblage de " + kRemoteAudio)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& session : sessions()) fs::remove_all(session);
    state = VaultSyncState::fresh("/Vault");
    saved.clear();
    server_->setFaults({c.fault});
    server_->clearLog();
    SyncOutcome outcome;
    try {
      upload(outcome);
      ADD_FAILURE() << "the upload went through";
    } catch (const SyncError& error) {
      EXPECT_EQ(error, c.error) << error.what();
    }
    const std::vector<std::string> log = shape(server_->requestLog());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back() == "DELETE session 204", !c.keeps) << log.back();
    EXPECT_EQ(sessions().size(), c.keeps ? 1u : 0u);
    EXPECT_EQ(state.state(kMemo).pendingUpload.has_value(), c.keeps);
    EXPECT_EQ(saved.back().state(kMemo).pendingUpload.has_value(), c.keeps);  // an abandon is saved at once
    EXPECT_EQ(saved.size(), c.keeps ? 1u : 2u);
    EXPECT_TRUE(fs::is_empty(device.scratch()));
  }
}

// The server's copy against what this device sent: the checksum it computes, else the copy
// read back. The copy is a small file placed on the server: verification does not care how it
// got there.
TEST_F(NextcloudChunkedUpload, VerificationByChecksumOrReadBack) {
  const std::string sent = "audio as recorded here";
  const std::string sentDigest = device.checksum().sha256(std::string_view(sent));
  const std::string path = kFiles + kRemoteAudio;
  std::string upper = sentDigest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const Fault refused = Fault::answering(path, "PATCH", 1, 405);
  const struct {
    const char* name;
    std::string onServer;
    std::optional<Fault> fault;
    bool verified;
    std::vector<std::string> requests;
    std::vector<SyncAnomaly> anomalies;
    bool byDownload;
  } cases[] = {
      {"checksum computed by the server", sent, std::nullopt, true, {"PATCH memo.m4a 200"}, {}, false},
      {"checksum in upper case", sent, Fault::answering(path, "PATCH", 1, 200, {{"OC-Checksum", "SHA256:" + upper}}),
       true, {"PATCH memo.m4a 200"}, {}, false},
      {"checksum of other bytes", "audio as recorded HERE", std::nullopt, false, {"PATCH memo.m4a 200"},
       {SyncAnomaly::checksumMismatch(kMemo, kRemoteAudio)}, false},
      {"read back whole", sent, refused, true, {"PATCH memo.m4a 405", "GET memo.m4a 200"}, {}, true},
      {"read back one byte short", sent.substr(1), refused, false, {"PATCH memo.m4a 405", "GET memo.m4a 200"},
       {SyncAnomaly::audioMismatch(kMemo, static_cast<int64_t>(sent.size()), static_cast<int64_t>(sent.size()) - 1)},
       false},
      {"read back of other bytes", "audio as recorded HERE", refused, false, {"PATCH memo.m4a 405", "GET memo.m4a 200"},
       {SyncAnomaly::checksumMismatch(kMemo, kRemoteAudio)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(server_->filesFolder() / kRemoteAudio.substr(1), c.onServer);
    server_->setFaults(c.fault ? std::vector<Fault>{*c.fault} : std::vector<Fault>{});
    server_->clearLog();
    SyncOutcome outcome;
    EXPECT_EQ(engine().verifyUploadedAudio(kMemo, kRemoteAudio, static_cast<int64_t>(sent.size()), sentDigest,
                                           "relecture-memo.m4a", outcome),
              c.verified);
    EXPECT_EQ(shape(server_->requestLog()), c.requests);
    EXPECT_EQ(outcome.anomalies, c.anomalies);
    EXPECT_EQ(outcome.verifiedByDownload, c.byDownload ? std::vector<MemoID>{kMemo} : std::vector<MemoID>{});
    EXPECT_EQ(outcome.requestCount, static_cast<int64_t>(c.requests.size()));
    EXPECT_FALSE(fs::exists(device.scratch() / "relecture-memo.m4a"));
  }
}

}  // namespace
}  // namespace quorvane
