// "folder-sync" against a shared folder that a careless or hostile second device filled, and
// that two vaults of this machine synchronise at the same moment.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "e2e/network_fixture.h"
#include "support/memory_limit.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::treeSnapshot;

// A memo identifier no vault of these tests holds.
constexpr const char* kForeignID = "01MA390SHT9K0KZAW0H7K8AHZS";

class SharedFolder : public testing::NetworkTest {
 protected:
  fs::path folder() const { return dir_ / "Partage"; }

  std::string folderSync(const std::string& extra = "") const {
    return R"({"action":"folder-sync","folder":")" + folder().string() + R"(","storage":")" + storage().string() +
           "\"" + extra + "}";
  }

  // B joined to A's vault through the folder.
  void join(const fs::path& a, const fs::path& b) {
    reply(a, folderSync());
    const std::string remoteID =
        json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
    reply(b, folderSync(R"(,"remoteID":")" + remoteID + "\""));
  }

  // A sparse file of `bytes` bytes: it costs the disk nothing, a whole read costs its size.
  static void plantSparse(const fs::path& file, uintmax_t bytes) {
    fs::create_directories(file.parent_path());
    testing::writeFile(file, "{");
    fs::resize_file(file, bytes);
  }

  static bool holdsFileNamed(const fs::path& root, const std::string& part) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename().string().find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(SharedFolder, HugeFilesFromTheOtherSideAreNeverReadWhole) {
  if (!testing::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
  const fs::path a = dir_ / "A", b = dir_ / "B";
  populate(a);
  join(a, b);

  // 2 GB named like a memo's metadata: reported once as unreadable, never adopted, and the rest of
  // the run goes on (a memo made on A since still reaches the folder). The guard is far above
  // what a run needs and far below the file.
  const std::string metadata = "memos/2026/12/20261217T000000Z-" + std::string(kForeignID) + ".json";
  plantSparse(folder() / metadata, uintmax_t{2} << 30);
  const std::string memo = ingest(a, "second enregistrement");
  const std::string request = R"({"action":"network","network":)" + folderSync() + "}";
  const size_t guard = size_t{1536} << 20;
  const testing::ProcessResult guarded = testing::runBridgeWithin(guard, 120, a.string(), request);
  EXPECT_EQ(guarded.status, 0) << guarded.err;
  EXPECT_EQ(guarded.out,
            R"({"network":{"message":"Synchronisation terminée. 1 souvenir(s) envoyé(s), 0 reçu(s).\n)"
            R"(métadonnées illisibles : \/Partage\/)" + std::string("memos\\/2026\\/12\\/20261217T000000Z-") + kForeignID +
                R"(.json","warning":true}})");
  EXPECT_TRUE(holdsFileNamed(folder() / "memos", memo));
  EXPECT_FALSE(holdsFileNamed(a / "memos", kForeignID));

  // The other vault meets the same file the same way and still receives the new memo.
  const std::string received = reply(b, folderSync());
  EXPECT_NE(received.find("0 souvenir(s) envoyé(s), 1 reçu(s).\\nmétadonnées illisibles"), std::string::npos) << received;
  EXPECT_TRUE(holdsFileNamed(b / "memos", memo));
  EXPECT_FALSE(holdsFileNamed(b / "memos", kForeignID));
  EXPECT_EQ(fs::file_size(folder() / metadata), uintmax_t{2} << 30);

  // An identity file over its bound ends the run with one line, the vault left as it was.
  plantSparse(folder() / ".quorvane" / "vault.json", uintmax_t{3} << 30);
  const auto before = treeSnapshot(a);
  const testing::ProcessResult refused = testing::runBridgeWithin(guard, 120, a.string(), request);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Le fichier d’identité du coffre distant est trop volumineux pour être lu.\n");
  EXPECT_EQ(treeSnapshot(a), before);
}

TEST_F(SharedFolder, TwoVaultsSyncingOneFolderAtTheSameMomentBothSucceed) {
  const fs::path a = dir_ / "A", b = dir_ / "B";
  populate(a);
  join(a, b);

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Both sides bring a memo and a journal entry, so that both runs store, rename and write
    // notes in the same folders.
    for (const fs::path& vault : {a, b}) {
      ingest(vault, "enregistrement " + vault.filename().string() + std::to_string(round));
      vaultRequest(vault, R"({"action":"create","text":"Jour )" + std::to_string(round) + " de " +
                              vault.filename().string() + "\"}");
    }
    testing::ProcessResult first, second;
    std::thread other([&] { second = network(b, folderSync()); });
    first = network(a, folderSync());
    other.join();
    for (const testing::ProcessResult* result : {&first, &second}) {
      EXPECT_EQ(result->status, 0) << result->err;
      EXPECT_EQ(result->err, "");
      EXPECT_NE(result->out.find(R"("warning":false)"), std::string::npos) << result->out;
    }
  }

  // One more run each way, and both vaults hold every memo and every entry.
  reply(a, folderSync());
  reply(b, folderSync());
  reply(a, folderSync());
  const auto identifiers = [&](const fs::path& vault) {
    std::set<std::string> ids;
    const json::Value listed = vaultRequest(vault, R"({"action":"list"})");
    for (const auto& item : listed["items"])
      if (!item["deleted"].get<bool>()) ids.insert(item["id"].get<std::string>());
    return ids;
  };
  const std::set<std::string> inA = identifiers(a);
  EXPECT_EQ(inA.size(), size_t{2 + 4 * kRounds});
  EXPECT_TRUE(inA == identifiers(b));
}

}  // namespace
}  // namespace quorvane
