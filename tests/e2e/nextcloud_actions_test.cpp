// "sync", "pair-start" and "pair-poll" through the real executable against servers on 127.0.0.1
// over HTTPS: the Nextcloud-compatible test server, Apache mod_dav, and a scripted login-flow
// server whose answers point at other origins. While they run, every command line of the curl
// children is collected to show that no secret ever reaches one.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>

#include "core/common/base64.h"
#include "e2e/network_fixture.h"
#include "support/loopback_servers.h"
#include "support/nextcloud_test_server.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::NextcloudTestServer;
using Fault = NextcloudTestServer::Fault;

const std::string kLogin = "jean";
const std::string kPassword = "secret-Applicatif-8f3b";

// The bytes of a /proc file, or what could be read of it: the process may end during the read,
// which then fails with ESRCH, and a stream would throw on this watcher's thread.
std::string readProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string readLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Watches /proc for curl processes whose parent is the bridge executable and keeps their
// command lines, from construction until destruction.
class CurlWitness {
 public:
  CurlWitness() : bridge_(fs::canonical(QV_BRIDGE_EXECUTABLE).string()), thread_([this] { watch(); }) {}
  ~CurlWitness() {
    stop_ = true;
    thread_.join();
  }
  std::set<std::string> commandLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void watch() {
    while (!stop_) {
      DIR* proc = ::opendir("/proc");
      if (proc == nullptr) return;
      while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (readLink("/proc/" + pid + "/exe") != "/usr/bin/curl") continue;
        const std::string text = readProcFile("/proc/" + pid + "/stat");
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (readLink("/proc/" + parent + "/exe") != bridge_) continue;
        std::string line = readProcFile("/proc/" + pid + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.insert(line);
      }
      ::closedir(proc);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  std::string bridge_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

// Every regular file below `root` that holds `secret`.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (testing::readFile(entry.path()).find(secret) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

class NextcloudActions : public testing::NetworkTest {
 protected:
  void SetUp() override {
    if (!NextcloudTestServer::available()) GTEST_SKIP() << "python3 is not installed";
    fs::create_directories(dir_ / "certificats");
    certificates_ = std::make_unique<testing::TestCertificates>(testing::TestCertificates::make(dir_ / "certificats"));
    fs::create_directories(dir_ / "serveur");
    server_ = std::make_unique<NextcloudTestServer>(dir_ / "serveur", *certificates_, kLogin, kPassword);
    ASSERT_TRUE(server_->ready()) << server_->errors();
    fs::create_directories(dir_ / "tmp");
    caBundle_ = std::make_unique<testing::ScopedEnv>("CURL_CA_BUNDLE", certificates_->authority.c_str());
    temporary_ = std::make_unique<testing::ScopedEnv>("TMPDIR", (dir_ / "tmp").c_str());
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->errors(), "");
    }
  }

  std::string syncRequest(const std::string& password = kPassword) const {
    return R"({"action":"sync","server":")" + server_->base() + R"(","login":")" + kLogin + R"(","password":")" +
           password + R"(","folder":"Quorvane","storage":")" + storage().string() + "\"}";
  }

