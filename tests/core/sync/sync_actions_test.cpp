// The memo and metadata actions of a pass against a scripted server, and the run's pass rules.
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/sync/metadata_fingerprint.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {

// Test failures print the anomaly's description through this. GoogleTest finds it by
// argument-dependent lookup, so it has to stand in the namespace of SyncAnomaly and outside the
// unnamed one below.
void PrintTo(const SyncAnomaly& anomaly, std::ostream* out) { *out << anomaly.description(); }

namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;
using testing::readFile;
using Anomaly = SyncAnomaly;

HTTPResponse status(int code, HTTPHeaders headers = {}, std::string body = "") {
  return HTTPResponse(code, std::move(headers), std::move(body));
}

// Searches the whole tree by the ".conflict-" marker in file names. The order of directory
// iteration is unspecified, so a caller can rely on the count, or on the first element when there
// is just one.
std::vector<std::string> conflictCopies(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".conflict-") != std::string::npos) out.push_back(entry.path().string());
  return out;
}

// Gives each test a fresh device holding one memo, and an engine whose requests end at the
// scripted client. The record, outcome and snapshot live as long as the test, so what one apply()
// leaves in them is seen by the next; tests that loop over cases reset what must not carry over.
class SyncActions : public ::testing::Test {
 protected:
  SyncActions() {
    // Index 1 gives a memo created on 2 March 2026 at 14:01 UTC, and its audio is 11 bytes long,
    // the size that the audio tests count on. The remote paths mirror the vault's own relative
    // paths under "/Shared".
    memo = device.addMemo(1, "audio bytes");
    remoteMeta = "/Shared" + engine.vaultRelative(memo.metadataURL);
    remoteAudio = "/Shared" + engine.vaultRelative(memo.audioURL);
  }

  std::vector<Memo> memos() { return device.store().loadAll().memos; }
  // Memos are loaded from the store again at every call, so an action sees what earlier ones or
  // the test itself wrote to disk. The callback keeps a copy of each state the engine asks to
  // save, which lets a test count the saves.
  void apply(const SyncAction& action) {
    engine.apply(action, state, outcome, memos(), snapshot, [&](const VaultSyncState& s) { saved.push_back(s); });
  }
  std::vector<std::string> puts() const {
    std::vector<std::string> out;
    for (const std::string& line : client.log)
      if (line.rfind("PUT ", 0) == 0) out.push_back(line.substr(4));
    return out;
  }

  TempDir dir;
  Device device{dir.path(), "laptop"};
  ScriptedClient client;
  // Members are initialised in the order they are declared, so the folder, device and client have
  // to stay above the engine that is built from them.
  SyncEngine engine = device.engine(client, device.configuration("/Shared"));
  Memo memo;
  std::string remoteMeta, remoteAudio;
  VaultSyncState state = VaultSyncState::fresh("/Shared");
  SyncEngine::Outcome outcome;
  RemoteSnapshot snapshot;
  std::vector<VaultSyncState> saved;
};

