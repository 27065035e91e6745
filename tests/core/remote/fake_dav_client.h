// A WebDAV store in memory behind the HTTPClient interface, for walks and surveys: folders
// with ETags and files, scripted statuses per folder, the requests it saw and how many ran at
// once.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/http/http_client.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane::testing {

// Tests set up folders, files and failures by path, relative to kFiles and without a trailing
// slash, then hand the client to a walk that calls send from several threads. The maps and the
// request list are guarded by mutex_, the counters are atomic.
class FakeDAVClient : public HTTPClient {
 public:
  static constexpr const char* kFiles = "https://cloud.example/remote.php/dav/files/jean";
  static constexpr const char* kDAVRoot = "/remote.php/dav/files/jean";

  // Calling this again for a path replaces its ETag. Parents are neither created nor changed.
  void folder(const std::string& path, const std::string& etag) {
    std::lock_guard lock(mutex_);
    folders_[path] = etag;
  }
  void file(const std::string& path, const std::string& etag = "f") {
    std::lock_guard lock(mutex_);
    files_[path] = etag;
  }
  // Takes precedence over a stored folder when the path itself is requested, but does not alter
  // the listing of its parent.
  void answer(const std::string& path, int status, std::string body = "") {
    std::lock_guard lock(mutex_);
    scripted_[path] = {status, std::move(body)};
  }
  void failTransport(const std::string& path) {
    std::lock_guard lock(mutex_);
    transportFailures_.push_back(path);
  }
  // Set this before requests run, since send reads the value without a lock.
  void delay(std::chrono::milliseconds value) { delay_ = value; }
  // Each request waits (at most two seconds) until this many are in flight, so that a test of
  // the width does not depend on how fast threads start on a loaded machine.
  void holdUntilInFlight(int count) { holdUntil_ = count; }

  HTTPResponse send(const HTTPRequest& request) override {
    const int now = ++inFlight_;
    int seen = peak_.load();
    // Raises the peak to this thread's count. A failed exchange reloads seen, so the loop ends
    // once another thread has stored an equal or higher value: with now at 3, a stored 4 stays.
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    // Sleeping happens before mutex_ is taken, otherwise requests would run one after another.
    std::this_thread::sleep_for(delay_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Compares with the peak, not the current count, so once the width has been reached later
    // requests pass without waiting.
    while (peak_.load() < holdUntil_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HTTPResponse response = answerFor(request);
    --inFlight_;
    return response;
  }

  HTTPResponse download(const HTTPRequest&, const std::filesystem::path&) override {
    throw std::logic_error("not used");
  }

  std::vector<HTTPRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> listedPaths() const {
    std::vector<std::string> out;
    for (const HTTPRequest& r : requests())
      if (r.method == HTTPRequest::Method::propfind) out.push_back(pathOf(r));
    return out;
  }
  int peak() const { return peak_.load(); }

  // The URL must begin with kFiles. What remains is decoded, and an empty rest stands for the
  // root.
  static std::string pathOf(const HTTPRequest& request) {
    std::string path = NextcloudEndpoints::decodePath(request.url.string().substr(std::string(kFiles).size()));
    return path.empty() ? "/" : path;
  }

 private:
  static std::string response(const std::string& path, bool collection, const std::string& etag) {
    // Collections get a trailing slash in their href, as WebDAV servers commonly write it. The
    // ETag is given without quotes, which are added here.
    std::string href = std::string(kDAVRoot) + NextcloudEndpoints::encodePath(path) + (collection ? "/" : "");
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + etag +
           "\"</d:getetag><d:resourcetype>" + (collection ? "<d:collection/>" : "") +
           "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }

  // True only for direct children: for "/A" the prefix is "/A/", so "/A/A1" matches, while
  // "/A/A1/x.json" has a further slash and "/AB" lacks the prefix.
  static bool isChild(const std::string& parent, const std::string& path) {
    const std::string prefix = parent == "/" ? "/" : parent + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find('/', prefix.size()) == std::string::npos;
  }

  HTTPResponse answerFor(const HTTPRequest& request) {
    std::lock_guard lock(mutex_);
    // Recorded before any outcome is chosen, so failing and missing paths are counted as well.
    requests_.push_back(request);
    const std::string path = pathOf(request);
    // Transport failures come first, then scripted answers, then the stored folders; a path found
    // in none of them gets a 404.
    for (const std::string& failing : transportFailures_)
      if (failing == path) throw std::runtime_error("transport failed for " + path);
    if (auto it = scripted_.find(path); it != scripted_.end()) return HTTPResponse(it->second.first, {}, it->second.second);
    auto self = folders_.find(path);
    if (self == folders_.end()) return HTTPResponse(404, {}, "");
    // The folder itself comes first, then its direct children, as in a listing of depth one.
    std::string body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + response(path, true, self->second);
    for (const auto& [folder, etag] : folders_)
      if (isChild(path, folder)) body += response(folder, true, etag);
    for (const auto& [file, etag] : files_)
      if (isChild(path, file)) body += response(file, false, etag);
    return HTTPResponse(207, {}, body + "</d:multistatus>");
  }

  mutable std::mutex mutex_;
  // Sorted maps list children in path order, which the tests of visit order rely on.
  std::map<std::string, std::string> folders_, files_;
  std::map<std::string, std::pair<int, std::string>> scripted_;
  std::vector<std::string> transportFailures_;
  std::vector<HTTPRequest> requests_;
  std::chrono::milliseconds delay_{0};
  std::atomic<int> holdUntil_{0};
  std::atomic<int> inFlight_{0}, peak_{0};
};

}  // namespace quorvane::testing
