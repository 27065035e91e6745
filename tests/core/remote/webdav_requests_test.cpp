#include <gtest/gtest.h>

#include <stdexcept>

#include "core/http/sync_error.h"
#include "core/remote/webdav_requests.h"

namespace quorvane {
namespace {

using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;
using Depth = WebDAVRequests::Depth;

Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

WebDAVRequests requests() {
  const NextcloudEndpoints endpoints(url("https://cloud.example/nc"), "jean@x");
  return WebDAVRequests(endpoints, NextcloudCredentials{endpoints, "secret"}, "Quorvane Linux/1.2.0");
}

const std::string kFiles = "https://cloud.example/nc/remote.php/dav/files/jean@x";
const std::string kUploads = "https://cloud.example/nc/remote.php/dav/uploads/jean@x";

HTTPHeaders signedWith(HTTPHeaders extra) {
  extra["Authorization"] = "Basic amVhbkB4OnNlY3JldA==";
  extra["User-Agent"] = "Quorvane Linux/1.2.0";
  extra["OCS-APIRequest"] = "true";
  return extra;
}

const char* const kPropfindBody =
    "<?xml version=\"1.0\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\" xmlns:nc=\"http://nextcloud.org/ns\">\n"
    "  <d:prop>\n"
    "<d:getetag/>\n"
    "<d:getcontentlength/>\n"
    "<d:getlastmodified/>\n"
    "<d:resourcetype/>\n"
    "<oc:fileid/>\n"
    "<oc:checksums/>\n"
    "  </d:prop>\n"
    "</d:propfind>";

std::string syncBody(const std::string& tokenLine) {
  return "<?xml version=\"1.0\"?>\n"
         "<d:sync-collection xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">\n" +
         tokenLine +
         "\n"
         "  <d:sync-level>1</d:sync-level>\n"
         "  <d:prop>\n"
         "<d:getetag/>\n"
         "<d:getcontentlength/>\n"
         "<d:getlastmodified/>\n"
         "<d:resourcetype/>\n"
         "<oc:fileid/>\n"
         "<oc:checksums/>\n"
         "  </d:prop>\n"
         "</d:sync-collection>";
}

TEST(WebDAVRequests, EveryBuilderByteForByte) {
  const WebDAVRequests r = requests();
  const std::string digest(64, 'a');
  const std::pair<HTTPRequest, HTTPRequest> cases[] = {
      {r.get("/Q/a b.json"), HTTPRequest(Method::get, url(kFiles + "/Q/a%20b.json"), signedWith({}), Body::none())},
      {r.delete_("/Q/x"), HTTPRequest(Method::delete_, url(kFiles + "/Q/x"), signedWith({}), Body::none())},
      {r.makeCollection("Q/memos/"), HTTPRequest(Method::mkcol, url(kFiles + "/Q/memos"), signedWith({}), Body::none())},
      {r.propfind("/", Depth::one),
       HTTPRequest(Method::propfind, url(kFiles),
                   signedWith({{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data(kPropfindBody))},
      {r.propfind("/Q", Depth::zero),
       HTTPRequest(Method::propfind, url(kFiles + "/Q"),
                   signedWith({{"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data(kPropfindBody))},
      {r.syncCollection("/Q", std::nullopt),
       HTTPRequest(Method::report, url(kFiles + "/Q"), signedWith({{"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data(syncBody("  <d:sync-token/>")))},
      {r.syncCollection("/Q", "a&b<'\">"),
       HTTPRequest(Method::report, url(kFiles + "/Q"), signedWith({{"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data(syncBody("  <d:sync-token>a&amp;b&lt;&apos;&quot;&gt;</d:sync-token>")))},
      {r.syncCollection("/Q", ""),
       HTTPRequest(Method::report, url(kFiles + "/Q"), signedWith({{"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data(syncBody("  <d:sync-token></d:sync-token>")))},
      {r.putData("/Q/m.json", "{}", "5f-2", true),
       HTTPRequest(Method::put, url(kFiles + "/Q/m.json"),
                   signedWith({{"Content-Type", "application/json; charset=utf-8"},
                               {"Content-Length", "2"},
                               {"If-Match", "\"5f-2\""},
                               {"If-None-Match", "*"}}),
                   Body::data("{}"))},
      {r.putData("/Q/e", "", std::nullopt, false),
       HTTPRequest(Method::put, url(kFiles + "/Q/e"),
                   signedWith({{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "0"}}),
                   Body::data(""))},
      {r.put("/Q/a.m4a", "/tmp/a.m4a", 12345, WebDAVRequests::Checksum{"sha256", digest}, "e1"),
       HTTPRequest(Method::put, url(kFiles + "/Q/a.m4a"),
                   signedWith({{"Content-Type", "application/octet-stream"},
                               {"Content-Length", "12345"},
                               {"OC-Checksum", "SHA256:" + digest},
                               {"If-Match", "\"e1\""}}),
                   Body::file("/tmp/a.m4a"))},
      {r.put("/Q/a.m4a", "/tmp/a.m4a", 0, std::nullopt, std::nullopt),
       HTTPRequest(Method::put, url(kFiles + "/Q/a.m4a"),
                   signedWith({{"Content-Type", "application/octet-stream"}, {"Content-Length", "0"}}),
                   Body::file("/tmp/a.m4a"))},
      {r.recalculateChecksum("/Q/a", "SHA256"),
       HTTPRequest(Method::patch, url(kFiles + "/Q/a"), signedWith({{"X-Recalculate-Hash", "sha256"}}), Body::none())},
      {r.move("/Q/a", "/Q/b c"),
       HTTPRequest(Method::move, url(kFiles + "/Q/a"),
                   signedWith({{"Destination", kFiles + "/Q/b%20c"}, {"Overwrite", "T"}}), Body::none())},
      {r.createUploadSession("T1"), HTTPRequest(Method::mkcol, url(kUploads + "/T1"), signedWith({}), Body::none())},
      {r.putChunk("T1", {2, 20, 5}, "/tmp/chunk"),
       HTTPRequest(Method::put, url(kUploads + "/T1/3"),
                   signedWith({{"Content-Type", "application/octet-stream"}, {"Content-Length", "5"}}),
                   Body::file("/tmp/chunk"))},
      {r.listUploadSession("T1"),
       HTTPRequest(Method::propfind, url(kUploads + "/T1"),
                   signedWith({{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}}),
                   Body::data("<?xml version=\"1.0\"?>\n<d:propfind xmlns:d=\"DAV:\">\n"
                              "  <d:prop><d:getcontentlength/><d:resourcetype/></d:prop>\n</d:propfind>"))},
      {r.assembleUpload("T1", "/Q/a.m4a", 30, WebDAVRequests::Checksum{"Sha1", "AB"}),
       HTTPRequest(Method::move, url(kUploads + "/T1/.file"),
                   signedWith({{"Destination", kFiles + "/Q/a.m4a"},
                               {"OC-Total-Length", "30"},
                               {"Overwrite", "T"},
                               {"OC-Checksum", "SHA1:AB"}}),
                   Body::none())},
      {r.abandonUploadSession("T1"), HTTPRequest(Method::delete_, url(kUploads + "/T1"), signedWith({}), Body::none())},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& [built, expected] = cases[i];
    EXPECT_EQ(built.method, expected.method);
    EXPECT_EQ(built.url.string(), expected.url.string());
    EXPECT_EQ(built.headers, expected.headers);
    EXPECT_EQ(built.body, expected.body);
  }
}

TEST(WebDAVRequests, BuildersFailRatherThanTargetAnotherResource) {
  const WebDAVRequests r = requests();
  EXPECT_THROW(r.delete_("/Quorvane/.."), SyncError);
  EXPECT_THROW(r.move("/Q/a", "/Q/../../b"), SyncError);
  EXPECT_THROW(r.abandonUploadSession(".."), SyncError);
  EXPECT_THROW(r.assembleUpload("T", "/..", 1, std::nullopt), SyncError);
}

TEST(WebDAVRequests, ChunkPlans) {
  constexpr int64_t MiB = 1024 * 1024;
  const auto plan = WebDAVRequests::chunks(25 * MiB, 10 * MiB);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0], (WebDAVRequests::ChunkPlan{0, 0, 10 * MiB}));
  EXPECT_EQ(plan[1], (WebDAVRequests::ChunkPlan{1, 10 * MiB, 10 * MiB}));
  EXPECT_EQ(plan[2], (WebDAVRequests::ChunkPlan{2, 20 * MiB, 5 * MiB}));
  EXPECT_EQ(plan[2].name(), "3");
  EXPECT_EQ(WebDAVRequests::chunks(10 * MiB, 10 * MiB).size(), 1u);
  EXPECT_EQ(WebDAVRequests::chunks(10 * MiB + 1, 10 * MiB).size(), 2u);
  EXPECT_TRUE(WebDAVRequests::chunks(0, 10 * MiB).empty());
  EXPECT_TRUE(WebDAVRequests::chunks(-5, 10 * MiB).empty());

  const auto huge = WebDAVRequests::chunks(200'000'000'000, 10 * MiB);
  ASSERT_EQ(huge.size(), 10'000u);
  EXPECT_EQ(huge.front().length, 20'000'000);
  EXPECT_EQ(huge.back().offset + huge.back().length, 200'000'000'000);
  EXPECT_EQ(huge.back().name(), "10000");
  // The largest chunk size (a local folder) gives one chunk; a nonsense size still ends.
  EXPECT_EQ(WebDAVRequests::chunks(5, INT64_MAX).size(), 1u);
  EXPECT_EQ(WebDAVRequests::chunks(3, 0).size(), 3u);
}

TEST(WebDAVRequests, RefusedReportStatusesChainsAndEscaping) {
  for (int status : {400, 403, 405, 409, 415, 501}) EXPECT_TRUE(WebDAVRequests::indicatesUnsupportedReport(status));
  for (int status : {200, 207, 401, 404, 500, 507}) EXPECT_FALSE(WebDAVRequests::indicatesUnsupportedReport(status));

  EXPECT_EQ(WebDAVRequests::collectionChain("memos/2024/05"),
            (std::vector<std::string>{"/memos", "/memos/2024", "/memos/2024/05"}));
  EXPECT_EQ(WebDAVRequests::collectionChain("//a//b/"), (std::vector<std::string>{"/a", "/a/b"}));
  EXPECT_TRUE(WebDAVRequests::collectionChain("/").empty());
  EXPECT_TRUE(WebDAVRequests::collectionChain("").empty());

  EXPECT_EQ(WebDAVRequests::escape("a&b<c>\"d'é"), "a&amp;b&lt;c&gt;&quot;d&apos;é");
}

}  // namespace
}  // namespace quorvane