// Server answers that mean the wanted result already holds count as success: 405 for a collection
// that exists, 404 for a file to move or delete that is gone. A 409 on MKCOL is different and
// leaves apply() as an exception.
TEST_F(SyncActions, CollectionsMovesAndDeletions) {
  client.script([](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "MKCOL") return status(path == "/Shared" ? 405 : 409);
    if (method == "MOVE" || method == "DELETE") return status(404);
    return std::nullopt;
  });
  apply(SyncAction::createCollection("/Shared"));
  try {
    apply(SyncAction::createCollection("/Shared/memos"));
    ADD_FAILURE() << "409 must end the run";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(409, "création de /Shared/memos"));
  }

  // Both files of the memo are moved and both moves get 404, yet the memo is listed once in
  // movedToTrash.
  apply(SyncAction::moveToRemoteTrash(memo.id(), remoteAudio, "/Shared/.trash/2026-03-10/a.m4a"));
  apply(SyncAction::moveToRemoteTrash(memo.id(), remoteMeta, "/Shared/.trash/2026-03-10/a.json"));
  EXPECT_EQ(outcome.movedToTrash, std::vector<MemoID>{memo.id()});

  MemoSyncState record;
  // The deleted name stands twice in the list, so the check below shows that every occurrence goes
  // while "other.m4a" stays.
  record.obsoleteAudioFiles = {"old.m4a", "other.m4a", "old.m4a"};
  state.set(record, memo.id());
  apply(SyncAction::deleteRemote(memo.id(), "/Shared/memos/2026/03/old.m4a"));
  EXPECT_EQ(state.state(memo.id()).obsoleteAudioFiles, std::vector<std::string>{"other.m4a"});
  EXPECT_EQ(outcome.removedRemoteFiles, std::vector<std::string>{"/Shared/memos/2026/03/old.m4a"});
  // Two MKCOL, two MOVE and one DELETE make five: the request whose 409 was thrown is counted too.
  EXPECT_EQ(outcome.requestCount, 5);

  // Forgetting a memo that has no record left is accepted, so the action can be repeated without
  // an anomaly.
  apply(SyncAction::forgetMemo(memo.id()));
  apply(SyncAction::forgetMemo(memo.id()));
  EXPECT_TRUE(state.memos.empty());
  EXPECT_TRUE(outcome.isClean());
}

// After the PUT the engine asks for the server's checksum with a PATCH. When that is refused it
// downloads the file and compares size and digest itself. A memo enters uploadedAudio and is
// marked verified after one of these checks agrees; a mismatch becomes an anomaly and the action
// returns normally.
TEST_F(SyncActions, AudioUploadIsVerifiedBeforeItCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> serverChecksum;  // none: the PATCH is refused and the file read back
    std::string readBack;
    std::vector<Anomaly> anomalies;
    bool verified;
  };
  const std::string digest = device.checksum().sha256(std::string_view("audio bytes"));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first header carries two checksums separated by a space, so the SHA256 part has to be
  // picked out and compared without regard to letter case. "audio" has 5 bytes against 11 and
  // fails on size, while "audio BYTES" also has 11 and can be told apart by its digest alone.
  const Case cases[] = {
      {"server checksum, other letter case", "SHA1:abc SHA256:" + upper, "", {}, true},
      {"server checksum differs", "SHA256:" + std::string(64, '0'), "", {Anomaly::checksumMismatch(memo.id(), remoteAudio)}, false},
      {"read back", std::nullopt, "audio bytes", {}, true},
      {"read back, other size", std::nullopt, "audio", {Anomaly::audioMismatch(memo.id(), 11, 5)}, false},
      {"read back, other bytes", std::nullopt, "audio BYTES", {Anomaly::checksumMismatch(memo.id(), remoteAudio)}, false},
  };
  // State and outcome start afresh for each case; otherwise a verified mark or an anomaly from the
  // case before would decide the result.
  for (const Case& c : cases) {
    state = VaultSyncState::fresh("/Shared");
    outcome = {};
    client.script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
      if (method == "PUT") return status(201);
      if (method == "PATCH") return c.serverChecksum ? status(200, {{"OC-Checksum", *c.serverChecksum}}) : status(501);
      if (method == "GET") return status(200, {}, c.readBack);
      return std::nullopt;
    });
    apply(SyncAction::uploadAudio(memo.id(), engine.vaultRelative(memo.audioURL), remoteAudio, 11, false));
    EXPECT_EQ(outcome.anomalies, c.anomalies) << c.name;
    EXPECT_EQ(state.state(memo.id()).audioVerified, c.verified) << c.name;
    EXPECT_EQ(outcome.uploadedAudio.size(), c.verified ? 1u : 0u) << c.name;
    // verifiedByDownload grows just for the case that passed by reading the file back, not for the
    // one confirmed by the server's checksum.
    EXPECT_EQ(outcome.verifiedByDownload.size(), c.verified && !c.serverChecksum ? 1u : 0u) << c.name;
  }
  // The copy fetched for reading back is removed from the scratch folder whether the comparison
  // passed or failed.
  EXPECT_FALSE(fs::exists(device.scratch() / ("relecture-" + memo.metadata.audio.file)));

  // Local bytes that no longer match the metadata: the record is unverified first, nothing is sent.
  client.log.clear();
  MemoSyncState verified;
  verified.audioVerified = true;
  state.set(verified, memo.id());
  // The changed text still has 11 bytes, so the size agrees and the digest has to reveal the
  // change. The anomaly names the path inside the vault, unlike the cases above, which name the
  // remote file. The record begins as verified to show that the mark is withdrawn.
  testing::writeFile(memo.audioURL, "audio bytez");
  outcome = {};
  apply(SyncAction::uploadAudio(memo.id(), engine.vaultRelative(memo.audioURL), remoteAudio, 11, false));
  EXPECT_EQ(outcome.anomalies, std::vector<Anomaly>{Anomaly::checksumMismatch(memo.id(), engine.vaultRelative(memo.audioURL))});
  EXPECT_TRUE(client.log.empty());
  EXPECT_FALSE(state.state(memo.id()).audioVerified);
}