  testing::ProcessResult call(const fs::path& vault, const std::string& member) {
    return network(vault, member);
  }
  std::string ok(const fs::path& vault, const std::string& member) {
    const testing::ProcessResult result = call(vault, member);
    EXPECT_EQ(result.status, 0) << member << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  std::string fails(const fs::path& vault, const std::string& member) {
    const testing::ProcessResult result = call(vault, member);
    EXPECT_EQ(result.status, 1) << member << "\n" << result.out;
    EXPECT_EQ(result.out, "");
    return result.err;
  }

  fs::path stateFolder() const {
    for (const auto& entry : fs::directory_iterator(storage() / "nextcloud")) return entry.path();
    return {};
  }
  json::Value syncState() const { return json::parse(testing::readFile(stateFolder() / "sync.json")); }

  std::unique_ptr<testing::TestCertificates> certificates_;
  std::unique_ptr<NextcloudTestServer> server_;
  std::unique_ptr<testing::ScopedEnv> caBundle_, temporary_;
};

TEST_F(NextcloudActions, SyncRunsAgainstTheServerAndNoSecretLeavesTheProcess) {
  const fs::path a = dir_ / "A";
  populate(a);
  ingest(a, std::string(10'485'761, 'g'));  // one byte over the chunking threshold

  CurlWitness witness;
  EXPECT_EQ(ok(a, syncRequest()),
            R"({"network":{"message":"Synchronisation terminée. 3 souvenir(s) envoyé(s), 0 reçu(s).","warning":false}})");
  const auto log = server_->requestLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) { return r.method == "REPORT" && r.status == 403; }));
  // The memo over the chunking threshold went through an upload session and arrives whole.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) {
    return r.method == "MOVE" && r.path.find("/remote.php/dav/uploads/jean/") == 0 && r.path.ends_with("/.file");
  }));
  bool large = false;
  for (const auto& entry : fs::recursive_directory_iterator(server_->filesFolder()))
    large = large || (entry.is_regular_file() && entry.file_size() == 10'485'761);
  EXPECT_TRUE(large);
  EXPECT_TRUE(fs::exists(server_->filesFolder() / "Quorvane" / ".quorvane" / "vault.json"));
  EXPECT_TRUE(syncState()["differentialUnsupported"].get<bool>());
  EXPECT_TRUE(fs::exists(stateFolder() / "listing-cache.json"));

  server_->clearLog();
  EXPECT_EQ(ok(a, syncRequest()),
            R"({"network":{"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false}})");
  for (const auto& request : server_->requestLog()) {
    EXPECT_NE(request.method, "PUT") << request.path;
    EXPECT_NE(request.method, "REPORT") << request.path;
  }

  // The password and its Basic form never appear on a command line, in a file of the vault,
  // the state folder or the temporary folder (whose exchange files are gone); nor does any
  // address, since some (an upload session's) are capabilities.
  const std::string basic = base64Encode(kLogin + ":" + kPassword);
  const std::set<std::string> lines = witness.commandLines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find(basic), std::string::npos) << line;
    EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
    EXPECT_EQ(line.find(server_->base()), std::string::npos) << line;
    EXPECT_EQ(line.find("/remote.php/"), std::string::npos) << line;
  }
  for (const fs::path& root : {a, storage(), dir_ / "tmp"}) {
    EXPECT_EQ(filesHolding(root, kPassword), std::vector<std::string>()) << root;
    EXPECT_EQ(filesHolding(root, basic), std::vector<std::string>()) << root;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Field 22 of /proc/self/stat: when this process started, in clock ticks since boot.
std::string ownStartTicks() {
  const std::string stat = testing::readFile("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) fields >> field;
  return field;
}

TEST_F(NextcloudActions, WorkFoldersOfKilledExchangesAreRemovedByTheNextProcess) {
  const fs::path temporary = dir_ / "tmp";
  const std::string pid = std::to_string(::getpid());
  const std::string uuid = "0123ABCD-0000-4000-8000-00000000ABCD";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::create_directories(dir_ / "ailleurs");
  testing::writeFile(dir_ / "ailleurs" / "garder", "x");
  const struct {
    std::string label, name;
    bool link, aged, kept;
  } cases[] = {
      {"its owner is gone (the number now names another process)", "quorvane-http-" + pid + "-1-" + uuid, false, false, false},
      {"its owner is gone (no such process)", "quorvane-http-999999999-5-" + uuid, false, false, false},
      {"its owner still runs", "quorvane-http-" + pid + "-" + ownStartTicks() + "-" + uuid, false, false, true},
      {"its owner runs, its start unknown when it was named", "quorvane-http-" + pid + "-0-" + uuid, false, false, true},
      {"its owner's start unknown, untouched for two hours", "quorvane-http-" + pid + "-0-" + uuid.substr(0, 35) + "F", false,
       true, false},
      {"a number too long to name a process", "quorvane-http-12345678901234567890-5-" + uuid, false, true, true},
      {"named without its owner, untouched for two hours", "quorvane-http-" + uuid, false, true, false},
      {"named without its owner, just made", "quorvane-http-" + uuid.substr(0, 35) + "E", false, false, true},
      {"a link named like a work folder", "quorvane-http-" + pid + "-2-" + uuid, true, true, true},
      {"a name of another kind", "quorvane-httpx-" + pid + "-1-" + uuid, false, true, true},
  };
  for (const auto& c : cases) {
    if (c.link) {
      fs::create_directory_symlink(dir_ / "ailleurs", temporary / c.name);
      continue;
    }
    fs::create_directories(temporary / c.name);
    testing::writeFile(temporary / c.name / "response", "corps de calendrier");
    if (c.aged) fs::last_write_time(temporary / c.name, old);
  }

  const fs::path a = dir_ / "A";
  populate(a);
  const testing::ProcessResult result = call(a, syncRequest());
  EXPECT_EQ(result.status, 0) << result.err;
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(temporary / c.name)), c.kept) << c.label;
  EXPECT_EQ(testing::readFile(dir_ / "ailleurs" / "garder"), "x");
  // The run's own work folders are gone with it.
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(temporary)) left += entry.path().filename().string().starts_with("quorvane-http-");
  EXPECT_EQ(left, 5u);
}

