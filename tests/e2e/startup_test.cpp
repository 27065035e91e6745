// The process as the front end meets it: arguments, the vault lock, standard input and output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>

#include <chrono>
#include <thread>

#include "core/common/json.h"
#include "core/vault/memo_id.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::runBridge;
using testing::runProcess;
using testing::TempDir;

// Expected error texts are compared byte for byte, final newline and typographic apostrophe
// included, so rewording one in the program means changing it here too.
const std::string kMissingArguments = "Coffre ou identifiant d’appareil manquant.\n";
const std::string kOldFormat = "Ce coffre utilise l’ancien format chiffré. Ouvrez une copie au format actuel.\n";

TEST(Startup, RequiresExactlyTwoArgumentsAndCreatesNothingOtherwise) {
  TempDir dir;
  const auto vault = (dir / "vault").string();
  // Zero, one and three arguments. Two of the lists name the vault path, which gives the check
  // after the loop its meaning: a refused run must not have created that folder.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {vault}, {vault, "device", "extra"}}) {
    const auto result = runProcess(QV_BRIDGE_EXECUTABLE, arguments, R"({"action":"list"})");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kMissingArguments);
  }
  EXPECT_FALSE(std::filesystem::exists(vault));
}

// The request is one the program rejects, so folders and identity file must appear before the
// action is looked up.
TEST(Startup, CreatesMissingFoldersOwnerOnlyAndTheIdentityFile) {
  TempDir dir;
  const auto vault = dir / "a/b/vault";
  // Rounded down because createdAt carries whole seconds: a run at 100.7 records 100, which would
  // fail a comparison with 100.7 but passes against 100.
  const double before = std::floor(Date::now().secondsSince1970);
  // The doubled trailing slash must still lead to the same folder, since every path below is built
  // without it.
  const auto result = runBridge(vault.string() + "//", R"({"action":"nope"})");
  const double after = Date::now().secondsSince1970;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Action inconnue.\n");

  for (const auto& folder : {dir / "a", dir / "a/b", vault, vault / ".quorvane"}) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type bits. The intermediate folders are held to owner-only access as
    // well, not just the vault.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  const std::string bytes = testing::readFile(vault / ".quorvane/vault.json");
  const json::Value value = json::parse(bytes);
  const std::string createdAt = value["createdAt"].get<std::string>();
  const std::string vaultId = value["vaultId"].get<std::string>();
  // Both values are spliced in from the parsed file, so this pins the layout alone: key order,
  // two-space indent, a space before each colon, no final newline.
  EXPECT_EQ(bytes, "{\n  \"createdAt\" : \"" + createdAt + "\",\n  \"schemaVersion\" : 2,\n  \"vaultId\" : \"" + vaultId + "\"\n}");
  const double created = parseISO8601(createdAt)->secondsSince1970;
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The identifier's time part is the creation date, to the millisecond, within that second.
  ASSERT_TRUE(MemoID::fromRawValue(vaultId));
  // Only the first ten characters encode the time, and their text order follows time order. For a
  // creation date of 100 the bounds are the prefixes for 100.000 and 100.999.
  const std::string lowest = MemoID(Date{created}).rawValue().substr(0, 10);
  const std::string highest = MemoID(Date{created + 0.999}).rawValue().substr(0, 10);
  EXPECT_GE(vaultId.substr(0, 10), lowest);
  EXPECT_LE(vaultId.substr(0, 10), highest);

  // A second request leaves the identity alone.
  runBridge(vault.string(), R"({"action":"nope"})");
  EXPECT_EQ(testing::readFile(vault / ".quorvane/vault.json"), bytes);
}

TEST(Startup, AVaultPathThatIsAFileFails) {
  TempDir dir;
  testing::writeFile(dir / "file", "x");
  const auto result = runBridge((dir / "file").string(), R"({"action":"list"})");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The wording is left open here; the test asks only for a message that ends its line.
  EXPECT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.back(), '\n');
  EXPECT_EQ(testing::readFile(dir / "file"), "x");
}

TEST(Startup, RefusesTheOldEncryptedFormatBeforeReadingTheRequest) {
  // A file or a folder at the keys path must both trigger the refusal, and the file is empty, so
  // presence decides and not content.
  for (bool asFolder : {false, true}) {
    TempDir dir;
    const auto keys = dir / "v/.quorvane/keys/vault.keys.json";
    if (asFolder) {
      std::filesystem::create_directories(keys);
    } else {
      testing::writeFile(keys, "");
    }
    // This request would fail to decode, so receiving the old-format message proves that the
    // format check comes first.
    const auto result = runBridge((dir / "v").string(), "not even json");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kOldFormat);
    EXPECT_FALSE(std::filesystem::exists(dir / "v/.quorvane/vault.json"));
  }
}