// The fixture's clock stands still unless advanced, so the interval between saves can be tested to
// the millisecond.
TEST_F(SyncActions, ProgressIsSavedAtMostOnceASecond) {
  client.script([](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PUT") return status(201, {{"ETag", "\"e\""}});
    return std::nullopt;
  });
  // The first upload saves the state, and the next two fall in the same instant and do not. At
  // 0.999 seconds there is still no save; the further 0.001 makes one full second, which is enough
  // for the second save.
  for (int i = 0; i < 3; ++i) apply(SyncAction::uploadMetadata(memo.id(), remoteMeta, WritePrecondition::none()));
  EXPECT_EQ(saved.size(), 1u);
  device.clock().advance(0.999);
  apply(SyncAction::uploadMetadata(memo.id(), remoteMeta, WritePrecondition::none()));
  EXPECT_EQ(saved.size(), 1u);
  device.clock().advance(0.001);
  apply(SyncAction::uploadMetadata(memo.id(), remoteMeta, WritePrecondition::none()));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(outcome.lastProgressRecord, device.clock().now());
}

TEST_F(SyncActions, MetadataUpload) {
  const std::string bytes = MemoMetadataCoder::encode(memo.metadata);
  struct Case {
    const char* name;
    WritePrecondition precondition;
    HTTPResponse answer;
    std::optional<std::string> etag;
    bool dirty;
  };
  // A weak prefix and quotes are stripped, so W/"oc" is stored as oc, and the lower-case "etag"
  // header is found as well. A success without an ETag clears the old value, because "before" no
  // longer describes what the server holds. A 412 leaves both the ETag and the dirty mark as they
  // were.
  const Case cases[] = {
      {"OC-ETag wins", WritePrecondition::matches("s"), status(201, {{"OC-ETag", "W/\"oc\""}, {"ETag", "\"plain\""}}), "oc", false},
      {"ETag alone", WritePrecondition::mustNotExist(), status(201, {{"etag", "\"plain\""}}), "plain", false},
      {"no ETag at all", WritePrecondition::none(), status(204), std::nullopt, false},
      {"precondition failed", WritePrecondition::mustNotExist(), status(412), "before", true},
  };
  for (const Case& c : cases) {
    // The record starts with a recognisable ETag and a dirty mark, so a value the upload failed to
    // update, or wrongly touched, shows up in the checks.
    MemoSyncState before;
    before.metadataETag = "before";
    before.metadataDirty = true;
    state.set(before, memo.id());
    client.requests.clear();
    client.script([&](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(c.answer); });
    apply(SyncAction::uploadMetadata(memo.id(), remoteMeta, c.precondition));
    const MemoSyncState after = state.state(memo.id());
    EXPECT_EQ(after.metadataETag, c.etag) << c.name;
    EXPECT_EQ(after.metadataDirty, c.dirty) << c.name;
    // The fingerprint is compared for accepted uploads alone, as a refused one gives no reason to
    // record these bytes as sent.
    if (!c.dirty) {
      EXPECT_EQ(after.metadataFingerprint, MetadataFingerprint::of(bytes)) << c.name;
    }
    // The assertion stops the test here on a wrong count, since the lines below read the first
    // request. One request also means that a 412 is not retried within the action.
    ASSERT_EQ(client.requests.size(), 1u);
    const HTTPHeaders& headers = client.requests[0].headers;
    EXPECT_EQ(headers.contains("If-Match"), c.precondition.kind == WritePrecondition::Kind::matches) << c.name;
    EXPECT_EQ(headers.contains("If-None-Match"), c.precondition.kind == WritePrecondition::Kind::mustNotExist) << c.name;
    EXPECT_EQ(client.requests[0].body.bytes(), bytes);
  }
  // Unlike the 412 above, which returns normally, a 500 is thrown out of apply().
  client.script([](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(status(500)); });
  EXPECT_THROW(apply(SyncAction::uploadMetadata(memo.id(), remoteMeta, WritePrecondition::none())), SyncError);
}