TEST_F(NextcloudActions, RefusalsAndFailuresReadInFrench) {
  const fs::path a = dir_ / "A";
  populate(a);
  const std::string wrong = "mauvais-Mot-2c1d";
  const std::string refused = fails(a, syncRequest(wrong));
  EXPECT_EQ(refused, "Accès refusé. Vérifiez le compte et son mot de passe d’application.\n");
  EXPECT_EQ(refused.find(wrong), std::string::npos);

  // The second PUT fails: the run ends with the status, and the state keeps no token it did not
  // have before the pass.
  server_->setFaults({Fault::answering("/remote.php/dav/files/jean/Quorvane/*", "PUT", 2, 500)});
  const std::string failed = fails(a, syncRequest());
  EXPECT_EQ(failed.rfind("Le serveur a répondu HTTP 500 pendant l’opération « ", 0), 0u) << failed;
  EXPECT_EQ(failed.substr(failed.size() - 5), " ».\n") << failed;
  EXPECT_FALSE(syncState().contains("syncToken"));
  EXPECT_TRUE(fs::exists(stateFolder() / "listing-cache.json"));

  server_->setFaults({});
  const std::string converged = ok(a, syncRequest());
  EXPECT_NE(converged.find("Synchronisation terminée. "), std::string::npos) << converged;
  EXPECT_EQ(ok(a, syncRequest()),
            R"({"network":{"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false}})");
}

TEST_F(NextcloudActions, PairingWaitsThenGrantsThenExpires) {
  const fs::path a = dir_ / "A";
  const json::Value start = json::parse(ok(a, R"({"action":"pair-start","server":")" + server_->base() + "\"}"))["network"];
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start.size(), 3u);
  const std::string loginURL = start["loginURL"].get<std::string>(), poll = start["poll"].get<std::string>(),
                    token = start["token"].get<std::string>();
  EXPECT_EQ(loginURL.rfind(server_->base() + "/", 0), 0u);
  const std::string pollRequest = R"({"action":"pair-poll","server":")" + server_->base() + R"(","poll":")" + poll +
                                  R"(","token":")" + token + "\"}";
  EXPECT_EQ(ok(a, pollRequest), R"({"network":{"pending":true}})");

  // The user opens the page and grants access.
  const testing::ProcessResult browser = testing::runProcess(
      "/usr/bin/curl", {"--silent", "--cacert", certificates_->authority.string(), loginURL}, "");
  ASSERT_EQ(browser.status, 0);
  const json::Value granted = json::parse(ok(a, pollRequest))["network"];
  EXPECT_EQ(granted.size(), 3u);
  EXPECT_EQ(granted["server"].get<std::string>(), server_->base());
  EXPECT_EQ(granted["login"].get<std::string>(), kLogin);
  const std::string password = granted["password"].get<std::string>();
  EXPECT_FALSE(password.empty());
  EXPECT_EQ(filesHolding(a, password), std::vector<std::string>());

  // The granted password opens the account.
  populate(a);
  EXPECT_EQ(ok(a, syncRequest(password)).find("Synchronisation terminée. 2 souvenir(s)"), 23u);

  server_->setLoginFlowLifetime(0);
  const json::Value late = json::parse(ok(a, R"({"action":"pair-start","server":")" + server_->base() + "\"}"))["network"];
  EXPECT_EQ(fails(a, R"({"action":"pair-poll","server":")" + server_->base() + R"(","poll":")" +
                         late["poll"].get<std::string>() + R"(","token":")" + late["token"].get<std::string>() + "\"}"),
            "L’appairage a expiré. Relancez la connexion.\n");
}