TEST(Startup, RefusesASettingsFolderThatIsALinkAndWritesNothingThroughIt) {
  TempDir dir;
  std::filesystem::create_directories(dir / "v");
  std::filesystem::create_directories(dir / "elsewhere");
  // The link target exists and starts empty, so anything written through the link would show up
  // there.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "v/.quorvane");
  const auto result = runBridge((dir / "v").string(), R"({"action":"list"})");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Le dossier « .quorvane » du coffre est un lien symbolique. Ce coffre ne peut pas être ouvert.\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(Startup, ARelativeVaultWithoutAWorkingFolderFailsInsteadOfLandingAtTheRoot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "gone");
  // This descriptor is the way back: once the working folder is removed, no relative path can lead
  // out of it.
  const int here = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(here, 0);
  ASSERT_EQ(::chdir((dir / "gone").c_str()), 0);
  // The process now stands in a folder that has no path, and the bridge process inherits that
  // state, so it cannot make its relative argument absolute.
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  // The process number keeps the name from matching something that already exists at the root.
  const std::string name = "quorvane-relative-vault-" + std::to_string(::getpid());
  const auto result = runBridge(name, R"({"action":"list"})");
  // Restored before the expectations, because the working folder belongs to the whole process and
  // later tests would otherwise run in the deleted one.
  ASSERT_EQ(::fchdir(here), 0);
  ::close(here);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Impossible de déterminer le dossier de travail pour « " + name + " » : fichier ou dossier introuvable.\n");
  EXPECT_FALSE(std::filesystem::exists("/" + name));
  std::error_code ignored;
  std::filesystem::remove_all("/" + name, ignored);  // only ever made by a regression
}

TEST(Startup, RequestsThatDoNotDecodeFailBeforeTheIdentityFile) {
  // Covers empty input, broken JSON, a missing outer action, wrongly typed fields and a malformed
  // identifier. The last three contain a zero byte, appended to a std::string so that it is really
  // sent: a reader stopping there would accept the first two as a valid list request.
  const std::string requests[] = {
      "",
      "not json",
      "{}",
      R"({"action":"list","durationMs":"5"})",
      R"({"action":"list","attachmentID":"1234"})",
      R"({"network":{"action":"sync"}})",
      R"({"action":"list","network":{"paths":"x"}})",
      std::string(R"({"action":"list"})") + '\0',
      std::string(R"({"action":"list"})") + '\0' + "x",
      std::string(R"({"action":"li)") + '\0' + R"(st"})",
  };
  for (const std::string& request : requests) {
    TempDir dir;
    const auto result = runBridge((dir / "v").string(), request);
    EXPECT_EQ(result.status, 1) << request;
    EXPECT_EQ(result.out, "") << request;
    EXPECT_FALSE(result.err.empty()) << request;
    EXPECT_FALSE(std::filesystem::exists(dir / "v/.quorvane/vault.json")) << request;
  }
}

TEST(Startup, RoutesToTheVaultOrTheNetworkActions) {
  TempDir dir;
  const auto vault = (dir / "v").string();
  // Action names are case-sensitive. In the last case the outer action is valid, yet the network
  // error is expected: a network object takes precedence over it.
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"action":"List"})", "Action inconnue.\n"},
      {R"({"action":"LIST"})", "Action inconnue.\n"},
      {R"({"action":""})", "Action inconnue.\n"},
      {R"({"action":"list","network":{"action":"teleport"}})", "Action réseau inconnue.\n"},
  };
  for (const auto& c : cases) {
    const auto result = runBridge(vault, c.request);
    EXPECT_EQ(result.status, 1) << c.request;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error) << c.request;
  }
  // A network request on a fresh vault still gets the identity file first.
  TempDir fresh;
  runBridge((fresh / "v").string(), R"({"action":"x","network":{"action":"teleport"}})");
  EXPECT_TRUE(std::filesystem::exists(fresh / "v/.quorvane/vault.json"));
}

TEST(Startup, RequestsOnOneVaultRunOneAfterTheOther) {
  TempDir dir;
  const auto vault = dir / "v";
  std::filesystem::create_directories(vault);
  // Hold the lock from a child process, as another request would.
  int ready[2];
  // The pipe orders the two processes: the child writes its byte only after taking the lock, so
  // the parent's blocking read returns once the vault is held.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // The lock is taken on the vault folder itself, and the kernel releases it when the child
    // exits and its descriptor closes.
    const int fd = ::open(vault.c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::usleep(700 * 1000);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The child keeps the lock about 700 ms after its byte. The 500 ms threshold leaves room for a
  // late start here: beginning 100 ms late still means waiting about 600 ms.
  const auto start = std::chrono::steady_clock::now();
  const auto result = runBridge(vault.string(), R"({"action":"nope"})");
  const auto waited = std::chrono::steady_clock::now() - start;
  int status;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(result.err, "Action inconnue.\n");
  // The request could only run once the holder had exited.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace quorvane