// A downloaded metadata file is taken in when it decodes, names its audio by a plain file name,
// and comes from the path that belongs to its memo. Anything else leaves the vault as it was and
// adds an anomaly: with the HTTP status for a refused read, without one for content that cannot be
// accepted.
TEST_F(SyncActions, MetadataDownloadAdoptsOnlyWhatItNames) {
  MemoMetadata other = memo.metadata;
  // The new memo keeps the creation date and changes its identifier, so the audio name and the
  // remote path are derived again to match it. Without that the valid case would be refused too.
  other.id = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0009");
  other.audio.file = VaultLayout::audioFilename(other.id, other.createdAt, AudioProfile::voice());
  const std::string otherPath = "/Shared/memos/2026/03/" + VaultLayout::basename(other.id, other.createdAt) + ".json";
  MemoMetadata hostile = other;
  hostile.audio.file = "../../escape.m4a";
  std::string hostileBytes = MemoMetadataCoder::encode(other);
  // The path is put into the encoded text in place of the valid name, so the rest of the document
  // stays well formed and the audio name is what gets it refused.
  hostileBytes.replace(hostileBytes.find(other.audio.file), other.audio.file.size(), hostile.audio.file);
  struct Case {
    const char* name;
    std::string path;
    HTTPResponse answer;
    std::vector<Anomaly> anomalies;
  };
  // The accepted case has to come last, as the checks after the loop read the outcome it leaves.
  // Two cases hold valid JSON at a wrong path: one file name ends in 0008 while the content says
  // 0009, and the other has the right name but lies in folder 04 instead of 03.
  const Case cases[] = {
      {"refused read", otherPath, status(403), {Anomaly::actionFailed("lecture de " + otherPath, 403)}},
      {"not JSON", otherPath, status(200, {}, "{"), {Anomaly::actionFailed("métadonnées illisibles : " + otherPath, std::nullopt)}},
      {"audio name that is a path", otherPath, status(200, {}, hostileBytes),
       {Anomaly::actionFailed("métadonnées illisibles : " + otherPath, std::nullopt)}},
      {"file named after another memo", "/Shared/memos/2026/03/20260302T140000Z-01JNB0Z8K3QW5E7R9T2Y4V0008.json",
       status(200, {}, MemoMetadataCoder::encode(other)),
       {Anomaly::actionFailed("métadonnées illisibles : /Shared/memos/2026/03/20260302T140000Z-01JNB0Z8K3QW5E7R9T2Y4V0008.json",
                              std::nullopt)}},
      {"a memo held here, from another path", "/Shared/memos/2026/04/" + memo.metadataURL.filename().string(),
       status(200, {}, MemoMetadataCoder::encode(memo.metadata)),
       {Anomaly::actionFailed("métadonnées illisibles : /Shared/memos/2026/04/" + memo.metadataURL.filename().string(),
                              std::nullopt)}},
      {"adopted", otherPath, status(200, {{"ETag", "\"from-response\""}}, MemoMetadataCoder::encode(other)), {}},
  };
  WebDAVEntry listed;
  listed.path = otherPath;
  // The response to the last case carries another ETag, "from-response". The record is expected to
  // hold "listed", so the value from the snapshot takes precedence.
  listed.etag = "listed";
  snapshot.entries[otherPath] = listed;
  for (const Case& c : cases) {
    outcome = {};
    client.script([&](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(c.answer); });
    apply(SyncAction::downloadMetadata(c.path));
    EXPECT_EQ(outcome.anomalies, c.anomalies) << c.name;
  }
  // Five refusals and one adoption leave two memos: the fixture's own and the new one.
  EXPECT_EQ(device.memos().size(), 2u);
  EXPECT_EQ(state.state(other.id).metadataETag, "listed");
  EXPECT_FALSE(state.state(other.id).metadataDirty);
  EXPECT_EQ(outcome.adopted, std::vector<std::string>{otherPath});
  EXPECT_FALSE(fs::exists(device.layout().root() / "escape.m4a"));
}

