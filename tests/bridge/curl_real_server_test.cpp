// CurlHTTPClient with the real curl tool against a loopback HTTPS server that the test starts,
// whose certificate comes from a certificate authority made for the test and trusted through
// CURL_CA_BUNDLE, which the tool inherits.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "bridge/curl_http_client.h"
#include "core/common/error.h"
#include "support/process.h"
#include "support/temp_dir.h"

// Handed to posix_spawn so that the server starts with the environment of the test process.
extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::readFile;
using quorvane::testing::runProcess;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;
using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;

// Throws with the tool's own error output, so that preparing the certificates stops at the step
// that failed and not at a later one missing its input.
void openssl(const std::vector<std::string>& arguments) {
  const auto result = runProcess("/usr/bin/openssl", arguments, "");
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// A certificate authority and a certificate for 127.0.0.1 signed by it, in `folder`.
void makeCertificates(const fs::path& folder, const std::string& authorityName) {
  // The steps build on one another: the authority's key and certificate, then the server's key and
  // request, then the signature over that request. With -nodes the keys are stored unencrypted, so
  // nothing waits for a passphrase.
  const auto path = [&](const char* name) { return (folder / name).string(); };
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=" + authorityName, "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
  // A client that connects to an IP address looks for it in subjectAltName, so the common name
  // would not be enough. The extensions are supplied at signing time through this file because the
  // request carries none.
  writeFile(folder / "server.ext",
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
           "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")});
}

// Gives each test its own server process, certificates and folders. The environment settings are
// members declared after the folders they point to, and they are in place before SetUp runs and
// before a request starts the tool.
class CurlRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    makeCertificates(certificates.path(), "Quorvane Test CA");
    const fs::path portFile = certificates / "port";
    std::vector<std::string> storage{"/usr/bin/python3",
                                     std::string(QV_SOURCE_DIR) + "/tests/bridge/curl_test_server.py",
                                     "--cert",
                                     (certificates / "server.pem").string(),
                                     "--key",
                                     (certificates / "server.key").string(),
                                     "--port-file",
                                     portFile.string(),
                                     "--lifetime",
                                     "120"};
    // The pointers lead into the strings of storage, so storage must not change or go away before
    // the spawn. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The server announces that it is ready by creating the port file. 500 attempts of 20 ms give
    // it about ten seconds.
    for (int attempt = 0; attempt < 500 && !fs::exists(portFile); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(portFile)) << "the test server did not start";
    port = readFile(portFile);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed. If no process was started, server is still
    // 0, and kill with 0 would signal the whole process group of the test.
    if (server > 0) {
      ::kill(server, SIGTERM);
      // Waiting for the child collects its exit status, so no zombie remains and the server has
      // ended before the next test begins.
      int status = 0;
      ::waitpid(server, &status, 0);
    }
  }

  // Usable only after SetUp has read the port. The scheme can be changed to aim plain HTTP at the
  // same server.
  Url url(const std::string& path, const char* scheme = "https") const {
    auto parsed = Url::parse(std::string(scheme) + "://127.0.0.1:" + port + path);
    if (!parsed) throw std::invalid_argument(path);
    return *parsed;
  }

  bool holdsWorkFolder(const fs::path& folder) const {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("quorvane-http-", 0) == 0) return true;
    }
    return false;
  }

  // Turns the outcome into text, so that an unexpected success shows up as "no failure" in the
  // comparison. Only BridgeError is caught; other exceptions reach the test and fail it.
  std::string failureOf(const HTTPRequest& request) {
    try {
      client.send(request);
    } catch (const BridgeError& error) {
      return error.reason();
    }
    return "no failure";
  }

  TempDir certificates;
  TempDir temporary;
  TempDir files;
  ScopedEnv tmpdir{"TMPDIR", temporary.path().c_str()};
  // ca.pem does not exist yet at this point. Only its path is recorded, and SetUp creates the file
  // before the first request.
  ScopedEnv bundle{"CURL_CA_BUNDLE", (certificates / "ca.pem").c_str()};
  // Nothing but the loopback server may be reached, whatever proxy the machine names.
  ScopedEnv noProxy{"no_proxy", "*"};
  // curl reads either spelling, so both are set.
  ScopedEnv noProxyUpper{"NO_PROXY", "*"};
  pid_t server = 0;
  std::string port;
  CurlHTTPClient client;
};

