// Settling a vault conflict on temporary folders through the folder gateway: what fails before
// any request, the empty vault of keepRemote with its private backup, the merged vault and the
// merges refused, the staging folder that never outlives a call, and the request's lock, which
// follows the vault path across the swap.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "scripted_client.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::ScriptedClient;
using testing::TempDir;

const std::string kRemoteID = "AAAAAAAA-0000-0000-0000-000000000001";
const std::string kLocalID = "BBBBBBBB-0000-0000-0000-000000000002";

// Whether another open file of the folder now at `path` can take its lock.
bool lockableElsewhere(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

std::string purgeRecord(const std::vector<std::string>& names) {
  std::string out = "{\"names\":[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  return out + "]}";
}

// The real file system, except for the folder moves a test makes fail.
class FailingMoves final : public FileSystem {
 public:
  std::function<bool(const fs::path& from, const fs::path& to)> fails;

  void renameNoReplace(const fs::path& from, const fs::path& to) override {
    if (fails && fails(from, to)) throw FileSystemError("rename", from, EIO);
    FileSystem::renameNoReplace(from, to);
  }
};

class VaultConflictResolution : public ::testing::Test {
 protected:
  VaultConflictResolution()
      : owner(dir.path(), "owner", kRemoteID), local(dir.path(), "local", kLocalID, moves) {}

  // The remote folder holds the owner's vault; the local vault meets it and stops.
  VaultConflict conflict(Device* remoteOwner = nullptr) {
    EXPECT_TRUE((remoteOwner ? *remoteOwner : owner).sync(client, "/Shared").isClean());
    const SyncEngine::Outcome stopped = local.sync(client, "/Shared");
    EXPECT_TRUE(stopped.vaultConflict);
    local.stateStore().save(VaultSyncState::fresh("/Shared"));  // what an earlier run left
    client.log.clear();
    return stopped.vaultConflict.value_or(VaultConflict{});
  }

  VaultResolutionReceipt resolve(const VaultConflict& conflict, VaultResolution how, const std::string& root = "/Shared") {
    return local.engine(client, local.configuration(root)).resolveVaultConflict(conflict, how, lock);
  }

  static SyncError::Case failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const SyncError& error) {
      return error.errorCase();
    }
    ADD_FAILURE() << "no SyncError";
    return SyncError::Case::invalidServerURL;
  }

  fs::path backups() const { return local.layout().backupsDirectory(); }
  std::vector<std::string> backupNames() const {
    std::vector<std::string> names;
    if (fs::exists(backups()))
      for (const auto& item : fs::directory_iterator(backups())) names.push_back(item.path().filename().string());
    return names;
  }

  TempDir dir;
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{dir / "Shared", checksum, access};
  ScriptedClient client{&gateway};
  FailingMoves moves;
  Device owner;
  Device local;
  VaultLock lock{local.layout().root()};
};

TEST_F(VaultConflictResolution, StaleConflictsFailBeforeAnyRequest) {
  const VaultConflict current = conflict();
  VaultConflict otherFolder = current;
  otherFolder.remoteFolder += "-2";
  VaultConflict sameIDs = current;
  sameIDs.remoteID = sameIDs.localID;
  struct Case {
    const char* name;
    VaultConflict conflict;
    std::string root;
  };
  for (const Case& c : std::vector<Case>{{"empty root", current, ""},
                                         {"root of the account", current, "/"},
                                         {"a dot-dot part", current, "/Shared/../Shared"},
                                         {"another remote folder", otherFolder, "/Shared"},
                                         {"one vault on both sides", sameIDs, "/Shared"}}) {
    for (const VaultResolution how : {VaultResolution::keepLocal, VaultResolution::merge, VaultResolution::keepRemote})
      EXPECT_EQ(failureOf([&] { resolve(c.conflict, how, c.root); }), SyncError::Case::vaultChanged) << c.name;
  }
  EXPECT_TRUE(client.log.empty());
  EXPECT_TRUE(local.stateStore().load());
}

TEST_F(VaultConflictResolution, RemoteIdentityChangedMeanwhile) {
  const VaultConflict current = conflict();
  // The remote file now carries the local identity: no longer the conflict the user answered.
  VaultSettingsStore(VaultLayout(dir / "Shared")).save(VaultSettings{2, kLocalID, dateFromUTC(2026, 1, 1)});
  EXPECT_EQ(failureOf([&] { resolve(current, VaultResolution::keepRemote); }), SyncError::Case::vaultChanged);
  fs::remove(dir / "Shared/.quorvane/vault.json");
  EXPECT_EQ(failureOf([&] { resolve(current, VaultResolution::keepRemote); }), SyncError::Case::vaultChanged);
  EXPECT_TRUE(backupNames().empty());
  EXPECT_TRUE(local.stateStore().load());
}