// Each case merges one remote answer into one local memo and checks what remains: the local title,
// the uploads, the conflict copies and the recorded ETag. Whichever version cannot be merged is
// kept as a copy, so neither side's bytes are lost.
TEST_F(SyncActions, EveryMergeBranch) {
  const MemoMetadata original = memo.metadata;
  // The fixture stamps every field with the creation date, so a title dated 600 seconds later is
  // newer than the one on the other side.
  const Date later = original.createdAt.adding(600);
  const auto withTitle = [&](const char* title, Date at) {
    MemoMetadata m = original;
    m.title = title;
    m.updatedAt.title = at;
    return m;
  };
  MemoMetadata foreign = original;
  foreign.id = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V0009");
  // The identifier is the same but the audio digest is not, which makes the two versions
  // impossible to merge field by field.
  MemoMetadata otherRecording = original;
  otherRecording.audio.sha256 = std::string(64, 'f');
  std::string escaping = MemoMetadataCoder::encode(original);
  escaping.replace(escaping.find(original.audio.file), original.audio.file.size(), "../x.m4a");

  struct Case {
    const char* name;
    std::optional<MemoMetadata> local;  // none: as recorded
    HTTPResponse get;
    std::string expectedTitle;          // of the local file afterwards
    std::vector<std::string> expectedPuts;  // remote paths; "copy" for a conflict copy
    std::vector<Anomaly> anomalies;
    size_t copies;
    std::optional<std::string> etag;
  };
  const std::string body = MemoMetadataCoder::encode(original);
  // An expected "r1" means the remote version was taken as it stood, and "r2" means the local or
  // merged version was uploaded and got a new ETag. An empty title or ETag leaves that check out.
  // For two titles changed at the same instant the table fixes neither the winner nor the uploads,
  // just the anomaly and the single copy.
  const std::vector<Case> cases = {
      {"read refused", std::nullopt, status(404), original.title, {}, {Anomaly::actionFailed("lecture pour fusion : " + remoteMeta, 404)}, 0, std::nullopt},
      {"not JSON", std::nullopt, status(200, {}, "{oops"), original.title, {"copy", remoteMeta},
       {Anomaly::conflictPreserved(memo.id())}, 1, "r2"},
      {"another memo", std::nullopt, status(200, {}, MemoMetadataCoder::encode(foreign)), original.title, {"copy", remoteMeta},
       {Anomaly::conflictPreserved(memo.id())}, 1, "r2"},
      {"audio name that is a path", std::nullopt, status(200, {}, escaping), original.title, {"copy", remoteMeta},
       {Anomaly::conflictPreserved(memo.id())}, 1, "r2"},
      {"remote side newer", std::nullopt, status(200, {}, MemoMetadataCoder::encode(withTitle("Distant", later))), "Distant", {}, {}, 0, "r1"},
      {"local side newer", withTitle("Local", later), status(200, {}, body), "Local", {remoteMeta}, {}, 0, "r2"},
      {"both at once", withTitle("Local", later), status(200, {}, MemoMetadataCoder::encode(withTitle("Distant!", later))), "",
       {}, {Anomaly::conflictPreserved(memo.id())}, 1, std::nullopt},
      {"unmergeable", std::nullopt, status(200, {}, MemoMetadataCoder::encode(otherRecording)), original.title, {"copy"},
       {Anomaly::conflictPreserved(memo.id())}, 1, "r1"},
  };
  for (const Case& c : cases) {
    TempDir caseDir;
    // A new device per case keeps the copies of one case out of the count of the next. It is built
    // with the same name, index and audio as the fixture's, so the memo has the same identifier
    // and remoteMeta and the expected anomalies still apply.
    Device local(caseDir.path(), "laptop");
    const Memo m = local.addMemo(1, "audio bytes");
    if (c.local) local.store().update(*c.local);
    ScriptedClient server;
    server.script([&](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
      if (method == "GET") return c.get;
      if (method == "PUT") return status(201, {{"ETag", "\"r2\""}});
      return std::nullopt;
    });
    SyncEngine mergeEngine = local.engine(server, local.configuration("/Shared"));
    VaultSyncState mergeState = VaultSyncState::fresh("/Shared");
    SyncEngine::Outcome mergeOutcome;
    // "r1" is the ETag of the remote version to merge. It becomes the recorded ETag if nothing is
    // uploaded over that version, and the condition of the upload if something is.
    mergeEngine.apply(SyncAction::mergeMetadata(m.id(), remoteMeta, "r1"), mergeState, mergeOutcome,
                      local.store().loadAll().memos, {}, [](const VaultSyncState&) {});
    EXPECT_EQ(mergeOutcome.anomalies, c.anomalies) << c.name;
    const std::vector<std::string> copies = conflictCopies(local.layout().root());
    EXPECT_EQ(copies.size(), c.copies) << c.name;
    std::vector<std::string> putPaths;
    // A conflict copy's name contains the device and a timestamp, so it is reduced to "copy"
    // before the paths are compared in order: the copy is uploaded before the metadata that
    // replaces the remote version.
    for (const std::string& line : server.log)
      if (line.rfind("PUT ", 0) == 0) putPaths.push_back(line.find(".conflict-") != std::string::npos ? "copy" : line.substr(4));
    if (std::string(c.name) != "both at once") {
      EXPECT_EQ(putPaths, c.expectedPuts) << c.name;
    }
    if (!c.expectedTitle.empty()) {
      EXPECT_EQ(local.memos().begin()->second.title, c.expectedTitle) << c.name;
    }
    if (c.etag) {
      EXPECT_EQ(mergeState.state(m.id()).metadataETag, c.etag) << c.name;
      EXPECT_FALSE(mergeState.state(m.id()).metadataDirty) << c.name;
    }
    // Unreadable remote content is kept byte for byte rather than decoded and written again.
    if (std::string(c.name) == "not JSON") {
      EXPECT_EQ(readFile(copies.at(0)), "{oops");
    }
    // Here the remote version takes the local file's place, and the copy holds the local one, as
    // the two digests show.
    if (std::string(c.name) == "unmergeable") {
      EXPECT_EQ(local.memos().begin()->second.audio.sha256, std::string(64, 'f'));
      EXPECT_EQ(MemoMetadataCoder::decode(readFile(copies.at(0))).audio.sha256, original.audio.sha256);
    }
    // The last request is the metadata upload. Its If-Match carries the ETag in quotes, so the
    // server refuses it if the remote file has changed since it was listed.
    if (std::string(c.name) == "local side newer") {
      EXPECT_EQ(server.requests.back().headers.at("If-Match"), "\"r1\"");
    }
    for (const auto& entry : fs::recursive_directory_iterator(local.layout().root()))
      EXPECT_NE(entry.path().filename(), "x.m4a") << c.name;
  }
}

