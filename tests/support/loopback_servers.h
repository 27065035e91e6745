// Servers the network tests start on 127.0.0.1 for themselves: Apache with mod_dav and mod_ssl
// (a real WebDAV store over HTTPS), and a scripted login-flow server in python3. Both use a
// certificate from a test authority made with the openssl CLI, which curl trusts through
// CURL_CA_BUNDLE. Each stops when its value is destroyed; start-up is bounded in time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvane::testing {

// A test authority and a certificate for 127.0.0.1 signed by it, in `folder`.
struct TestCertificates {
  std::filesystem::path authority;  // ca.pem
  std::filesystem::path certificate;
  std::filesystem::path key;
  static TestCertificates make(const std::filesystem::path& folder);
};

// A child process on a port of 127.0.0.1, killed and reaped on destruction.
class LoopbackServer {
 public:
  LoopbackServer(const std::vector<std::string>& command, int port);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A free port of 127.0.0.1, as the kernel hands one out.
int ephemeralPort();

// Apache serving `davFolder` with WebDAV at /remote.php/dav/files/<login> over HTTPS.
class ApacheWebDAV {
 public:
  ApacheWebDAV(const std::filesystem::path& folder, const TestCertificates& certificates, const std::string& login);
  bool ready() const { return server_ && server_->ready(); }
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path davFolder() const { return davFolder_; }
  std::string errorLog() const;

 private:
  std::filesystem::path folder_, davFolder_;
  int port_ = 0;
  std::unique_ptr<LoopbackServer> server_;
};

bool apacheAvailable();

}  // namespace quorvane::testing
