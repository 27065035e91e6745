// What the run's client tells the listing cache: every write under the account's files, by the
// path the cache knows, whatever the server answered; nothing for reads or other addresses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/remote/remote_change_watch.h"
#include "core/remote/webdav_requests.h"

namespace quorvane {
namespace {

const NextcloudEndpoints kEndpoints(*Url::parse("https://Cloud.example:8443/nuage"), "jean dupont");

WebDAVRequests requests() { return WebDAVRequests(kEndpoints, NextcloudCredentials{kEndpoints, "pw"}, "UA"); }

// Answers every request with one status, or fails the exchange.
class Answering final : public HTTPClient {
 public:
  int status = 201;
  bool fails = false;
  HTTPResponse send(const HTTPRequest&) override {
    if (fails) throw std::runtime_error("coupé");
    return HTTPResponse(status, {}, "");
  }
  HTTPResponse download(const HTTPRequest&, const std::filesystem::path&) override { return HTTPResponse(200, {}, ""); }
};

WebDAVEntry folder(const std::string& path, const std::string& etag) {
  WebDAVEntry entry;
  entry.path = path;
  entry.isCollection = true;
  entry.etag = etag;
  return entry;
}

// A cache holding the root, "mémos" below it and "2026" below that, each under ETag "e".
std::shared_ptr<RemoteListingCache> filledCache() {
  auto cache = std::make_shared<RemoteListingCache>(std::nullopt, "id");
  cache->begin(Date::fromSeconds(1'700'000'000));
  for (const char* path : {"/Q", "/Q/mémos", "/Q/mémos/2026"}) cache->record(path, {folder(path, "e")});
  return cache;
}

// The folders of filledCache() the cache still answers.
std::string answered(RemoteListingCache& cache) {
  std::string out;
  for (const char* path : {"/Q", "/Q/mémos", "/Q/mémos/2026"})
    if (cache.listing(path, "e")) out += std::string(out.empty() ? "" : " ") + path;
  return out;
}

TEST(RemoteChangeWatch, WritesUnderTheFilesReachTheCacheByTheirPath) {
  const WebDAVRequests r = requests();
  struct Case {
    const char* name;
    HTTPRequest request;
    const char* answered;
  };
  const Case cases[] = {
      {"a file written deep down", r.putData("/Q/mémos/2026/a.json", "{}", std::nullopt, true), ""},
      {"a folder made", r.makeCollection("/Q/mémos/2027"), "/Q/mémos/2026"},
      {"a folder removed", r.delete_("/Q/mémos/2026"), ""},
      {"a move within the files", r.move("/Q/x.json", "/Q/mémos/2026/x.json"), ""},
      {"an upload assembled into the files", r.assembleUpload("t1", "/Q/mémos/y.json", 3, std::nullopt),
       "/Q/mémos/2026"},
      {"a chunk of an upload session", r.putChunk("t1", {0, 0, 3}, "/dev/null"), "/Q /Q/mémos /Q/mémos/2026"},
      {"a session made", r.createUploadSession("t1"), "/Q /Q/mémos /Q/mémos/2026"},
      {"a read", r.get("/Q/mémos/2026/a.json"), "/Q /Q/mémos /Q/mémos/2026"},
      {"a listing", r.propfind("/Q/mémos", WebDAVRequests::Depth::one), "/Q /Q/mémos /Q/mémos/2026"},
      {"elsewhere on the host", HTTPRequest(HTTPRequest::Method::put, *Url::parse("https://cloud.example:8443/autre/Q/a"),
                                            {}, HTTPRequest::Body::none()),
       "/Q /Q/mémos /Q/mémos/2026"},
      {"another port", HTTPRequest(HTTPRequest::Method::put,
                                   *Url::parse("https://cloud.example/nuage/remote.php/dav/files/jean%20dupont/Q/a"), {},
                                   HTTPRequest::Body::none()),
       "/Q /Q/mémos /Q/mémos/2026"},
      {"a name that only starts like the account's",
       HTTPRequest(HTTPRequest::Method::put,
                   *Url::parse("https://cloud.example:8443/nuage/remote.php/dav/files/jean%20dupontel/Q/a"), {},
                   HTTPRequest::Body::none()),
       "/Q /Q/mémos /Q/mémos/2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering inner;
    RemoteChangeWatch watch(inner);
    auto cache = filledCache();
    watch.attach(cache, kEndpoints.filesRoot());
    EXPECT_EQ(watch.send(c.request).status, 201);
    EXPECT_EQ(answered(*cache), c.answered);
  }
}

// Only a change the server confirmed is held against a folder ETag that stays the same; an
// answer that leaves it open, or an exchange cut short, still has the folders above listed
// afresh, as does a failed precondition, which says the cached view of the file is out of date;
// any other refusal changed nothing.
TEST(RemoteChangeWatch, OnlyAConfirmedChangeCountsAgainstAnUnchangedETag) {
  struct Case {
    int status;
    bool fails;
    const char* answered;
    bool untrusted;
  };
  const Case cases[] = {
      {201, false, "", true},   {204, false, "", true},   {200, false, "", true},
      {207, false, "", false},  {500, false, "", false},  {507, false, "", false},  {0, true, "", false},
      {412, false, "", false},  {405, false, "/Q /Q/mémos /Q/mémos/2026", false},
      {404, false, "/Q /Q/mémos /Q/mémos/2026", false},   {409, false, "/Q /Q/mémos /Q/mémos/2026", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Answering inner;
    inner.status = c.status;
    inner.fails = c.fails;
    RemoteChangeWatch watch(inner);
    auto cache = filledCache();
    watch.attach(cache, kEndpoints.filesRoot());
    const HTTPRequest put = requests().putData("/Q/mémos/2026/a.json", "{}", std::nullopt, false);
    if (c.fails) {
      EXPECT_THROW(watch.send(put), std::runtime_error);
    } else {
      watch.send(put);
    }
    EXPECT_EQ(answered(*cache), c.answered);
    cache->record("/Q/mémos", {folder("/Q/mémos", "e")});
    EXPECT_EQ(cache->folderETagsUntrusted(), c.untrusted);
  }

  // The folders an upload asks for, all there already: nothing is forgotten.
  Answering inner;
  inner.status = 405;
  RemoteChangeWatch watch(inner);
  auto cache = filledCache();
  watch.attach(cache, kEndpoints.filesRoot());
  for (const std::string& path : WebDAVRequests::collectionChain("/Q/mémos/2026")) watch.send(requests().makeCollection(path));
  EXPECT_EQ(answered(*cache), "/Q /Q/mémos /Q/mémos/2026");
  EXPECT_EQ(cache->listings().size(), 3u);
}

TEST(RemoteChangeWatch, ASeriesIsWatchedRequestByRequest) {
  const WebDAVRequests r = requests();
  const std::vector<HTTPRequest> series = {r.createUploadSession("t1"), r.putChunk("t1", {0, 0, 3}, "/dev/null"),
                                           r.assembleUpload("t1", "/Q/mémos/2026/a.m4a", 3, std::nullopt)};
  for (const size_t stop : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(stop);
    Answering inner;
    RemoteChangeWatch watch(inner);
    auto cache = filledCache();
    watch.attach(cache, kEndpoints.filesRoot());
    size_t settled = 0;
    watch.sendSeries(series, [](size_t) {}, [&](size_t index, const HTTPResponse&) {
      settled = index + 1;
      return index + 1 < stop + 1;
    });
    EXPECT_EQ(settled, stop + 1);
    EXPECT_EQ(answered(*cache), stop == 2 ? "" : "/Q /Q/mémos /Q/mémos/2026");
  }

  // A series cut while the assembly was out: it may have been made.
  Answering inner;
  RemoteChangeWatch watch(inner);
  auto cache = filledCache();
  watch.attach(cache, kEndpoints.filesRoot());
  EXPECT_THROW(watch.sendSeries(
                   series, [&](size_t index) { inner.fails = index == 2; },
                   [](size_t, const HTTPResponse&) { return true; }),
               std::runtime_error);
  EXPECT_EQ(answered(*cache), "");
}

}  // namespace
}  // namespace quorvane
