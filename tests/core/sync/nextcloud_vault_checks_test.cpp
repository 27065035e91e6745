// The vault-conflict resolution and the remote integrity check against the Nextcloud-compatible
// test server on 127.0.0.1 over HTTPS, through the curl client: the conditional MOVE that sets a
// remote vault aside, and checksums the server recomputes.
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"
#include "core/http/sync_error.h"
#include "support/nextcloud_test_server.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Fault = NextcloudTestServer::Fault;

// Each test first syncs a device so that the server holds a real vault, then changes the server's
// files directly or plants a fault, clears the request log and calls the engine. The result is
// checked from three sides: what the engine returns or throws, what lies in the server's folder
// and log, and what the device's state store holds afterwards. A closing sync shows that the
// device can carry on from there.
const std::string kLogin = "jean";
const std::string kPassword = "mot-de-passe";
// Prefix of the paths as the server logs them; on disk the same files sit directly under
// filesFolder(), so "/Vault" is reached in two ways below.
const std::string kFiles = "/remote.php/dav/files/jean";

class NextcloudVaultChecks : public NextcloudServerTest {
 protected:
  void SetUp() override {
    startServer(kLogin, kPassword);
  }

  NextcloudCredentials credentials() const {
    return NextcloudCredentials{NextcloudEndpoints(*Url::parse(server_->base()), kLogin), kPassword};
  }
  SyncEngine engine(Device& device) { return device.engine(client, device.configuration("/Vault"), credentials()); }
  // A new engine is built for each run, so what a device remembers between runs comes from its own
  // stores. The clock moves on by a minute first, which keeps successive runs from sharing one
  // time.
  SyncEngine::Outcome sync(Device& device) {
    device.clock().advance(60);
    return engine(device).synchronize();
  }

  TempDir dir;
  CurlHTTPClient client;
};

TEST_F(NextcloudVaultChecks, KeepLocalSetsTheRemoteVaultAsideOnlyWhileItsIdentityHolds) {
  Device owner(dir.path(), "owner", "AAAAAAAA-0000-0000-0000-000000000001");
  owner.addMemo(1, "remote audio");
  ASSERT_TRUE(sync(owner).isClean());
  Device local(dir.path(), "local", "BBBBBBBB-0000-0000-0000-000000000002");
  local.addMemo(2, "local audio");
  // The owner's vault already fills /Vault under another identity, so this run stops and reports
  // the conflict. The same conflict value serves both resolution attempts below.
  const SyncEngine::Outcome stopped = sync(local);
  ASSERT_TRUE(stopped.vaultConflict);
  VaultLock lock(local.layout().root());

  // Another device rewrites the remote identity file right after it was read: the MOVE's If
  // list no longer holds and nothing moves, though the state was already reset.
  local.stateStore().save(VaultSyncState::fresh("/Vault"));
  const std::string settings = kFiles + "/Vault/.quorvane/vault.json";
  // One added newline leaves the JSON's meaning alone and changes only the bytes, which is enough
  // to break the condition.
  const std::string rewritten = readFile(server_->filesFolder() / "Vault/.quorvane/vault.json") + "\n";
  server_->setFaults({Fault::changing(settings, "GET", 1, rewritten)});
  server_->clearLog();
  try {
    engine(local).resolveVaultConflict(*stopped.vaultConflict, VaultResolution::keepLocal, lock);
    ADD_FAILURE() << "moved although the identity file changed";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.errorCase(), SyncError::Case::vaultChanged);
  }
  std::vector<NextcloudTestServer::LoggedRequest> log = server_->requestLog();
  // The GET that reads the identity file and the refused MOVE, with no second try after the 412.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "MOVE");
  EXPECT_EQ(log[1].status, 412);
  // The state is gone although the move failed, which is why a fresh one is saved again before the
  // second attempt.
  EXPECT_FALSE(local.stateStore().load());
  EXPECT_TRUE(fs::exists(server_->filesFolder() / "Vault/.quorvane/vault.json"));

  server_->setFaults({});
  server_->clearLog();
  local.stateStore().save(VaultSyncState::fresh("/Vault"));
  const VaultResolutionReceipt receipt =
      engine(local).resolveVaultConflict(*stopped.vaultConflict, VaultResolution::keepLocal, lock);
  ASSERT_TRUE(receipt.remoteBackup);
  EXPECT_FALSE(receipt.localBackup);
  const std::string backup = *receipt.remoteBackup;
  ASSERT_TRUE(backup.starts_with("/Vault-Vault-")) << backup;
  // substr(1) drops the leading slash: joining an absolute path with operator/ would discard
  // filesFolder().
  EXPECT_TRUE(fs::exists(server_->filesFolder() / backup.substr(1) / ".quorvane/vault.json"));
  EXPECT_FALSE(fs::exists(server_->filesFolder() / "Vault"));
  EXPECT_FALSE(local.stateStore().load());

  log = server_->requestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "MOVE");
  EXPECT_EQ(log[1].status, 201);
  EXPECT_EQ(log[1].path, kFiles + "/Vault");
  // "F" forbids replacing something that already exists at the destination, so an earlier backup
  // cannot be overwritten.
  EXPECT_EQ(log[1].headers.at("Overwrite"), "F");
  // The list is tagged with the URL of vault.json, not of the folder being moved, and holds that
  // file's quoted ETag in square brackets. The move therefore depends on the identity file staying
  // as it was read.
  const std::string& condition = log[1].headers.at("If");
  EXPECT_TRUE(condition.starts_with("<" + server_->base() + settings + "> ([\"")) << condition;
  EXPECT_TRUE(condition.ends_with("\"])")) << condition;
  EXPECT_EQ(log[1].headers.at("Destination"), server_->base() + kFiles + backup);

  // The local vault is untouched and now meets an empty remote folder of its own.
  EXPECT_EQ(local.memos().size(), 1u);
  EXPECT_TRUE(sync(local).isClean());
}