TEST_F(VaultConflictResolution, KeepLocalAnswers) {
  const VaultConflict current = conflict();
  struct Case {
    const char* name;
    bool etag;
    int moveStatus;
    SyncError::Case failure;
    int requests;
  };
  const std::vector<Case> cases = {
      {"no ETag on the identity file: no MOVE", false, 201, SyncError::Case::vaultChanged, 1},
      {"folder gone", true, 404, SyncError::Case::vaultChanged, 2},
      {"identity changed or backup taken", true, 412, SyncError::Case::vaultChanged, 2},
      {"credentials refused", true, 401, SyncError::Case::credentialsRevoked, 2},
      {"quota", true, 507, SyncError::Case::quotaExceeded, 2},
      {"server failure", true, 500, SyncError::Case::unexpectedStatus, 2},
  };
  for (const Case& c : cases) {
    client.script([&](const std::string& method, const std::string& path, const HTTPRequest& request)
                      -> std::optional<HTTPResponse> {
      if (method == "MOVE") return HTTPResponse(c.moveStatus, {}, "");
      if (c.etag) return std::nullopt;
      HTTPResponse answer = gateway.send(request);
      answer.headers.erase("ETag");
      answer.headers.erase("OC-ETag");
      (void)path;
      return answer;
    });
    client.log.clear();
    try {
      resolve(current, VaultResolution::keepLocal);
      ADD_FAILURE() << c.name;
    } catch (const SyncError& error) {
      EXPECT_EQ(error.errorCase(), c.failure) << c.name;
      if (c.failure == SyncError::Case::unexpectedStatus) {
        EXPECT_EQ(error.detail(), "archivage du coffre Nextcloud");
      }
    }
    EXPECT_EQ(client.log.size(), static_cast<size_t>(c.requests)) << c.name;
  }
  EXPECT_TRUE(fs::exists(dir / "Shared/.quorvane/vault.json"));
  EXPECT_TRUE(backupNames().empty());
}