// A login-flow server of our own script, on a port of its own (so an origin of its own).
class ScriptedLoginServer {
 public:
  ScriptedLoginServer(const fs::path& folder, const testing::TestCertificates& certificates)
      : script_(folder / "script.json"), log_(folder / "log") {
    fs::create_directories(folder);
    testing::writeFile(log_, "");
    setScript(R"({"start":{"status":404,"body":{}},"poll":{"status":404,"body":{}}})");
    port_ = testing::ephemeralPort();
    server_ = std::make_unique<testing::LoopbackServer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tests/e2e/login_flow_script_server.py",
                                 std::to_string(port_), certificates.certificate.string(), certificates.key.string(),
                                 script_.string(), log_.string()},
        port_);
  }
  bool ready() const { return server_->ready(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void setScript(const std::string& json) { testing::writeFile(script_, json); }
  std::string log() const { return testing::readFile(log_); }

 private:
  fs::path script_, log_;
  int port_ = 0;
  std::unique_ptr<testing::LoopbackServer> server_;
};

TEST_F(NextcloudActions, PairingKeepsToTheTypedOrigin) {
  ScriptedLoginServer typed(dir_ / "typed", *certificates_);
  ScriptedLoginServer other(dir_ / "other", *certificates_);
  ASSERT_TRUE(typed.ready());
  ASSERT_TRUE(other.ready());
  const fs::path a = dir_ / "A";
  const std::string start = R"({"action":"pair-start","server":")" + typed.base() + "\"}";
  const auto startAnswer = [&](const std::string& login, const std::string& poll) {
    typed.setScript(R"({"start":{"status":200,"body":{"login":")" + login + R"(","poll":{"token":"jeton-7a9","endpoint":")" +
                    poll + R"("}}},"poll":{"status":404,"body":{}}})");
  };
  const std::string elsewhere = "Nextcloud a renvoyé un lien d’appairage vers une autre origine.\n";

  startAnswer(other.base() + "/login", typed.base() + "/poll");
  EXPECT_EQ(fails(a, start), elsewhere);
  startAnswer(typed.base() + "/login", other.base() + "/poll");
  EXPECT_EQ(fails(a, start), elsewhere);
  startAnswer(typed.base() + "/login", "http://" + typed.base().substr(8) + "/poll");
  EXPECT_EQ(fails(a, start), elsewhere);
  startAnswer("https://127.0.0.1/login", typed.base() + "/poll");
  EXPECT_EQ(fails(a, start), elsewhere);

  // A host differing only in letter case is the same origin.
  const std::string port = typed.base().substr(typed.base().rfind(':') + 1);
  startAnswer("https://LOCALHOST:" + port + "/login", "https://localhost:" + port + "/poll");
  EXPECT_NE(ok(a, R"({"action":"pair-start","server":"https://localhost:)" + port + "\"}").find("LOCALHOST"),
            std::string::npos);

  // Poll addresses the server never sent are refused before anything leaves.
  const auto poll = [&](const std::string& pollURL, const std::string& token = R"(,"token":"jeton-7a9")") {
    return R"({"action":"pair-poll","server":")" + typed.base() + R"(","poll":")" + pollURL + "\"" + token + "}";
  };
  const std::string userAtTyped = "https://moi@127.0.0.1:" + port + "/poll";
  for (const std::string& request :
       {poll(other.base() + "/poll"), poll(userAtTyped), poll("pas une adresse"), poll(typed.base() + "/poll", ""),
        std::string(R"({"action":"pair-poll","server":")") + typed.base() + R"(","token":"jeton-7a9"})"}) {
    EXPECT_EQ(fails(a, request), "Appairage invalide.\n") << request;
  }
  EXPECT_EQ(other.log(), "");
  EXPECT_EQ(fails(a, R"({"action":"pair-poll","poll":")" + typed.base() + R"(/poll","token":"t"})").find("Appairage"),
            std::string::npos);

  // A grant naming another server is refused; one on a sub-folder of the same origin is taken.
  typed.setScript(R"({"start":{"status":404,"body":{}},"poll":{"status":200,"body":{"server":")" + other.base() +
                  R"(","loginName":"jean","appPassword":"accordé-1"}}})");
  EXPECT_EQ(fails(a, poll(typed.base() + "/poll")), "Le serveur a changé pendant l’appairage.\n");
  typed.setScript(R"({"start":{"status":404,"body":{}},"poll":{"status":200,"body":{"server":")" + typed.base() +
                  R"(/nuage","loginName":"jean","appPassword":"accordé-1"}}})");
  EXPECT_EQ(ok(a, poll(typed.base() + "/poll")), R"({"network":{"server":")" +
                                                     typed.base().substr(0, 6) + R"(\/\/)" + typed.base().substr(8) +
                                                     R"(\/nuage","login":"jean","password":"accordé-1"}})");
  EXPECT_EQ(other.log(), "");
  EXPECT_NE(typed.log().find("token=jeton-7a9"), std::string::npos);

  // A 500 on the start request is worded with its operation.
  typed.setScript(R"({"start":{"status":500,"body":{}},"poll":{"status":404,"body":{}}})");
  EXPECT_EQ(fails(a, start), "Le serveur a répondu HTTP 500 pendant l’opération « démarrage de l'appairage ».\n");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The basics against a plain WebDAV server that knows nothing of Nextcloud's extensions.
