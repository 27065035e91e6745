// The bounded in-memory GET every transport offers: by default a download into a scratch file
// read back and removed, whatever the answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/file_system.h"
#include "core/http/http_client.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Answers every download with `status`, leaving `stored` (when any) at the destination.
struct StoringClient final : HTTPClient {
  int status = 200;
  std::optional<std::string> stored;
  bool asLink = false;
  fs::path linkTarget;

  HTTPResponse send(const HTTPRequest&) override { return HTTPResponse(500, {}, ""); }
  HTTPResponse download(const HTTPRequest&, const fs::path& destination) override {
    if (status < 200 || status > 299) return HTTPResponse(status, {{"ETag", "\"e\""}}, "");
    if (asLink) fs::create_symlink(linkTarget, destination);
    else if (stored) testing::writeFile(destination, *stored);
    return HTTPResponse(status, {{"ETag", "\"e\""}}, "");
  }
};

TEST(HTTPClientFetch, ReadsTheScratchFileWithinTheLimitAndAlwaysRemovesIt) {
  testing::TempDir dir;
  const fs::path scratch = dir / "scratch";
  testing::writeFile(dir / "elsewhere.txt", "secret");
  const HTTPRequest request(HTTPRequest::Method::get, *Url::parse("https://example.invalid/a"), {},
                            HTTPRequest::Body::none());
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> stored;
    bool asLink;
    int64_t limit;
    std::optional<std::string> body;
    bool tooLarge;
  };
  const Case cases[] = {
      {"body within the limit", 200, "abc", false, 3, "abc", false},
      {"empty body", 204, "", false, 3, "", false},
      {"body over the limit", 200, "abcd", false, 3, std::nullopt, true},
      {"no file came of it", 200, std::nullopt, false, 3, std::nullopt, false},
      {"a link in the scratch file's place is not followed", 200, std::nullopt, true, 100, std::nullopt, true},
      {"a failure status reads nothing", 404, "not found page", false, 100, std::nullopt, false},
  };
  for (const Case& c : cases) {
    StoringClient client;
    client.status = c.status;
    client.stored = c.stored;
    client.asLink = c.asLink;
    client.linkTarget = dir / "elsewhere.txt";
    const HTTPClient::Fetched fetched = client.fetch(request, scratch, c.limit);
    EXPECT_EQ(fetched.response.status, c.status) << c.name;
    EXPECT_EQ(fetched.response.header("ETag"), "\"e\"") << c.name;
    EXPECT_EQ(fetched.body, c.body) << c.name;
    EXPECT_EQ(fetched.tooLarge, c.tooLarge) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch))) << c.name;
  }
  EXPECT_EQ(testing::readFile(dir / "elsewhere.txt"), "secret");
}

}  // namespace
}  // namespace quorvane