TEST_F(VaultConflictResolution, MergeRefusedWhenTheRemoteFolderChangesDuringItsSurvey) {
  const VaultConflict current = conflict();
  int listings = 0;
  client.script([&](const std::string& method, const std::string& path, const HTTPRequest& request)
                    -> std::optional<HTTPResponse> {
    if (method != "PROPFIND" || path != "/Shared" || request.headers.at("Depth") != "0") return std::nullopt;
    // The gateway gives folders no ETag; the second reading finds one (listed with a trailing
    // "/", which still names the vault folder).
    if (++listings == 1) return gateway.send(request);
    return HTTPResponse(207, {},
                        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                        "<d:href>/remote.php/dav/files/folder/Shared/</d:href><d:propstat><d:prop>"
                        "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"new\"</d:getetag>"
                        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
  });
  EXPECT_EQ(failureOf([&] { resolve(current, VaultResolution::merge); }), SyncError::Case::vaultChanged);
  EXPECT_EQ(listings, 2);
  EXPECT_TRUE(backupNames().empty());
  EXPECT_TRUE(local.stateStore().load());
}

TEST_F(VaultConflictResolution, KeepRemoteLeavesAnEmptyVaultOfTheRemoteIdentityAndAPrivateBackup) {
  const Memo memo = local.addMemo(1, "local audio");
  const VaultConflict current = conflict();
  const fs::path vault = local.layout().root();
  const auto before = testing::treePicture(vault);
  // A request that opened the vault before the swap and waits for its lock.
  const int waiter = ::open(vault.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(waiter, 0);

  const VaultResolutionReceipt receipt = resolve(current, VaultResolution::keepRemote);

  ASSERT_TRUE(receipt.localBackup);
  EXPECT_FALSE(receipt.remoteBackup);
  EXPECT_EQ(receipt.localBackup->parent_path(), dir / "local/VaultBackups");
  const std::string name = receipt.localBackup->filename().string();
  // "Vault-" + the engine clock's compact time + "-" + 8 upper-case hexadecimal digits.
  ASSERT_EQ(name.size(), 6u + 16 + 1 + 8) << name;
  EXPECT_EQ(name.substr(0, 23), "Vault-" + VaultLayout::compactTimestamp(local.clock().now()) + "-");
  EXPECT_EQ(name.substr(23).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(backups().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(backupNames(), std::vector<std::string>{name});  // no staging folder left

  EXPECT_EQ(testing::treePicture(*receipt.localBackup), before);
  EXPECT_EQ(VaultSettingsStore(local.layout()).loadSettings(),
            VaultSettingsStore(VaultLayout(dir / "Shared")).loadSettings());
  for (const char* folder : {"memos", ".trash", ".pending"}) EXPECT_TRUE(fs::is_empty(vault / folder)) << folder;
  EXPECT_FALSE(fs::exists(vault / "entries"));
  EXPECT_TRUE(local.memos().empty());
  EXPECT_FALSE(local.stateStore().load());
  // Only the remote identity file was read.
  EXPECT_EQ(client.log, std::vector<std::string>{"GET /Shared/.quorvane/vault.json"});
  (void)memo;

  // The request holds the folder now at the vault path, and still the one it moved away.
  EXPECT_TRUE(lock.guards(vault));
  EXPECT_FALSE(lockableElsewhere(vault));
  EXPECT_NE(::flock(waiter, LOCK_EX | LOCK_NB), 0);
  // A request that comes next waits, and then works in the new vault, not in the backup.
  std::optional<bool> nextGuardsVault;
  std::thread next([&] {
    const VaultLock after(vault);
    nextGuardsVault = after.guards(vault);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(nextGuardsVault);
  { VaultLock released = std::move(lock); }
  next.join();
  EXPECT_EQ(nextGuardsVault, true);
  EXPECT_EQ(::flock(waiter, LOCK_EX | LOCK_NB), 0);
  ::close(waiter);
}

TEST_F(VaultConflictResolution, MergeKeepsTheLocalVaultUnderTheRemoteIdentity) {
  const Memo kept = local.addMemo(1, "kept audio");
  const Memo purgedHere = local.addMemo(2, "purged audio");
  owner.addMemo(3, "remote audio");
  JournalEntryStore localJournal(local.layout(), local.checksum());
  const JournalEntryFile entry = localJournal.create(Uuid::random(), "une note", std::nullopt, dateFromUTC(2026, 3, 1));
  // A local record names a memo whose files are still here; the remote vault has its own record.
  const std::string localRecord = purgeRecord({"memo:" + purgedHere.id().rawValue()});
  ASSERT_TRUE(localJournal.adoptPurgeRecord(checksum.sha256(std::string_view(localRecord)) + ".purge", localRecord));
  const VaultConflict current = conflict();
  const std::string remoteRecord = purgeRecord({"memo:01JNB0Z8K3QW5E7R9T2Y4V0099"});
  const std::string remoteRecordName = checksum.sha256(std::string_view(remoteRecord)) + ".purge";
  testing::writeFile(dir / "Shared/entries/.purged" / remoteRecordName, remoteRecord);
  // Records a run would skip as unreadable do not stop the join either: they purge nothing.
  for (const std::string& bad : {std::string("{"), std::string(JournalEntryStore::maximumPurgeRecordBytes + 1, ' '),
                                 purgeRecord({"memo:" + kept.id().rawValue()})})
    testing::writeFile(dir / "Shared/entries/.purged" / (checksum.sha256(std::string_view(bad + "x")) + ".purge"), bad);

  const VaultResolutionReceipt receipt = resolve(current, VaultResolution::merge);
  ASSERT_TRUE(receipt.localBackup);
  EXPECT_TRUE(fs::exists(*receipt.localBackup / "memos"));
  EXPECT_EQ(VaultSettingsStore(local.layout()).loadSettings()->vaultId, kRemoteID);
  const auto memos = local.memos();
  EXPECT_TRUE(memos.contains(kept.id().rawValue()));
  EXPECT_FALSE(memos.contains(purgedHere.id().rawValue()));
  EXPECT_FALSE(fs::exists(purgedHere.audioURL));
  const JournalEntryStore merged(local.layout(), local.checksum());
  EXPECT_EQ(merged.purgeRecords(), (std::map<std::string, std::string>{{remoteRecordName, remoteRecord}}));
  EXPECT_TRUE(fs::exists(merged.url(entry)));
  EXPECT_EQ(backupNames().size(), 1u);
  EXPECT_FALSE(local.stateStore().load());
  EXPECT_TRUE(lock.guards(local.layout().root()));
  EXPECT_FALSE(lockableElsewhere(local.layout().root()));
}

TEST_F(VaultConflictResolution, RefusedMergesLeaveTheVaultAndNoStagingBehind) {
  const Memo shared = local.addMemo(1, "local audio");
  const Memo named = local.addMemo(2, "named audio");
  struct Case {
    const char* name;
    std::function<void(Device&)> arrange;
  };
  const std::vector<Case> cases = {
      {"one memo identifier on both sides", [&](Device& remote) { remote.addMemo(1, "remote audio of the same id"); }},
      {"a remote purge naming a local memo",
       [&](Device&) {
         const std::string record = purgeRecord({"memo:" + named.id().rawValue()});
         testing::writeFile(dir / "Shared/entries/.purged" / (checksum.sha256(std::string_view(record)) + ".purge"),
                            record);
       }},
  };
  int index = 0;
  for (const Case& c : cases) {
    fs::remove_all(dir / "Shared");
    fs::create_directories(dir / "Shared");
    Device remote(dir.path(), "owner-" + std::to_string(++index), kRemoteID);
    c.arrange(remote);
    const VaultConflict current = conflict(&remote);
    const auto before = testing::treePicture(local.layout().root());
    EXPECT_EQ(failureOf([&] { resolve(current, VaultResolution::merge); }), SyncError::Case::unsafeVaultMerge) << c.name;
    EXPECT_EQ(testing::treePicture(local.layout().root()), before) << c.name;
    EXPECT_TRUE(backupNames().empty()) << c.name;  // the staging folder is gone
    EXPECT_TRUE(local.stateStore().load()) << c.name;  // refused before the reset
    EXPECT_TRUE(lock.guards(local.layout().root())) << c.name;
    EXPECT_FALSE(lockableElsewhere(local.layout().root())) << c.name;
    // The server was only read.
    for (const std::string& line : client.log)
      EXPECT_TRUE(line.starts_with("GET ") || line.starts_with("PROPFIND ")) << line;
  }
  (void)shared;
}

TEST_F(VaultConflictResolution, CancelledBeforeTheSwapChangesNothing) {
  local.addMemo(1, "local audio");
  const VaultConflict current = conflict();
  const auto before = testing::treePicture(local.layout().root());
  CancellationToken token;
  token.cancel();
  const CancellationScope scope(token);
  EXPECT_THROW(resolve(current, VaultResolution::keepRemote), CancellationError);
  EXPECT_EQ(testing::treePicture(local.layout().root()), before);
  EXPECT_TRUE(backupNames().empty());
  EXPECT_TRUE(lock.guards(local.layout().root()));
}

// The staging folder cannot take the vault's path once the vault moved into its backup: the
// vault moves back whole, still under this request's lock, no staging folder stays and the
// move's own error is reported. When even the move back fails, the whole vault lies in its
// backup, and the error reported is still the first one.
TEST_F(VaultConflictResolution, FailedSwapPutsTheVaultBack) {
  local.addMemo(1, "local audio");
  const VaultConflict current = conflict();
  const fs::path vault = local.layout().root();
  const auto before = testing::treePicture(vault);
  const auto stagingToVault = [&](const fs::path& from, const fs::path& to) {
    return to == vault && from.filename().string().starts_with(".Vault-");
  };
  const auto reportsTheSwap = [&](VaultResolution how) {
    try {
      resolve(current, how);
      ADD_FAILURE() << "the swap went through";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.code(), EIO);
      EXPECT_EQ(error.path().filename().string().substr(0, 7), ".Vault-") << error.what();
    }
  };

  for (const VaultResolution how : {VaultResolution::keepRemote, VaultResolution::merge}) {
    SCOPED_TRACE(how == VaultResolution::merge ? "merge" : "keepRemote");
    moves.fails = stagingToVault;
    reportsTheSwap(how);
    EXPECT_EQ(testing::treePicture(vault), before);
    EXPECT_EQ(VaultSettingsStore(local.layout()).loadSettings()->vaultId, kLocalID);
    EXPECT_TRUE(backupNames().empty());  // the vault moved out of its backup, the staging folder is gone
    EXPECT_TRUE(lock.guards(vault));
    EXPECT_FALSE(lockableElsewhere(vault));
  }

  moves.fails = [&](const fs::path& from, const fs::path& to) {
    return stagingToVault(from, to) || (to == vault && from.parent_path() == backups());
  };
  reportsTheSwap(VaultResolution::keepRemote);
  EXPECT_FALSE(fs::exists(vault));
  const std::vector<std::string> left = backupNames();
  ASSERT_EQ(left.size(), 1u);  // the backup alone: no staging folder
  EXPECT_EQ(testing::treePicture(backups() / left[0]), before);
  EXPECT_TRUE(lock.guards(backups() / left[0]));
}

}  // namespace
}  // namespace quorvane