TEST_F(NextcloudActions, SyncBasicsAgainstApache) {
  if (!testing::apacheAvailable()) GTEST_SKIP() << "Apache with mod_dav and mod_ssl is not installed";
  fs::create_directories(dir_ / "apache");
  testing::ApacheWebDAV apache(dir_ / "apache", *certificates_, kLogin);
  ASSERT_TRUE(apache.ready()) << apache.errorLog();
  const fs::path a = dir_ / "A";
  populate(a);
  const std::string request = R"({"action":"sync","server":")" + apache.base() + R"(","login":"jean","password":")" +
                              kPassword + R"(","folder":"Quorvane","storage":")" + storage().string() + "\"}";
  const std::string first = ok(a, request);
  EXPECT_EQ(first.rfind(R"({"network":{"message":"Synchronisation terminée. 2 souvenir(s) envoyé(s), 0 reçu(s).)", 0), 0u)
      << first;
  EXPECT_TRUE(fs::exists(apache.davFolder() / "Quorvane" / ".quorvane" / "vault.json"));
  const std::string second = ok(a, request);
  EXPECT_EQ(second.rfind(R"({"network":{"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).)", 0), 0u)
      << second;
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The listing cache file of the one account synchronised with the data folder `storage`.
fs::path cacheFile(const fs::path& storage) {
  for (const auto& entry : fs::directory_iterator(storage / "nextcloud")) return entry.path() / "listing-cache.json";
  return {};
}

// Whether a listing cache file says the server's folder ETags are not to be trusted.
bool untrusted(const fs::path& cacheFile) {
  const json::Value cache = json::parse(testing::readFile(cacheFile));
  return cache.contains("untrustedFolderETags") && cache["untrustedFolderETags"].get<bool>();
}

// The rows a vault lists, by identifier.
std::set<std::string> listedIDs(const json::Value& listed) {
  std::set<std::string> ids;
  for (const auto& item : listed["items"]) ids.insert(item["id"].get<std::string>());
  return ids;
}

// Apache keeps a folder's ETag when something below the folder changes, where Nextcloud changes
// it: a listing answered from the cache under such an ETag hides what another device added, and
// what the run itself just sent. Two vaults meet on Apache; every run must see the other's work
// and its own, with no copy sent twice and no pass spent in vain.
TEST_F(NextcloudActions, FolderETagsThatIgnoreTheirContentsAreNotTrusted) {
  if (!testing::apacheAvailable()) GTEST_SKIP() << "Apache with mod_dav and mod_ssl is not installed";
  fs::create_directories(dir_ / "apache");
  testing::ApacheWebDAV apache(dir_ / "apache", *certificates_, kLogin);
  ASSERT_TRUE(apache.ready()) << apache.errorLog();
  const fs::path a = dir_ / "A", b = dir_ / "B";
  const auto request = [&](const fs::path& storage, const std::string& extra = "") {
    return R"({"action":"sync","server":")" + apache.base() + R"(","login":"jean","password":")" + kPassword +
           R"(","folder":"Quorvane","storage":")" + storage.string() + "\"" + extra + "}";
  };
  const auto summary = [](int sent, int received) {
    return R"({"network":{"message":"Synchronisation terminée. )" + std::to_string(sent) + " souvenir(s) envoyé(s), " +
           std::to_string(received) + R"( reçu(s).","warning":false}})";
  };
  const fs::path storageB = dir_ / "Données B";

  populate(a);
  EXPECT_EQ(ok(a, request(storage())), summary(2, 0));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  ASSERT_TRUE(fs::exists(stateFolder() / "listing-cache.json"));

  const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  EXPECT_EQ(ok(b, request(storageB, R"(,"remoteID":")" + remoteID + "\"")), summary(0, 2));
  const std::string memoOfB = ingest(b, "enregistrement de B");
  vaultRequest(b, R"({"action":"create","text":"# Entrée de B\nÉcrite sur B."})");
  // B's cache, filled by its first run, still trusts the server; its run sends both into folders
  // it listed, sees them there in its next pass, and remembers what the folders' ETags showed.
  EXPECT_FALSE(untrusted(cacheFile(storageB)));
  EXPECT_EQ(ok(b, request(storageB)), summary(2, 0));
  EXPECT_TRUE(untrusted(cacheFile(storageB)));

  // A, whose cache holds every folder, receives both.
  EXPECT_FALSE(untrusted(cacheFile(storage())));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 2));
  EXPECT_TRUE(untrusted(cacheFile(storage())));
  EXPECT_EQ(listedIDs(vaultRequest(a, R"({"action":"list"})")), listedIDs(vaultRequest(b, R"({"action":"list"})")));

  // A run that sends a memo into a folder it listed before sees it there in its next pass.
  const std::string memoOfA = ingest(a, "deuxième enregistrement de A");
  EXPECT_EQ(ok(a, request(storage())), summary(1, 0));
  EXPECT_EQ(ok(b, request(storageB)), summary(0, 1));
  EXPECT_EQ(listedIDs(vaultRequest(a, R"({"action":"list"})")), listedIDs(vaultRequest(b, R"({"action":"list"})")));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  EXPECT_EQ(ok(b, request(storageB)), summary(0, 0));
  int copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(apache.davFolder() / "Quorvane" / "memos"))
    if (entry.path().filename().string().find(memoOfA) != std::string::npos) ++copies;
  EXPECT_EQ(copies, 2);  // audio and metadata, once each
  EXPECT_NE(memoOfB, "");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The Nextcloud-compatible server changes a folder's ETag with anything below it: the same runs