// The audio is fetched to the scratch folder and attached to the memo after size and digest agree.
// A refused download, even a 401, becomes an anomaly instead of ending the run.
TEST_F(SyncActions, AudioDownloadIsCheckedBeforeItIsAttached) {
  struct Case {
    const char* name;
    HTTPResponse answer;
    std::optional<int64_t> expected;
    std::vector<Anomaly> anomalies;
  };
  // The received size is given first and the expected one second. With no expected size the check
  // rests on the digest: "audio bytez" has the right 11 bytes but other content.
  const Case cases[] = {
      {"refused, even 401", status(401), 11, {Anomaly::actionFailed("téléchargement de " + remoteAudio, 401)}},
      {"other size", status(200, {}, "audio"), 11, {Anomaly::audioMismatch(memo.id(), 5, 11)}},
      {"other bytes, size unknown", status(200, {}, "audio bytez"), std::nullopt, {Anomaly::checksumMismatch(memo.id(), remoteAudio)}},
      {"good", status(200, {}, "audio bytes"), 11, {}},
  };
  // The local audio is removed first, so its presence after a case shows that the download was
  // attached. The good case comes last because its file then stays in place.
  fs::remove(memo.audioURL);
  for (const Case& c : cases) {
    outcome = {};
    client.script([&](const std::string&, const std::string&, const HTTPRequest&) { return std::optional(c.answer); });
    apply(SyncAction::downloadAudio(memo.id(), remoteAudio, c.expected));
    EXPECT_EQ(outcome.anomalies, c.anomalies) << c.name;
    EXPECT_EQ(fs::exists(memo.audioURL), c.anomalies.empty()) << c.name;
  }
  EXPECT_EQ(readFile(memo.audioURL), "audio bytes");
  EXPECT_EQ(outcome.downloaded, std::vector<MemoID>{memo.id()});
  EXPECT_TRUE(state.state(memo.id()).audioVerified);
  EXPECT_FALSE(fs::exists(device.scratch() / memo.metadata.audio.file));
}

