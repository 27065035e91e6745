// A series of requests through CurlHTTPClient and the real curl tool, against the
// Nextcloud-compatible test server: each request leaves only once the one before was settled
// and its own body was prepared, and nothing leaves after a stop, an exception or a failed
// transfer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/curl_http_client.h"
#include "core/common/error.h"
#include "support/nextcloud_test_server.h"

namespace quorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;
using Fault = NextcloudTestServer::Fault;

const std::string kLogin = "jean";
const std::string kPassword = "mot-de-passe";
const std::string kAuthorization = "Basic amVhbjptb3QtZGUtcGFzc2U=";  // jean:mot-de-passe

class CurlSeries : public NextcloudServerTest {
 protected:
  void SetUp() override {
    startServer(kLogin, kPassword);
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(server_->filesFolder() / "Dossier");
  }

  HTTPRequest request(Method method, const std::string& path, HTTPHeaders headers = {},
                      Body body = Body::none()) const {
    headers["Authorization"] = kAuthorization;
    return HTTPRequest(method, *Url::parse(server_->base() + path), std::move(headers), std::move(body));
  }

  // A session, two chunks cut only when their turn comes, a listing with a body, the assembly.
  std::vector<HTTPRequest> series() const {
    const std::string session = "/remote.php/dav/uploads/jean/session";
    const auto chunk = [&](int n) {
      return request(Method::put, session + "/" + std::to_string(n), {{"Content-Length", "5"}},
                     Body::file(scratch / ("chunk-" + std::to_string(n))));
    };
    return {request(Method::mkcol, session),
            chunk(1),
            chunk(2),
            request(Method::propfind, session, {{"Depth", "1"}}, Body::data("<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getcontentlength/></d:prop></d:propfind>")),
            request(Method::move, session + "/.file",
                    {{"Destination", server_->base() + "/remote.php/dav/files/jean/Dossier/joint"}})};
  }

  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& entry : server_->requestLog()) {
      EXPECT_TRUE(entry.credentials) << entry.path;
      out.push_back(entry.method + " " + entry.path.substr(entry.path.rfind('/') + 1) + " " +
                    std::to_string(entry.status));
    }
    return out;
  }

  TempDir scratch;
};

TEST_F(CurlSeries, EachRequestWaitsForItsTurnAndNothingLeavesAfterAStop) {
  const std::vector<std::string> all = {"MKCOL session 201", "PUT 1 201", "PUT 2 201", "PROPFIND session 207",
                                        "MOVE .file 201"};
  const struct {
    const char* name;
    int stopAt;   // settle returns false for this request
    int throwAt;  // prepare throws for this request
    size_t sent;
  } cases[] = {
      {"to the end", -1, -1, 5},
      {"settle stops after the session", 0, -1, 1},
      {"settle stops after the second chunk", 2, -1, 3},
      {"prepare fails for the first chunk", -1, 1, 1},
      {"prepare fails for the assembly", -1, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(server_->uploadsFolder() / "session");
    fs::remove(server_->filesFolder() / "Dossier/joint");
    for (const auto& entry : fs::directory_iterator(scratch.path())) fs::remove(entry.path());
    server_->clearLog();
    CurlHTTPClient client;
    std::vector<std::string> events;
    std::vector<HTTPResponse> answers;
    const auto prepare = [&](size_t index) {
      // The request before was answered, and this one has not left yet.
      EXPECT_EQ(server_->requestLog().size(), index);
      if (static_cast<int>(index) == c.throwAt) throw std::runtime_error("cut failed");
      if (index == 1 || index == 2) writeFile(scratch / ("chunk-" + std::to_string(index)), index == 1 ? "abcde" : "fghij");
      events.push_back("prepare " + std::to_string(index));
    };
    const auto settle = [&](size_t index, const HTTPResponse& response) {
      events.push_back("settle " + std::to_string(index));
      answers.push_back(response);
      return static_cast<int>(index) != c.stopAt;
    };
    if (c.throwAt >= 0) {
      EXPECT_THROW(client.sendSeries(series(), prepare, settle), std::runtime_error);
    } else {
      client.sendSeries(series(), prepare, settle);
    }
    EXPECT_EQ(logged(), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.sent)));
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(events.at(2 * i), "prepare " + std::to_string(i));
      EXPECT_EQ(events.at(2 * i + 1), "settle " + std::to_string(i));
    }
    EXPECT_EQ(answers.size(), c.stopAt >= 0 ? static_cast<size_t>(c.stopAt) + 1 : c.sent);
    if (c.sent == all.size()) {
      EXPECT_EQ(answers[3].status, 207);
      EXPECT_NE(answers[3].body.find("getcontentlength>5<"), std::string::npos) << answers[3].body;
      EXPECT_EQ(readFile(server_->filesFolder() / "Dossier/joint"), "abcdefghij");
    }
  }
}

