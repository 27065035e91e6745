// The misbehaving CalDAV server (hostile_caldav_server.py beside this file) on a free port of
// 127.0.0.1 over HTTPS: one collection /cal/w/ ("Hostile") whose listing names many objects and
// whose bodies come huge, never, or not at all. It stops when the value is destroyed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_servers.h"

namespace quorvane::testing {

class HostileCalDAVServer {
 public:
  enum class Mode { large, silent, stalled };

  // `folder` must exist; the listing of events names `count` objects.
  HostileCalDAVServer(const std::filesystem::path& folder, const TestCertificates& certificates, Mode mode, int count);

  bool ready() const { return server_->ready(); }
  // What the server does from the next request on.
  void become(Mode mode, int count);
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // One line per request received: the method, then "multiget", "query" or the path.
  std::vector<std::string> requestLog() const;
  std::string errors() const;

  static bool available();

 private:
  std::filesystem::path folder_;
  int port_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace quorvane::testing
