// The vault identity step: first upload, a quiet step of one request, a remote folder of another
// vault, joining it, and the failures that stop or end a run.
#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {

// Devices sync real temporary folders through a scripted client backed by a gateway over one
// shared folder, so what one device uploads is what the next one meets. The order of runs within a
// test therefore matters: the first device to sync sets the identity the later ones are compared
// with. The handlers passed to the client replace chosen answers and return nullopt to let the
// gateway reply. Outcomes are checked on three sides: the returned result or thrown error, the
// files on disk, and the traffic recorded for the latest run.
void PrintTo(const SyncAnomaly& anomaly, std::ostream* out);

namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;
using testing::readFile;

class VaultIdentity : public ::testing::Test {
 protected:
  // Clears the recorded traffic first, so assertions on the log or requests cover this run alone;
  // anything needed from an earlier run must be read before the next call. Passing a conflict as
  // `joining` asks the run to join the remote vault that conflict describes.
  SyncEngine::Outcome sync(Device& device, const std::optional<VaultConflict>& joining = std::nullopt) {
    device.clock().advance(60);
    client.log.clear();
    client.requests.clear();
    return device.engine(client, device.configuration("/Shared")).synchronize(joining);
  }
  // Counts by path suffix whatever the method, so a GET and a PUT of the identity file add up to
  // 2.
  size_t vaultRequests() const {
    return static_cast<size_t>(std::count_if(client.log.begin(), client.log.end(),
                                             [](const std::string& line) { return line.ends_with("/vault.json"); }));
  }

  // Members are constructed in declaration order: the gateway is built from the folder, checksum
  // and access above it, and the client from the gateway's address, so this order must stay.
  TempDir dir;
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{dir / "Shared", checksum, access};
  ScriptedClient client{&gateway};
};

TEST_F(VaultIdentity, FirstUploadThenOneRequestPerRun) {
  Device a(dir.path(), "laptop");
  const SyncEngine::Outcome first = sync(a);
  EXPECT_TRUE(first.isClean());
  EXPECT_FALSE(first.vaultFilesChanged);
  const auto put = std::find_if(client.requests.begin(), client.requests.end(), [](const HTTPRequest& r) {
    return r.method == HTTPRequest::Method::put && ScriptedClient::pathOf(r) == "/Shared/.quorvane/vault.json";
  });
  // Fatal on purpose, because the iterator is dereferenced next.
  ASSERT_NE(put, client.requests.end());
  // With `*` the PUT may only create the file: if another device wrote one first, the server
  // answers 412 instead of overwriting its identity.
  EXPECT_EQ(put->headers.at("If-None-Match"), "*");
  EXPECT_EQ(readFile(dir / "Shared/.quorvane/vault.json"), readFile(a.layout().settingsDirectory() / "vault.json"));
  EXPECT_TRUE(a.stateStore().load()->vaultFiles.contains("settings"));

  sync(a);
  EXPECT_EQ(vaultRequests(), 1u);

  // The other device of the same vault takes the file as it is; a device without one adopts it.
  Device b(dir.path(), "desktop");
  EXPECT_FALSE(sync(b).vaultFilesChanged);
  Device fresh(dir.path(), "new", std::nullopt);
  EXPECT_TRUE(sync(fresh).vaultFilesChanged);
  EXPECT_EQ(VaultSettingsStore(fresh.layout()).loadSettings(), VaultSettingsStore(a.layout()).loadSettings());
}

TEST_F(VaultIdentity, AnotherVaultStopsTheRunUntilAnEmptyVaultJoinsIt) {
  Device owner(dir.path(), "owner", "AAAAAAAA-0000-0000-0000-000000000001");
  owner.addMemo(1, "audio");
  sync(owner);

  Device busy(dir.path(), "busy", "BBBBBBBB-0000-0000-0000-000000000002");
  busy.addMemo(2, "other audio");
  const SyncEngine::Outcome refused = sync(busy);
  EXPECT_TRUE(refused.stoppedAtVaultSettings);
  EXPECT_EQ(refused.anomalies, std::vector<SyncAnomaly>{SyncAnomaly::differentVault()});
  ASSERT_TRUE(refused.vaultConflict);
  EXPECT_EQ(refused.vaultConflict->localID, "BBBBBBBB-0000-0000-0000-000000000002");
  EXPECT_EQ(refused.vaultConflict->remoteID, "AAAAAAAA-0000-0000-0000-000000000001");
  // The single memo added above is enough to rule out joining.
  EXPECT_FALSE(refused.vaultConflict->canJoin);
  EXPECT_FALSE(fs::exists(dir / "busy/state/sync.json"));  // a stopped run saves nothing
  // Joining is refused while the vault holds a memo: the conflict comes back.
  EXPECT_TRUE(sync(busy, refused.vaultConflict).stoppedAtVaultSettings);

  Device empty(dir.path(), "empty", "CCCCCCCC-0000-0000-0000-000000000003");
  fs::create_directories(empty.layout().memosDirectory() / "2026/03");  // empty folders do not count
  const SyncEngine::Outcome conflict = sync(empty);
  ASSERT_TRUE(conflict.vaultConflict);
  EXPECT_TRUE(conflict.vaultConflict->canJoin);
  SyncEngine::Outcome joined = sync(empty, conflict.vaultConflict);
  EXPECT_FALSE(joined.stoppedAtVaultSettings);
  EXPECT_TRUE(joined.vaultFilesChanged);
  EXPECT_EQ(VaultSettingsStore(empty.layout()).loadSettings()->vaultId, "AAAAAAAA-0000-0000-0000-000000000001");
  // The joining run does not end at the identity step: the same call also brings down the owner's
  // memo.
  EXPECT_EQ(empty.memos(), owner.memos());
  // Joining again, now that both are the same vault, no longer applies.
  EXPECT_THROW(sync(empty, conflict.vaultConflict), SyncError);
}