// A failed transfer (here a body cut short by the server) is thrown as send() throws it, and the
// requests after it never leave; an error status is an answer like any other.
TEST_F(CurlSeries, FailedTransferEndsTheSeries) {
  writeFile(server_->filesFolder() / "Dossier/a", "contenu");
  const std::vector<HTTPRequest> requests = {request(Method::get, "/remote.php/dav/files/jean/Dossier/absent"),
                                             request(Method::get, "/remote.php/dav/files/jean/Dossier/a"),
                                             request(Method::get, "/remote.php/dav/files/jean/Dossier/a")};
  server_->setFaults({Fault::truncating("/remote.php/dav/files/jean/Dossier/a", "GET", 1, 3)});
  CurlHTTPClient client;
  std::vector<int> statuses;
  EXPECT_THROW(client.sendSeries(
                   requests, [](size_t) {},
                   [&](size_t, const HTTPResponse& response) {
                     statuses.push_back(response.status);
                     return true;
                   }),
               BridgeError);
  EXPECT_EQ(statuses, std::vector<int>{404});
  EXPECT_EQ(logged(), (std::vector<std::string>{"GET absent 404", "GET a 200"}));
}

TEST_F(CurlSeries, RefusedHeaderStopsTheSeriesBeforeAnythingLeaves) {
  std::vector<HTTPRequest> requests = series();
  requests[2].headers["X-Note"] = "a\r\nInjected: 1";
  CurlHTTPClient client;
  bool prepared = false;
  EXPECT_THROW(client.sendSeries(
                   requests, [&](size_t) { prepared = true; }, [](size_t, const HTTPResponse&) { return true; }),
               BridgeError);
  EXPECT_FALSE(prepared);
  EXPECT_TRUE(server_->requestLog().empty());
}

// Quotes, backslashes and line breaks in a body's folder or a header value reach the tool as
// written, never as options of their own.
TEST_F(CurlSeries, AwkwardPathsAndHeaderValuesTravelAsWritten) {
  const fs::path folder = scratch / "pièce \"jointe\"\nurl = \"https://ailleurs.example/\" \\ \t";
  fs::create_directories(folder);
  writeFile(folder / "un", "premier");
  writeFile(folder / "deux", "second");
  const std::string type = "text/plain; name=\"a\\b\"";
  const auto put = [&](const char* name) {
    return request(Method::put, std::string("/remote.php/dav/files/jean/Dossier/") + name, {{"Content-Type", type}},
                   Body::file(folder / name));
  };
  CurlHTTPClient client;
  std::vector<int> statuses;
  client.sendSeries(
      {put("un"), put("deux")}, [](size_t) {},
      [&](size_t, const HTTPResponse& response) {
        statuses.push_back(response.status);
        return true;
      });
  EXPECT_EQ(statuses, (std::vector<int>{201, 201}));
  EXPECT_EQ(readFile(server_->filesFolder() / "Dossier/un"), "premier");
  EXPECT_EQ(readFile(server_->filesFolder() / "Dossier/deux"), "second");
  for (const auto& entry : server_->requestLog()) EXPECT_EQ(entry.headers.at("Content-Type"), type);
}

}  // namespace
}  // namespace quorvane
