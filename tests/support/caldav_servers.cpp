/*
 * Runs Radicale, and Xandikos behind Apache, as child processes configured from files written into
 * a scratch folder. Each constructor prepares folders, password file and port before it writes the
 * configuration that names them, and only then starts the process. A server that does not come up
 * causes no exception here: the constructor returns early and ready() stays false, so callers must
 * check it. Radicale's calendar is made over HTTPS through curlAsSecondClient, which tests can
 * also use to act as another client.
 */
#include "support/caldav_servers.h"

#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace quorvane::testing {
namespace fs = std::filesystem;

namespace {

// Hashes with openssl in the apr1 form, the MD5 scheme of Apache password files. Both servers read
// it: Radicale through htpasswd_encryption = md5, Apache through AuthUserFile. Throws if openssl
// fails.
std::string passwordHash(const std::string& password) {
  const ProcessResult result = runProcess("/usr/bin/openssl", {"passwd", "-apr1", password}, "");
  if (result.status != 0) throw std::runtime_error("openssl passwd failed: " + result.err);
  // openssl ends its output with a line break, which has to go because the callers add their own
  // after the hash.
  std::string hash = result.out;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

}  // namespace

bool caldavServersAvailable() {
  return fs::exists("/usr/bin/radicale") && fs::exists("/usr/bin/xandikos") && apacheAvailable() &&
         fs::exists("/usr/lib/apache2/modules/mod_proxy_http.so");
}

// Has curl print the status on a line of its own behind the body, then splits the output there.
// HTTP errors such as 404 come back as their status; -1 means that curl itself failed, and `body`
// is then left untouched.
int curlAsSecondClient(const CalDAVServer& server, const TestCertificates& certificates, const std::string& method,
                       const std::string& path, const std::string& data, std::string* body,
                       const std::vector<std::string>& headers) {
  std::vector<std::string> arguments{"-s",   "-o", "-",  "-w", "\n%{http_code}", "--cacert", certificates.authority.string(),
                                     "-u",   server.login() + ":" + server.password(), "-X", method};
  for (const auto& header : headers) {
    arguments.push_back("-H");
    arguments.push_back(header);
  }
  // The body travels through standard input, which "@-" reads, and --data-binary sends it
  // unchanged. curl labels it as form data unless `headers` sets a Content-Type. With empty data
  // the option is left out, so the request has no body.
  if (!data.empty()) {
    arguments.push_back("--data-binary");
    arguments.push_back("@-");
  }
  arguments.push_back(server.base() + path);
  const ProcessResult result = runProcess("/usr/bin/curl", arguments, data);
  // The last line break is the one from -w, whatever the body contains: "a\nb" with status 207
  // arrives as "a\nb\n207" and is cut at 3.
  const auto cut = result.out.rfind('\n');
  if (result.status != 0 || cut == std::string::npos) return -1;
  if (body) *body = result.out.substr(0, cut);
  return std::stoi(result.out.substr(cut + 1));
}

RadicaleServer::RadicaleServer(const fs::path& folder, const TestCertificates& certificates) {
  fs::create_directories(folder / "collections");
  writeFile(folder / "users", login_ + ":" + passwordHash(password_) + "\n");
  port_ = ephemeralPort();
  std::ostringstream config;
  // owner_only gives a user access to the collections below their own name, so calendarPath() has
  // to start with the login.
  config << "[server]\nhosts = 127.0.0.1:" << port_ << "\nssl = True\ncertificate = " << certificates.certificate.string()
         << "\nkey = " << certificates.key.string() << "\n"
         << "[auth]\ntype = htpasswd\nhtpasswd_filename = " << (folder / "users").string()
         << "\nhtpasswd_encryption = md5\n"
         << "[rights]\ntype = owner_only\n"
         << "[storage]\nfilesystem_folder = " << (folder / "collections").string() << "\n"
         << "[logging]\nlevel = warning\n";
  writeFile(folder / "config", config.str());
  server_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{"/usr/bin/radicale", "--config", (folder / "config").string()}, port_);
  if (!server_->ready()) return;
  const std::string mkcalendar =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:mkcalendar xmlns:d=\"DAV:\" "
      "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop><d:displayname>Travail</d:displayname>"
      "</d:prop></d:set></c:mkcalendar>";
  // The helper calls the virtual base(), which already resolves to this class inside the
  // constructor body and needs port_ set. Any status but 201 leaves the server not ready.
  calendarMade_ = curlAsSecondClient(*this, certificates, "MKCALENDAR", calendarPath(), mkcalendar) == 201;
}

