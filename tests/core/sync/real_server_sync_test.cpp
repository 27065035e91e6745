// Two vaults synchronised through a real WebDAV server: Apache with mod_dav over HTTPS on
// 127.0.0.1, reached through the curl client.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/curl_http_client.h"
#include "support/loopback_servers.h"
#include "sync_fixture.h"

namespace quorvane {
namespace {

using namespace testing;

const std::string kLogin = "jean";

class RealServerSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!apacheAvailable()) GTEST_SKIP() << "apache2 with mod_dav and mod_ssl is not installed";
    certificates_ = std::make_unique<TestCertificates>(TestCertificates::make(dir.path()));
    apache_ = std::make_unique<ApacheWebDAV>(dir / "apache", *certificates_, kLogin);
    ASSERT_TRUE(apache_->ready()) << apache_->errorLog();
    caBundle_ = std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", certificates_->authority.c_str());
  }

  NextcloudCredentials credentials() const {
    return NextcloudCredentials{NextcloudEndpoints(*Url::parse(apache_->base()), kLogin), "app-password"};
  }

  // Apache gives a file changed less than a second ago a weak ETag, which no If-Match matches:
  // each run waits that second out, as runs a user starts do.
  SyncEngine::Outcome sync(Device& device) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    device.clock().advance(60);
    return device.engine(client, device.configuration("/Vault"), credentials()).synchronize();
  }

  TempDir dir;
  CurlHTTPClient client;
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<ApacheWebDAV> apache_;
  std::unique_ptr<ScopedEnv> caBundle_;
};

TEST_F(RealServerSync, MemosAndEditsTravelBetweenTwoVaults) {
  Device a(dir.path(), "laptop");
  Device b(dir.path(), "desktop");
  a.addMemo(1, std::string(300'000, 'x'));
  a.addMemo(2, "une petite note");

  const SyncEngine::Outcome first = sync(a);
  ASSERT_TRUE(first.isClean()) << first.anomalies[0].description();
  EXPECT_EQ(first.uploadedAudio.size(), 2u);
  EXPECT_EQ(first.uploadedMetadata.size(), 2u);
  EXPECT_TRUE(first.differentialFallback);

  const SyncEngine::Outcome second = sync(b);
  ASSERT_TRUE(second.isClean()) << second.anomalies[0].description();
  EXPECT_EQ(second.downloaded.size(), 2u);
  EXPECT_EQ(b.memos(), a.memos());

  MemoMetadata edited = b.memos().begin()->second;
  edited.title = "Modifié sur le bureau";
  edited.updatedAt.title = edited.updatedAt.title.adding(3600);
  b.store().update(edited);
  EXPECT_EQ(sync(b).uploadedMetadata.size(), 1u);
  const SyncEngine::Outcome back = sync(a);
  EXPECT_TRUE(back.isClean());
  EXPECT_EQ(a.memos(), b.memos());
  // A PUT answer may carry another ETag than later listings show (Apache's changes once the file
  // is a second old): the device that wrote reads its file back once, sends nothing, and is quiet.
  for (Device* device : {&a, &b}) {
    SyncEngine::Outcome quiet = sync(*device);
    if (quiet.passes != 0) {
      EXPECT_TRUE(quiet.uploadedAudio.empty() && quiet.uploadedMetadata.empty() && quiet.isClean());
      quiet = sync(*device);
    }
    EXPECT_EQ(quiet.passes, 0);
  }
  EXPECT_EQ(a.memos(), b.memos());

  // The conditions the engine relies on are the server's: a file that exists refuses
  // If-None-Match "*", and a stale If-Match is refused.
  const WebDAVRequests requests(credentials().endpoints, credentials(), "tests");
  const std::string path = "/Vault/memos/2026/03/" + a.memos().begin()->second.id.rawValue() + ".probe";
  EXPECT_EQ(client.send(requests.putData(path, "1", std::nullopt, true)).status, 201);
  EXPECT_EQ(client.send(requests.putData(path, "2", std::nullopt, true)).status, 412);
  EXPECT_EQ(client.send(requests.putData(path, "3", std::string("stale"), false)).status, 412);
}

}  // namespace
}  // namespace quorvane