// Asks the engine directly, without any sync. Each obstacle is removed before the next is added,
// so every refusal has a single cause.
TEST_F(VaultIdentity, WhatMayJoin) {
  Device d(dir.path(), "d", "DDDDDDDD-0000-0000-0000-000000000004");
  SyncEngine engine = d.engine(client, d.configuration("/Shared"));
  EXPECT_TRUE(engine.canJoinExistingVault());
  // A hidden file counts as content, unlike an empty folder.
  testing::writeFile(d.layout().pendingDirectory() / ".hidden", "x");
  EXPECT_FALSE(engine.canJoinExistingVault());
  fs::remove_all(d.layout().pendingDirectory());
  fs::create_directories(dir / "elsewhere");
  // The link's target is empty, yet it blocks joining: a symbolic link in place of the memos
  // folder is not treated as an empty folder.
  fs::create_directory_symlink(dir / "elsewhere", d.layout().memosDirectory());
  EXPECT_FALSE(engine.canJoinExistingVault());
  // Removes the link itself, not the folder it points to.
  fs::remove(d.layout().memosDirectory());
  // Content outside the memos and pending folders blocks joining too.
  testing::writeFile(d.layout().root() / "Notes/page.md", "# Page");
  EXPECT_FALSE(engine.canJoinExistingVault());
}

TEST_F(VaultIdentity, FailuresThatStopOrEndTheRun) {
  Device a(dir.path(), "laptop");
  // Created by another device between the listing and the upload.
  client.script([](const std::string& method, const std::string& path, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PUT" && path.ends_with("vault.json")) return HTTPResponse(412, {}, "");
    return std::nullopt;
  });
  // Without the explicit failure after the call, a run that threw nothing would pass unnoticed.
  try {
    sync(a);
    ADD_FAILURE() << "a 412 must end the run";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::vaultChanged());
  }
  // Hands every request back to the gateway, so the next cases depend only on the files.
  client.script(nullptr);

  // Unreadable settings, here or on the server, stop the run with an anomaly in its outcome,
  // whereas the 412 above and the 500 below surface as exceptions.
  testing::writeFile(a.layout().settingsDirectory() / "vault.json", "{ pas du JSON");
  const SyncEngine::Outcome unreadable = sync(a);
  EXPECT_TRUE(unreadable.stoppedAtVaultSettings);
  EXPECT_EQ(unreadable.anomalies,
            std::vector<SyncAnomaly>{SyncAnomaly::actionFailed("réglages du coffre illisibles sur l'appareil", std::nullopt)});

  // Makes the local file readable again, so the next anomaly can only come from the remote one.
  VaultSettingsStore(a.layout()).save(VaultSettings{2, "5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E", dateFromUTC(2026, 1, 1)});
  // Valid JSON of the wrong shape: an array is reported as unreadable just like broken text.
  testing::writeFile(dir / "Shared/.quorvane/vault.json", "[]");
  const SyncEngine::Outcome remote = sync(a);
  EXPECT_EQ(remote.anomalies,
            std::vector<SyncAnomaly>{SyncAnomaly::actionFailed("réglages du coffre illisibles sur le serveur", std::nullopt)});

  client.script([](const std::string& method, const std::string&, const HTTPRequest&) -> std::optional<HTTPResponse> {
    if (method == "PROPFIND") return HTTPResponse(500, {}, "");
    return std::nullopt;
  });
  try {
    sync(a);
    ADD_FAILURE() << "a 500 must end the run";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::unexpectedStatus(500, "consultation des réglages du coffre"));
  }
}

}  // namespace
}  // namespace quorvane