// as against Apache leave its folder ETags trusted, and the cache keeps sparing listings.
TEST_F(NextcloudActions, FolderETagsThatFollowTheirContentsKeepTheCache) {
  const fs::path a = dir_ / "A", b = dir_ / "B";
  const fs::path storageB = dir_ / "Données B";
  const auto request = [&](const fs::path& storage, const std::string& extra = "") {
    return R"({"action":"sync","server":")" + server_->base() + R"(","login":"jean","password":")" + kPassword +
           R"(","folder":"Quorvane","storage":")" + storage.string() + "\"" + extra + "}";
  };
  const auto summary = [](int sent, int received) {
    return R"({"network":{"message":"Synchronisation terminée. )" + std::to_string(sent) + " souvenir(s) envoyé(s), " +
           std::to_string(received) + R"( reçu(s).","warning":false}})";
  };
  const auto propfinds = [&] {
    int count = 0;
    for (const auto& entry : server_->requestLog()) count += entry.method == "PROPFIND";
    return count;
  };

  populate(a);
  EXPECT_EQ(ok(a, request(storage())), summary(2, 0));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  EXPECT_EQ(ok(b, request(storageB, R"(,"remoteID":")" + remoteID + "\"")), summary(0, 2));
  ingest(b, "enregistrement de B");
  vaultRequest(b, R"({"action":"create","text":"# Entrée de B\nÉcrite sur B."})");
  EXPECT_EQ(ok(b, request(storageB)), summary(2, 0));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 2));
  ingest(a, "deuxième enregistrement de A");
  EXPECT_EQ(ok(a, request(storage())), summary(1, 0));
  EXPECT_EQ(ok(b, request(storageB)), summary(0, 1));
  EXPECT_FALSE(untrusted(cacheFile(storage())));
  EXPECT_FALSE(untrusted(cacheFile(storageB)));

  // A quiet run lists only the folders whose ETag says they changed; without its cache it lists
  // them all.
  server_->clearLog();
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  const int cached = propfinds();
  // Only the folders each walk starts from are asked: every folder below them comes from the
  // cache, the memo folders and the entries' folders included.
  for (const auto& entry : server_->requestLog()) {
    if (entry.method != "PROPFIND") continue;
    EXPECT_EQ(entry.path.find("/Quorvane/memos"), std::string::npos) << entry.path;
    EXPECT_EQ(entry.path.find("/Quorvane/entries/journal"), std::string::npos) << entry.path;
  }
  fs::remove(stateFolder() / "listing-cache.json");
  server_->clearLog();
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  const int uncached = propfinds();
  EXPECT_LT(cached, uncached);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Edits write into folders a run listed before, some in its journal phase after the run's last
