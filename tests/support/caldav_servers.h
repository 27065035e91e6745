// Real CalDAV servers the calendar tests start on 127.0.0.1 for themselves, over HTTPS with a
// certificate of the test authority (curl trusts it through CURL_CA_BUNDLE), each with a
// scratch storage folder and one test user, stopped when the value is destroyed. Radicale serves
// TLS itself; Xandikos speaks plain HTTP only and sits behind Apache, which adds TLS and the
// Basic login that Xandikos lacks, and answers the well-known address with 404 so that discovery
// there has to fall back to the root.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_servers.h"

namespace quorvane::testing {

class CalDAVServer {
 public:
  virtual ~CalDAVServer() = default;
  virtual bool ready() const = 0;
  // "https://127.0.0.1:<port>"
  virtual std::string base() const = 0;
  // The path of a calendar collection of the test user that the server already holds.
  virtual std::string calendarPath() const = 0;
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }

 protected:
  std::string login_ = "anne";
  std::string password_ = "s3cret pass";
};

class RadicaleServer : public CalDAVServer {
 public:
  RadicaleServer(const std::filesystem::path& folder, const TestCertificates& certificates);
  bool ready() const override { return server_ && server_->ready() && calendarMade_; }
  std::string base() const override { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string calendarPath() const override { return "/anne/work/"; }

 private:
  int port_ = 0;
  std::unique_ptr<LoopbackServer> server_;
  bool calendarMade_ = false;
};

class XandikosServer : public CalDAVServer {
 public:
  XandikosServer(const std::filesystem::path& folder, const TestCertificates& certificates);
  bool ready() const override { return xandikos_ && xandikos_->ready() && apache_ && apache_->ready(); }
  std::string base() const override { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string calendarPath() const override { return "/anne/calendars/calendar/"; }

 private:
  int port_ = 0;
  std::unique_ptr<LoopbackServer> xandikos_;
  std::unique_ptr<LoopbackServer> apache_;
};

bool caldavServersAvailable();

// Runs /usr/bin/curl against a test server as a second client, trusting the test authority:
// the arguments follow the URL. Returns the HTTP status, the body in `body`.
int curlAsSecondClient(const CalDAVServer& server, const TestCertificates& certificates, const std::string& method,
                       const std::string& path, const std::string& data = "", std::string* body = nullptr,
                       const std::vector<std::string>& headers = {});

}  // namespace quorvane::testing