XandikosServer::XandikosServer(const fs::path& folder, const TestCertificates& certificates) {
  fs::create_directories(folder / "store");
  fs::create_directories(folder / "run");
  // Started as root, Apache runs its workers as nobody, who must be able to enter these folders.
  // The next line adds just the search permission to the parent and keeps its other bits.
  for (const fs::path& path : {folder, folder / "run"}) fs::permissions(path, fs::perms::all);
  fs::permissions(folder.parent_path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const int inner = ephemeralPort();
  xandikos_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{"/usr/bin/xandikos", "-d", (folder / "store").string(), "-l", "127.0.0.1", "-p",
                               std::to_string(inner), "--defaults", "--current-user-principal", "/anne/"},
      inner);
  if (!xandikos_->ready()) return;
  writeFile(folder / "users", login_ + ":" + passwordHash(password_) + "\n");
  // Workers read the password file while they handle requests, so nobody needs read access to it.
  fs::permissions(folder / "users", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  port_ = ephemeralPort();
  const std::string modules = "/usr/lib/apache2/modules/";
  std::ostringstream conf;
  conf << "ServerRoot \"" << folder.string() << "\"\n"
       << "DefaultRuntimeDir \"" << (folder / "run").string() << "\"\n"
       << "PidFile \"" << (folder / "run/httpd.pid").string() << "\"\n";
  // "ssl" becomes "LoadModule ssl_module" with the file mod_ssl.so. Apache refuses to start on a
  // directive whose module is not loaded, so a new directive below may need a new entry here.
  for (const char* module : {"mpm_event", "authz_core", "auth_basic", "authn_file", "authn_core", "authz_user", "alias",
                             "proxy", "proxy_http", "socache_shmcb", "ssl"}) {
    conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
  }
  // Two settings work as a pair: NoDecode and nocanon pass an encoded slash (%2F) in a path on to
  // Xandikos as it came. The "!" exclusion must stand before "ProxyPass /", since the first
  // matching rule applies.
  conf << "User nobody\nGroup nogroup\n"
       << "Listen 127.0.0.1:" << port_ << "\nServerName 127.0.0.1\n"
       << "ErrorLog \"" << (folder / "error.log").string() << "\"\nLogLevel warn\n"
       << "StartServers 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n"
       << "SSLEngine on\nSSLCertificateFile \"" << certificates.certificate.string() << "\"\n"
       << "SSLCertificateKeyFile \"" << certificates.key.string() << "\"\n"
       << "ProxyPreserveHost On\nAllowEncodedSlashes NoDecode\n"
       // No well-known address here, so discovery from a missing path must fall back to the root.
       << "ProxyPass /.well-known/ !\nRedirect 404 /.well-known/caldav\n"
       << "ProxyPass / http://127.0.0.1:" << inner << "/ nocanon\n"
       << "ProxyPassReverse / http://127.0.0.1:" << inner << "/\n"
       << "<Location />\n  AuthType Basic\n  AuthName caldav\n  AuthUserFile \"" << (folder / "users").string()
       << "\"\n  Require valid-user\n</Location>\n";
  writeFile(folder / "httpd.conf", conf.str());
  // -DFOREGROUND keeps Apache from detaching, so the process started here remains the server
  // itself.
  apache_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{"/usr/sbin/apache2", "-f", (folder / "httpd.conf").string(), "-DFOREGROUND"}, port_);
}

}  // namespace quorvane::testing