// walk: the next run must not take the cached listings of those folders for the truth. On either
// server both devices then see every edit and no run sends anything twice; only Apache's folder
// ETags end up untrusted.
TEST_F(NextcloudActions, EditsIntoListedFoldersAreSeenOnEitherServer) {
  struct Case {
    const char* server;
    bool apache;
  };
  for (const Case& c : {Case{"Apache", true}, Case{"Nextcloud", false}}) {
    SCOPED_TRACE(c.server);
    if (c.apache && !testing::apacheAvailable()) continue;
    const fs::path root = dir_ / c.server;
    std::unique_ptr<testing::ApacheWebDAV> apache;
    if (c.apache) {
      fs::create_directories(dir_ / "apache");
      apache = std::make_unique<testing::ApacheWebDAV>(dir_ / "apache", *certificates_, kLogin);
      ASSERT_TRUE(apache->ready()) << apache->errorLog();
    }
    const std::string base = c.apache ? apache->base() : server_->base();
    const fs::path a = root / "A", b = root / "B", storageA = root / "Données A", storageB = root / "Données B";
    const auto request = [&](const fs::path& storage, const std::string& extra = "") {
      return R"({"action":"sync","server":")" + base + R"(","login":"jean","password":")" + kPassword +
             R"(","folder":"Quorvane","storage":")" + storage.string() + "\"" + extra + "}";
    };
    const auto clean = [](const std::string& reply) {
      return reply.find(R"(","warning":false}})") != std::string::npos && reply.find("passLimitReached") == std::string::npos;
    };
    const auto titles = [&](const fs::path& vault) {
      const json::Value listed = vaultRequest(vault, R"({"action":"list"})");
      std::set<std::string> out;
      for (const auto& item : listed["items"]) out.insert(item["title"].get<std::string>());
      return out;
    };

    std::string head =
        vaultRequest(a, R"({"action":"create","text":"# Brouillon\nPremière version."})")["item"]["id"].get<std::string>();
    const std::string memo = ingest(a, "enregistrement de A");
    EXPECT_TRUE(clean(ok(a, request(storageA))));
    EXPECT_TRUE(clean(ok(a, request(storageA))));
    const std::string remoteID = json::parse(testing::readFile(a / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
    EXPECT_TRUE(clean(ok(b, request(storageB, R"(,"remoteID":")" + remoteID + "\""))));
    EXPECT_FALSE(untrusted(cacheFile(storageA)));

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const std::string suffix = std::to_string(round);
      head = vaultRequest(a, R"({"action":"save","id":")" + head + R"(","text":"# Revue )" + suffix + R"(\nSur A."})")["item"]["id"]
                 .get<std::string>();
      vaultRequest(a, R"({"action":"save","kind":"memo","id":")" + memo + R"(","title":"Titre )" + suffix + "\"}");
      // Apache gives a file changed less than a second ago a weak ETag, which no conditional
      // write matches: the edit is sent once that second is over, as any edit made by hand is.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      const std::string sent = ok(a, request(storageA));
      EXPECT_TRUE(clean(sent)) << sent;
      EXPECT_EQ(ok(a, request(storageA)),
                R"({"network":{"message":"Synchronisation terminée. 0 souvenir(s) envoyé(s), 0 reçu(s).","warning":false}})");
      EXPECT_TRUE(clean(ok(b, request(storageB))));
      const std::set<std::string> onB = titles(b);
      EXPECT_TRUE(onB.contains("Revue " + suffix));
      EXPECT_TRUE(onB.contains("Titre " + suffix));
      EXPECT_EQ(titles(a), onB);
    }
    EXPECT_EQ(untrusted(cacheFile(storageA)), c.apache);
    EXPECT_EQ(untrusted(cacheFile(storageB)), c.apache);
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A device that only receives never changes anything below a folder, so no run of its own shows
// that Apache keeps folder ETags; the day's full listing, compared with the day-old one, does,
// and from then on every listing is fetched.
TEST_F(NextcloudActions, ADeviceThatOnlyReceivesLearnsItAtTheDaysFullListing) {
  if (!testing::apacheAvailable()) GTEST_SKIP() << "Apache with mod_dav and mod_ssl is not installed";
  fs::create_directories(dir_ / "apache");
  testing::ApacheWebDAV apache(dir_ / "apache", *certificates_, kLogin);
  ASSERT_TRUE(apache.ready()) << apache.errorLog();
  const fs::path a = dir_ / "A", b = dir_ / "B", storageB = dir_ / "Données B";
  const auto request = [&](const fs::path& storage, const std::string& extra = "") {
    return R"({"action":"sync","server":")" + apache.base() + R"(","login":"jean","password":")" + kPassword +
           R"(","folder":"Quorvane","storage":")" + storage.string() + "\"" + extra + "}";
  };
  const auto summary = [](int sent, int received) {
    return R"({"network":{"message":"Synchronisation terminée. )" + std::to_string(sent) + " souvenir(s) envoyé(s), " +
           std::to_string(received) + R"( reçu(s).","warning":false}})";
  };

  populate(b);
  EXPECT_EQ(ok(b, request(storageB)), summary(2, 0));
  const std::string remoteID = json::parse(testing::readFile(b / ".quorvane" / "vault.json"))["vaultId"].get<std::string>();
  EXPECT_EQ(ok(a, request(storage(), R"(,"remoteID":")" + remoteID + "\"")), summary(0, 2));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 0));
  EXPECT_FALSE(untrusted(cacheFile(storage())));

  // B adds a memo beside the first one; A's listings are a day old when it next runs.
  ingest(b, "deuxième enregistrement de B");
  EXPECT_EQ(ok(b, request(storageB)), summary(1, 0));
  std::string cache = testing::readFile(cacheFile(storage()));
  const size_t at = cache.find(R"("refreshedAt":")");
  ASSERT_NE(at, std::string::npos);
  cache.replace(at + 15, 20, "2020-01-01T00:00:00Z");
  testing::writeFile(cacheFile(storage()), cache);
  EXPECT_EQ(ok(a, request(storage())), summary(0, 1));
  EXPECT_TRUE(untrusted(cacheFile(storage())));

  // The next memo in the same folder arrives on the next run.
  ingest(b, "troisième enregistrement de B");
  EXPECT_EQ(ok(b, request(storageB)), summary(1, 0));
  EXPECT_EQ(ok(a, request(storage())), summary(0, 1));
  EXPECT_EQ(listedIDs(vaultRequest(a, R"({"action":"list"})")), listedIDs(vaultRequest(b, R"({"action":"list"})")));
}

}  // namespace
}  // namespace quorvane