TEST_F(NextcloudVaultChecks, IntegrityFindsADamagedMemoAndSavesOnce) {
  Device device(dir.path(), "laptop");
  const Memo damaged = device.addMemo(1, "first audio");
  const Memo intact = device.addMemo(2, "second audio");
  ASSERT_TRUE(sync(device).isClean());
  ASSERT_TRUE(device.stateStore().load()->state(damaged.id()).audioVerified);

  // Cutting the local root off the audio path leaves "/...", which is then put behind the remote
  // folder's name.
  const std::string remoteAudio =
      "Vault" + damaged.audioURL.string().substr(device.layout().root().string().size());
  // Same eleven bytes in length, with only the last letter's case changed, so a size comparison
  // would miss it and the checksum has to find it.
  writeFile(server_->filesFolder() / remoteAudio, "first audiO");
  server_->clearLog();
  const IntegrityReport report = engine(device).verifyRemoteIntegrity(false);
  EXPECT_EQ(report.damaged, std::vector<MemoID>{damaged.id()});
  EXPECT_EQ(report.intact, std::vector<MemoID>{intact.id()});
  EXPECT_EQ(report.requestCount, 2);
  for (const auto& request : server_->requestLog()) {
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(request.headers.at("X-Recalculate-Hash"), "sha256");
  }
  const VaultSyncState saved = *device.stateStore().load();
  // Losing this mark is what makes the next sync upload the audio again; the intact memo keeps its
  // own.
  EXPECT_FALSE(saved.state(damaged.id()).audioVerified);
  EXPECT_TRUE(saved.state(intact.id()).audioVerified);

  // The next run sends the memo again; the check then finds the server whole.
  EXPECT_TRUE(sync(device).isClean());
  EXPECT_TRUE(engine(device).verifyRemoteIntegrity(false).isClean());
}

}  // namespace
}  // namespace quorvane