TEST_F(CurlRealServer, GetReturnsStatusHeadersAndBody) {
  const HTTPResponse response =
      client.send(HTTPRequest(Method::get, url("/echo?q=1"), {{"X-Probe", "été"}, {"Accept", "text/plain"}}, Body::none()));
  EXPECT_EQ(response.status, 200);
  // Asked for as ETag here, while the map itself is keyed by lower-case names, as the next line
  // shows.
  EXPECT_EQ(response.header("ETag"), "\"echo-1\"");
  EXPECT_EQ(response.headers.at("content-type"), "text/plain");
  // The server answers with the request line, the headers it received and then the body, which
  // lets the tests check what was really sent.
  EXPECT_EQ(response.body.rfind("GET /echo?q=1\n", 0), 0u) << response.body;
  EXPECT_NE(response.body.find("\nAccept: text/plain\n"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("X-Probe: "), std::string::npos) << response.body;
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

TEST_F(CurlRealServer, PutOfAFileAndOfData) {
  // Over a mebibyte, so the tool asks for 100 Continue and the dump holds an interim response.
  std::string large(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
  // buffers, and a lost or swapped block changes the result. For example, byte 36 is 252 % 251 =
  // 1.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  // Braces and brackets are pattern characters to curl, so this name works only if the tool takes
  // it literally.
  writeFile(files / "memo {1}[2].m4a", large);
  const HTTPResponse fromFile =
      client.send(HTTPRequest(Method::put, url("/dav/memo.m4a"), {}, Body::file(files / "memo {1}[2].m4a")));
  EXPECT_EQ(fromFile.status, 201);
  EXPECT_EQ(fromFile.header("etag"), "\"echo-1\"");
  EXPECT_EQ(fromFile.body.rfind("PUT /dav/memo.m4a\n", 0), 0u);
  EXPECT_EQ(fromFile.body.substr(fromFile.body.size() - large.size()), large);

  // The 16 bytes are the 15 written characters and the literal's closing zero, so the body has a
  // zero byte both inside and at its end.
  const std::string bytes("binary\0\r\n\xFF data", 16);
  const HTTPResponse fromData = client.send(HTTPRequest(
      Method::put, url("/dav/note.md"), {{"Content-Type", "application/octet-stream"}}, Body::data(bytes)));
  EXPECT_EQ(fromData.status, 201);
  EXPECT_NE(fromData.body.find("Content-Type: application/octet-stream\n"), std::string::npos);
  EXPECT_EQ(fromData.body.substr(fromData.body.size() - bytes.size()), bytes);
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

TEST_F(CurlRealServer, PropfindWithABody) {
  const std::string xml = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>";
  const HTTPResponse response = client.send(HTTPRequest(
      Method::propfind, url("/remote.php/dav/files/anne/"), {{"Depth", "1"}, {"Content-Type", "application/xml"}},
      Body::data(xml)));
  EXPECT_EQ(response.status, 207);
  EXPECT_EQ(response.body.rfind("PROPFIND /remote.php/dav/files/anne/\n", 0), 0u) << response.body;
  // The line feed in front ties the match to the start of a line, so a longer header name that
  // ends in Depth would not count.
  EXPECT_NE(response.body.find("\nDepth: 1\n"), std::string::npos);
  EXPECT_EQ(response.body.substr(response.body.size() - xml.size()), xml);
}

TEST_F(CurlRealServer, DownloadReplacesTheDestinationOn200AndLeavesItOn404) {
  const fs::path destination = files / "memo.m4a";
  writeFile(destination, "old bytes");
  // The failing download comes first, so the same old file can show both that a 404 spares it and
  // that a 200 then replaces it.
  const HTTPResponse missing = client.download(HTTPRequest(Method::get, url("/missing"), {}, Body::none()), destination);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(readFile(destination), "old bytes");

  const HTTPResponse found = client.download(HTTPRequest(Method::get, url("/file"), {}, Body::none()), destination);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "");
  EXPECT_EQ(readFile(destination), "downloaded body");
  EXPECT_FALSE(holdsWorkFolder(files.path()));
}

TEST_F(CurlRealServer, ResponsesOverTheSizeCapFail) {
  // The tool itself stops an announced length; an unannounced one only the client can stop.
  for (const char* path : {"/big-announced", "/big-chunked"}) {
    SCOPED_TRACE(path);
    // The caller sees one message for both paths, although for the second the number comes from
    // the client's own check and not from the tool's exit status.
    EXPECT_EQ(failureOf(HTTPRequest(Method::get, url(path), {}, Body::none())), "Échec du transfert réseau (curl 63).");
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
  }
}

TEST_F(CurlRealServer, OnlyHttpsToAVerifiedServerIsReached) {
  // The option "--proto =https" makes the tool reject the scheme itself, which it reports with
  // status 1.
  EXPECT_EQ(failureOf(HTTPRequest(Method::get, url("/echo", "http"), {}, Body::none())),
            "Échec du transfert réseau (curl 1).");

  // The same server under an authority the tool does not trust.
  TempDir other;
  // The running server keeps its certificate from the first authority; only the bundle that the
  // tool is told to trust changes.
  makeCertificates(other.path(), "Other Test CA");
  {
    // Has a block of its own so that the setting covers this one request and not the case after
    // it.
    ScopedEnv untrusted("CURL_CA_BUNDLE", (other / "ca.pem").c_str());
    EXPECT_EQ(failureOf(HTTPRequest(Method::get, url("/echo"), {}, Body::none())),
              "Impossible de vérifier la connexion TLS avec ce serveur.");
  }

  // A loopback port where nothing listens.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, which asks the kernel to choose a free one. As listen is never
  // called, connections to it are refused.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads back the port that the kernel chose. It is stored in network byte order, hence the ntohs
  // below.
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const auto closed = Url::parse("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  EXPECT_EQ(failureOf(HTTPRequest(Method::get, *closed, {}, Body::none())), "Échec du transfert réseau (curl 7).");
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

TEST_F(CurlRealServer, ExchangesRunningAtOnceShareNothing) {
  constexpr int kExchanges = 6;
  // Sized before the threads start, so each of them writes to its own element, and no lock is
  // needed because the vector never grows.
  std::vector<std::string> bodies(kExchanges);
  std::vector<std::thread> threads;
  for (int i = 0; i < kExchanges; ++i) {
    // The index is captured by value because the loop goes on changing it. The captured references
    // stay valid since the threads are joined before the test returns.
    threads.emplace_back([&, i] {
      try {
        const std::string path = "/echo/" + std::to_string(i);
        bodies[i] = client.send(HTTPRequest(Method::put, url(path), {{"X-Index", std::to_string(i)}},
                                            Body::data("body " + std::to_string(i))))
                        .body;
      } catch (const std::exception& error) {
        bodies[i] = error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kExchanges; ++i) {
    const std::string index = std::to_string(i);
    EXPECT_EQ(bodies[i].rfind("PUT /echo/" + index + "\n", 0), 0u) << bodies[i];
    EXPECT_NE(bodies[i].find("X-Index: " + index + "\n"), std::string::npos) << bodies[i];
    // "body " and one digit make 6 characters, so this comparison needs kExchanges to stay at 10
    // or below.
    EXPECT_EQ(bodies[i].substr(bodies[i].size() - 6), "body " + index);
  }
  // Checked after the joins, because a running exchange may still have its work folder.
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

}  // namespace
}  // namespace quorvane
