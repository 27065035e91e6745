// A calendar refresh against a server that misbehaves on purpose (huge bodies, listings of
// thousands of objects that never come, an answer that never comes), through the real
// executable under a limit of memory and of time: each refresh ends, within its bounds, with its
// French text, and a refresh that gives up leaves the cache as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/common/json.h"
#include "support/hostile_caldav_server.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using namespace testing;

// What the bridge may map: its code, ICU's data, and a small working set beside the text a
// refresh is allowed to hold (32 MiB per collection) and the reply made of it. The old refresh
// kept every body, several times over: it needs gigabytes for the same server. The sanitizer
// reserves terabytes up front, so there only the bounds of time and objects are shown.
constexpr size_t kAddressSpace = kAddressSpaceLimitWorks ? size_t{640} << 20 : 0;
// Far above what these runs take, far below what an unbounded one would.
constexpr int kSeconds = 120;

class HostileAgenda : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostileCalDAVServer::available()) GTEST_SKIP() << "python3 is not installed";
    certificates_ = std::make_unique<TestCertificates>(TestCertificates::make(folder_.path()));
    std::filesystem::create_directories(folder_ / "server");
    server_ = std::make_unique<HostileCalDAVServer>(folder_ / "server", *certificates_, HostileCalDAVServer::Mode::large, 400);
    ASSERT_TRUE(server_->ready());
  }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->errors(), "") << "the server itself failed";
    }
  }

  ProcessResult run(const std::string& action, const std::vector<std::string>& environment = {}) const {
    json::Object network = json::Object::object();
    network["action"] = action;
    network["server"] = server_->base();
    network["login"] = "anne";
    network["password"] = "pw";
    network["storage"] = (folder_ / "storage").string();
    network["account"] = "6F1C2A9E-4B3D-4E8F-9A7B-0C1D2E3F4A5B";
    network["month"] = "2024-03";
    network["paths"] = std::vector<std::string>{"/cal/w/"};
    json::Object request = json::Object::object();
    request["action"] = "network";
    request["network"] = network;
    const ScopedEnv tz("TZ", "Europe/Paris");
    const ScopedEnv bundle("CURL_CA_BUNDLE", certificates_->authority.c_str());
    return runBridgeWithin(kAddressSpace, kSeconds, (folder_ / "vault").string(),
                           json::write(request, json::Style::compactEscaped), environment);
  }

  json::Value ok(const std::string& action) const {
    const ProcessResult result = run(action);
    EXPECT_EQ(result.status, 0) << result.err;
    if (result.status != 0) return json::Value::object();
    return json::parse(result.out)["network"];
  }

  // The one cache file of the account and month, as bytes.
  std::string cacheFile() const {
    std::string bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "storage")) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      bytes = text.str();
    }
    return bytes;
  }

  size_t multigets() const {
    const auto log = server_->requestLog();
    return static_cast<size_t>(std::count(log.begin(), log.end(), "REPORT multiget"));
  }

  TempDir folder_;
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<HostileCalDAVServer> server_;
};

TEST_F(HostileAgenda, HugeBodiesAreFiledUpToTheBoundAndTheRestLeftOut) {
  if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
  // 400 objects of nearly 1 MiB each: the first batch passes the bound, so no second is asked.
  const json::Value refreshed = ok("calendar-refresh");
  EXPECT_EQ(multigets(), 1u);
  const size_t rows = refreshed["occurrences"].size();
  EXPECT_GT(rows, 20u);
  EXPECT_LT(rows, 40u);
  EXPECT_EQ(refreshed["warning"], true);
  const std::string message = refreshed["message"].get<std::string>();
  EXPECT_EQ(message, "Hostile : malformedResponse(\"calendrier au-delà de 33554432 octets, " + std::to_string(400 - rows) +
                         " objets laissés de côté\")");
  EXPECT_LT(cacheFile().size(), size_t{48} << 20);

  // The cache alone answers the same rows within the same bounds.
  const json::Value cached = ok("calendar-cache");
  EXPECT_EQ(cached["occurrences"], refreshed["occurrences"]);
}

TEST_F(HostileAgenda, ObjectsThatNeverComeAreCountedAndTooManyStopTheRefresh) {
  ok("calendar-refresh");
  const std::string before = cacheFile();
  const size_t earlier = multigets();

  // 1,000 listed objects whose bodies never come: 20 batches, five lines, then their count.
  server_->become(HostileCalDAVServer::Mode::silent, 1000);
  const json::Value lost = ok("calendar-refresh");
  EXPECT_EQ(multigets() - earlier, 20u);
  const std::string message = lost["message"].get<std::string>();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 5) << message;
  EXPECT_EQ(message.substr(0, message.find('\n')), "Hostile : malformedResponse(\"objet non reçu : /cal/w/o0.ics\")");
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), "Hostile : … et 995 autres");
  const std::string kept = cacheFile();

  // Past the bound of objects, nothing is fetched and the refresh fails; the cache stays.
  server_->become(HostileCalDAVServer::Mode::silent, 20'001);
  const ProcessResult tooMany = run("calendar-refresh");
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_EQ(tooMany.err, "Le calendrier « Hostile » compte trop d’objets pour être actualisé.\n");
  EXPECT_EQ(multigets() - earlier, 20u);
  EXPECT_EQ(cacheFile(), kept);
}

TEST_F(HostileAgenda, AServerThatNeverAnswersMeetsTheDeadline) {
  ok("calendar-refresh");
  const std::string before = cacheFile();
  server_->become(HostileCalDAVServer::Mode::stalled, 0);
  // The deadline shortened to a few seconds: without it the listing would wait for curl's own
  // five minutes, past the run's bound.
  const ProcessResult result = run("calendar-refresh", {"QUORVANE_CALENDAR_DEADLINE_SECONDS=3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Le serveur n’a pas répondu dans le délai prévu.\n");
  EXPECT_EQ(cacheFile(), before);
}

}  // namespace
}  // namespace quorvane