TEST_F(SyncActions, ConflictCopiesAreKeptOnceAndNeverReplaceARemoteFile) {
  std::vector<std::string> names;
  client.script([&](const std::string& method, const std::string& path, const HTTPRequest& request) -> std::optional<HTTPResponse> {
    if (method != "PUT") return std::nullopt;
    EXPECT_EQ(request.headers.at("If-None-Match"), "*");
    names.push_back(path);
    // The first PUT creates the file and later ones are told that the name is taken. The engine
    // accepts that 412 without throwing, so a copy can be sent again after an earlier attempt.
    return HTTPResponse(names.size() == 1 ? 201 : 412, {}, "");
  });
  engine.depositConflictCopy("version A", memo, remoteMeta, true, outcome);
  engine.depositConflictCopy("version A", memo, remoteMeta, true, outcome);  // same bytes: same copy
  engine.depositConflictCopy("version B", memo, remoteMeta, true, outcome);  // same second: numbered
  const std::vector<fs::path> copies = device.store().conflictCopies(memo);
  ASSERT_EQ(copies.size(), 2u);
  const std::string base = VaultLayout::basename(memo.id(), memo.metadata.createdAt) + ".conflict-laptop-" +
                           VaultLayout::compactTimestamp(device.clock().now());
  // The numbered copy comes first because "-" sorts before "." in ASCII.
  EXPECT_EQ(copies[0].filename(), base + "-2.json");
  EXPECT_EQ(copies[1].filename(), base + ".json");
  const std::string folder = remoteMeta.substr(0, remoteMeta.rfind('/') + 1);
  // The second deposit found the same bytes in the vault and made no new local copy, but it still
  // sent the request under the first name. Copies go to the remote folder of the metadata they
  // belong to.
  EXPECT_EQ(names, (std::vector<std::string>{folder + base + ".json", folder + base + ".json", folder + base + "-2.json"}));
  EXPECT_EQ(outcome.requestCount, 3);
  // With false as the fourth argument nothing is sent, so the count stays at three.
  engine.depositConflictCopy("version C", memo, remoteMeta, false, outcome);
  EXPECT_EQ(outcome.requestCount, 3);
}

TEST_F(SyncActions, ScratchNamesAreOnePlainName) {
  for (const char* name : {"../x", "a/b", ".", "..", "", "a\\b", "a\nb"}) EXPECT_THROW(engine.makeScratchFile(name), Error) << name;
  // A leftover under the requested name is deleted before the path is handed out, so a new
  // download cannot be mixed up with old bytes.
  testing::writeFile(device.scratch() / "stale", "old");
  EXPECT_EQ(engine.makeScratchFile("stale"), device.scratch() / "stale");
  EXPECT_FALSE(fs::exists(device.scratch() / "stale"));
}

}  // namespace
}  // namespace quorvane
