/*
 * Drives the Python test server through files in a shared folder. The constructor starts the
 * script with its port, folder, certificate and account; setFaults and setLoginFlowLifetime update
 * the stored state, and writeControl writes all of it to control.json. In the other direction,
 * requestLog and errors read what the server wrote. NextcloudServerTest joins this to a temporary
 * folder, fresh certificates and the curl trust setting for one test.
 */
#include "support/nextcloud_test_server.h"

#include <fstream>
#include <sstream>

#include "core/common/json.h"
#include "support/temp_dir.h"

namespace quorvane::testing {
namespace fs = std::filesystem;

namespace {

const char* const kPython = "/usr/bin/python3";

fs::path script() { return fs::path(QV_SOURCE_DIR) / "tests/support/nextcloud_test_server.py"; }

// A file that does not exist yet reads as empty, so an unwritten log means no requests or no
// errors.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

NextcloudTestServer::Fault NextcloudTestServer::Fault::answering(std::string path, std::string method, int nth,
                                                                 int status, std::map<std::string, std::string> headers) {
  // Only the status is set among the optional effects; writeControl decides from those which keys
  // an entry gets.
  Fault fault;
  fault.path = std::move(path);
  fault.method = std::move(method);
  fault.nth = nth;
  fault.status = status;
  fault.headers = std::move(headers);
  return fault;
}

NextcloudTestServer::Fault NextcloudTestServer::Fault::truncating(std::string path, std::string method, int nth,
                                                                  int64_t bytes) {
  Fault fault;
  fault.path = std::move(path);
  fault.method = std::move(method);
  fault.nth = nth;
  fault.truncateAt = bytes;
  return fault;
}

NextcloudTestServer::Fault NextcloudTestServer::Fault::changing(std::string path, std::string method, int nth,
                                                                std::string content, std::string target) {
  Fault fault;
  fault.path = std::move(path);
  fault.method = std::move(method);
  fault.nth = nth;
  fault.change = std::move(content);
  fault.target = std::move(target);
  return fault;
}

NextcloudTestServer::NextcloudTestServer(const fs::path& folder, const TestCertificates& certificates,
                                         std::string login, std::string password)
    : folder_(folder), login_(std::move(login)), port_(ephemeralPort()) {
  // `login` has been moved from by now, so the command takes login_. The argument order is the
  // script's calling convention.
  server_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{kPython, script().string(), std::to_string(port_), folder_.string(),
                               certificates.certificate.string(), certificates.key.string(), login_, password},
      port_);
}

bool NextcloudTestServer::available() { return fs::exists(kPython) && fs::exists(script()); }

std::vector<NextcloudTestServer::LoggedRequest> NextcloudTestServer::requestLog() const {
  std::vector<LoggedRequest> log;
  std::istringstream lines(contents(folder_ / "requests.log"));
  // Each line of the log is one complete JSON object, parsed on its own.
  for (std::string line; std::getline(lines, line);) {
    const json::Value entry = json::parse(line);
    LoggedRequest request;
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    request.status = entry.at("status").get<int>();
    request.credentials = entry.at("credentials").get<bool>();
    // A user that is not a string, such as null, leaves the optional empty, which keeps "nobody
    // authenticated" apart from an empty name.
    if (entry.at("user").is_string()) request.user = entry.at("user").get<std::string>();
    for (const auto& [name, value] : entry.at("headers").items()) request.headers[name] = value.get<std::string>();
    log.push_back(std::move(request));
  }
  return log;
}

// Removing a log that does not exist is not an error, so this may be called before the first
// request.
void NextcloudTestServer::clearLog() { fs::remove(folder_ / "requests.log"); }

void NextcloudTestServer::setFaults(const std::vector<Fault>& faults) {
  // The list is kept because a later setLoginFlowLifetime rewrites the whole control file and must
  // include the armed faults. An empty list disarms them.
  faults_ = faults;
  writeControl();
}

void NextcloudTestServer::setLoginFlowLifetime(int seconds) {
  loginFlowLifetime_ = seconds;
  writeControl();
}

std::string NextcloudTestServer::errors() const { return contents(folder_ / "errors.log"); }

void NextcloudTestServer::writeControl() {
  json::Object control = json::Object::object();
  // The number rises with every write: the first file carries 1, the next 2. Setting identical
  // faults again therefore still yields a different file.
  control["generation"] = ++generation_;
  if (loginFlowLifetime_) control["loginFlowLifetime"] = *loginFlowLifetime_;
  control["faults"] = json::Object::array();
  for (const Fault& fault : faults_) {
    json::Object entry = {{"path", fault.path}, {"nth", fault.nth}};
    // Keys are left out when a fault does not use them; a missing method stands for any method.
    if (!fault.method.empty()) entry["method"] = fault.method;
    if (fault.status) {
      entry["status"] = *fault.status;
      entry["headers"] = json::Object::object();
      for (const auto& [name, value] : fault.headers) entry["headers"][name] = value;
    }
    if (fault.truncateAt) entry["truncate"] = *fault.truncateAt;
    if (fault.change) entry["change"] = *fault.change;
    if (!fault.target.empty()) entry["target"] = fault.target;
    control["faults"].push_back(std::move(entry));
  }
  // Renamed into place, so the server never reads half a file.
  writeFile(folder_ / "control.json.new", json::write(control, json::Style::compactSorted));
  fs::rename(folder_ / "control.json.new", folder_ / "control.json");
}

// The members are destroyed in reverse order of declaration: the curl setting is restored, the
// server stops, and the temporary folder goes last, when no server uses it any more.
void NextcloudServerTest::startServer(const std::string& login, const std::string& password) {
  if (!NextcloudTestServer::available()) GTEST_SKIP() << "python3 is not installed";
  certificates_ = std::make_unique<TestCertificates>(TestCertificates::make(serverFolder_.path()));
  // The server gets a subfolder because it needs an existing, empty one, and the certificates
  // already lie in the folder above.
  std::filesystem::create_directories(serverFolder_ / "server");
  server_ = std::make_unique<NextcloudTestServer>(serverFolder_ / "server", *certificates_, login, password);
  ASSERT_TRUE(server_->ready()) << server_->errors();
  caBundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", certificates_->authority.c_str());
}

void NextcloudServerTest::TearDown() {
  // server_ is null when the test was skipped. A server that started but never became ready is
  // still checked here.
  if (server_) {
    EXPECT_EQ(server_->errors(), "") << "the server itself failed";
  }
}

}  // namespace quorvane::testing
