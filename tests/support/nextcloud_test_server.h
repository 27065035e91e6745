// The Nextcloud-compatible test server (nextcloud_test_server.py beside this file) on a free
// port of 127.0.0.1 over HTTPS: files DAV, chunked uploads, checksums, login flow v2 and
// capabilities for one account. Tests inject faults through its control file and read back
// every request it received. It stops when the value is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_servers.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

class NextcloudTestServer {
 public:
  // One request as the server logged it, in the order it answered them.
  struct LoggedRequest {
    std::string method;
    std::string path;                             // as sent: percent-encoded, query included
    int status = 0;
    bool credentials = false;                     // it carried an Authorization header
    std::optional<std::string> user;              // the login those authenticated, if any
    std::map<std::string, std::string> headers;   // the protocol headers present (no credentials)
  };

  // What the server does to the `nth` request on `path` (a decoded URL path such as
  // "/remote.php/dav/files/jean/a.json") with `method` (empty: any), counted from the moment the
  // faults were set.
  struct Fault {
    std::string path;
    std::string method;
    int nth = 1;
    std::optional<int> status;                    // answered instead of serving the request
    std::map<std::string, std::string> headers;   // sent with `status`
    std::optional<int64_t> truncateAt;            // the body stops there and the connection closes
    std::optional<std::string> change;            // written into `target` once the reply is sent
    std::string target;                           // a decoded URL path; empty: `path`

    static Fault answering(std::string path, std::string method, int nth, int status,
                           std::map<std::string, std::string> headers = {});
    static Fault truncating(std::string path, std::string method, int nth, int64_t bytes);
    static Fault changing(std::string path, std::string method, int nth, std::string content, std::string target = "");
  };

  // Serves `folder`/files for `login`, who authenticates with `password` (or an application
  // password granted through the login flow). `folder` must exist and be empty.
  NextcloudTestServer(const std::filesystem::path& folder, const TestCertificates& certificates, std::string login,
                      std::string password);
  NextcloudTestServer(const NextcloudTestServer&) = delete;
  NextcloudTestServer& operator=(const NextcloudTestServer&) = delete;

  bool ready() const { return server_->ready(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // "/remote.php/dav/files/" + login, unencoded, as the multistatus parser takes it.
  std::string davRootPath() const { return "/remote.php/dav/files/" + login_; }
  std::filesystem::path filesFolder() const { return folder_ / "files"; }
  std::filesystem::path uploadsFolder() const { return folder_ / "uploads"; }

  std::vector<LoggedRequest> requestLog() const;
  void clearLog();
  // Replaces the armed faults; their counters start again.
  void setFaults(const std::vector<Fault>& faults);
  // Login attempts older than this are answered 410 (1200 seconds unless set).
  void setLoginFlowLifetime(int seconds);
  // The server's tracebacks, for failure messages.
  std::string errors() const;

  static bool available();

 private:
  void writeControl();

  std::filesystem::path folder_;
  std::string login_;
  int port_ = 0;
  std::vector<Fault> faults_;
  std::optional<int> loginFlowLifetime_;
  int generation_ = 0;
  std::unique_ptr<LoopbackServer> server_;
};

// A fixture whose tests reach the server through the real curl: the server runs in a folder of
// its own behind a test authority that curl trusts (CURL_CA_BUNDLE) while the test runs, and a
// test during which the server failed inside fails too.
class NextcloudServerTest : public ::testing::Test {
 protected:
  // Call first in SetUp, then return when the test was skipped (no python3) or failed.
  void startServer(const std::string& login, const std::string& password);
  void TearDown() override;

  TempDir serverFolder_;
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<NextcloudTestServer> server_;
  std::unique_ptr<ScopedEnv> caBundle_;
};

}  // namespace quorvane::testing
