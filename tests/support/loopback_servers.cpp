/*
 * Prepares HTTPS test servers and manages their processes. TestCertificates::make produces the
 * files a server configuration names, ephemeralPort picks the port, and ApacheWebDAV writes a
 * configuration from both before handing the command line to LoopbackServer. That class forks,
 * executes the command and polls the port until a connection succeeds. A server that does not come
 * up leaves ready() false instead of throwing, so callers must check it before sending requests.
 */
#include "support/loopback_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace quorvane::testing {
namespace fs = std::filesystem;

namespace {

// The first element is the program and the rest are its arguments. An abnormal end gives status
// -1, so it throws just as a non-zero exit does.
void run(const std::vector<std::string>& arguments) {
  const ProcessResult result = runProcess(arguments[0], {arguments.begin() + 1, arguments.end()}, "");
  if (result.status != 0) throw std::runtime_error(arguments[0] + " failed: " + result.err);
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting is the whole probe: no byte is sent and no TLS handshake takes place, so success
  // shows that something listens on the port, not that it serves requests properly.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

TestCertificates TestCertificates::make(const fs::path& folder) {
  const std::string openssl = "/usr/bin/openssl";
  const fs::path ca = folder / "ca.pem", caKey = folder / "ca.key", key = folder / "server.key",
                 request = folder / "server.csr", certificate = folder / "server.pem", extensions = folder / "ext.cnf";
  writeFile(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The authority comes first because its key signs the server's request below. With -nodes the
  // keys stay unencrypted, so nothing stops to ask for a passphrase.
  run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       caKey, "-out", ca, "-days", "1", "-subj", "/CN=Quorvane Test Authority"});
  run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
       request, "-subj", "/CN=127.0.0.1"});
  run({openssl, "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", certificate,
       "-days", "1", "-extfile", extensions});
  // This replaces the mode with 0444, so a server process running under another account can also
  // load the key.
  fs::permissions(key, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  return {ca, certificate, key};
}

int ephemeralPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel to choose; getsockname then reads the chosen number back into the same
  // structure.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no loopback port");
  }
  // The socket must be closed before the port is returned, since the server binds that port
  // itself.
  close(fd);
  return ntohs(address.sin_port);
}

LoopbackServer::LoopbackServer(const std::vector<std::string>& command, int port) {
  // Taken before the fork, so that the child can compare it with its parent later.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test process that dies without its destructors must not leave the server behind: it
    // would hold the test's output open, and the test runner would wait for it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent and leaves here.
    if (getppid() != parent) _exit(127);
    // The child leads a process group of its own, so the destructor can signal the server together
    // with the workers it starts, without touching the test process.
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    std::vector<char*> argv;
    // The pointers refer to strings in `command`, which stay alive in the child until execv
    // replaces its memory.
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the command must start with a full path. It returns only on
    // failure, and _exit then ends the child without running the test process's exit handlers.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Start-up may take 20 seconds. When they run out, ready_ stays false but pid_ is kept, so the
  // destructor still stops the process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(port)) {
      ready_ = true;
      return;
    }
    int status = 0;
    // A server that ended early, for instance over a bad configuration, ends the wait at once.
    // This call has reaped it, so pid_ is cleared to keep the destructor from signalling a number
    // the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LoopbackServer::~LoopbackServer() {
  if (pid_ <= 0) return;
  // The negative number addresses the whole process group; the second call reaches the child even
  // if it has not yet created that group.
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // Zero means the child still runs. Once it has ended, the same call reaps it and no zombie
  // remains.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block: it just collects the ended child.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool apacheAvailable() {
  return fs::exists("/usr/sbin/apache2") && fs::exists("/usr/lib/apache2/modules/mod_dav_fs.so") &&
         fs::exists("/usr/lib/apache2/modules/mod_ssl.so");
}

ApacheWebDAV::ApacheWebDAV(const fs::path& folder, const TestCertificates& certificates, const std::string& login)
    : folder_(folder), davFolder_(folder / "dav") {
  // Apache drops root for "nobody", which must reach and write these folders.
  fs::create_directories(davFolder_);
  fs::create_directories(folder / "run");
  fs::create_directories(folder / "lock");
  for (const fs::path& path : {folder, davFolder_, folder / "run", folder / "lock"})
    fs::permissions(path, fs::perms::all);
  // The test's own temporary folder above it must be reachable too.
  fs::permissions(folder.parent_path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  // The port is fixed before the configuration is written, because the Listen line and the
  // readiness probe must agree on it.
  port_ = ephemeralPort();
  const std::string modules = "/usr/lib/apache2/modules/";
  // One process with 16 threads covers MaxRequestWorkers 16, so a single worker process is enough.
  // The Alias maps a Nextcloud-style path onto the DAV folder: for login "jean",
  // /remote.php/dav/files/jean/a.json is the file a.json in davFolder_.
  std::ostringstream conf;
  conf << "ServerRoot \"" << folder.string() << "\"\n"
       << "DefaultRuntimeDir \"" << (folder / "run").string() << "\"\n"
       << "PidFile \"" << (folder / "run/httpd.pid").string() << "\"\n"
       << "LoadModule mpm_event_module " << modules << "mod_mpm_event.so\n"
       << "LoadModule authz_core_module " << modules << "mod_authz_core.so\n"
       << "LoadModule alias_module " << modules << "mod_alias.so\n"
       << "LoadModule dav_module " << modules << "mod_dav.so\n"
       << "LoadModule dav_fs_module " << modules << "mod_dav_fs.so\n"
       << "LoadModule socache_shmcb_module " << modules << "mod_socache_shmcb.so\n"
       << "LoadModule ssl_module " << modules << "mod_ssl.so\n"
       << "User nobody\nGroup nogroup\n"
       << "Listen 127.0.0.1:" << port_ << "\n"
       << "ServerName 127.0.0.1\n"
       << "ErrorLog \"" << (folder / "error.log").string() << "\"\nLogLevel warn\n"
       << "StartServers 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n"
       << "DavLockDB \"" << (folder / "lock/davlock").string() << "\"\n"
       << "SSLEngine on\n"
       << "SSLCertificateFile \"" << certificates.certificate.string() << "\"\n"
       << "SSLCertificateKeyFile \"" << certificates.key.string() << "\"\n"
       << "DocumentRoot \"" << davFolder_.string() << "\"\n"
       << "Alias /remote.php/dav/files/" << login << " \"" << davFolder_.string() << "\"\n"
       << "<Directory \"" << davFolder_.string() << "\">\n  Dav On\n  Require all granted\n</Directory>\n";
  writeFile(folder / "httpd.conf", conf.str());
  // FOREGROUND keeps Apache from detaching. Otherwise the forked child would exit at once, and
  // LoopbackServer would take that for a failed start and lose track of the real server.
  server_ = std::make_unique<LoopbackServer>(
      std::vector<std::string>{"/usr/sbin/apache2", "-f", (folder / "httpd.conf").string(), "-DFOREGROUND"}, port_);
}

std::string ApacheWebDAV::errorLog() const {
  // If the log does not exist, nothing is copied and the result is an empty string.
  std::ifstream in(folder_ / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvane::testing
