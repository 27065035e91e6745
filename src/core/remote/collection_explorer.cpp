#include "core/remote/collection_explorer.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/common/cancellation.h"
#include "core/common/worker_pool.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

using Pending = std::pair<std::string, std::optional<std::string>>;  // folder path, its ETag

// One folder's answer, its listing already read on the request's thread: a walk of thousands of
// folders would otherwise read every listing one after the other.
struct Answer {
  std::string path;
  HTTPResponse response;
  std::optional<WebDAVMultistatus> listing;  // for a success
};

}  // namespace

CollectionExplorer::CollectionExplorer(HTTPClient& client, WebDAVRequests requests, std::string davRootPath,
                                       std::shared_ptr<RemoteListingCache> cache, int width)
    : client_(client),
      requests_(std::move(requests)),
      davRootPath_(std::move(davRootPath)),
      cache_(std::move(cache)),
      width_(width) {}

int64_t CollectionExplorer::explore(const std::vector<std::string>& from, std::optional<int64_t> maxCollections,
                                    const Failure& failure, const Visit& visit) const {
  std::vector<Pending> pending;
  for (auto it = from.rbegin(); it != from.rend(); ++it) pending.emplace_back(*it, std::nullopt);
  std::set<std::string> visited;
  const int64_t bound = std::min(maxCollections.value_or(maximumFolders), maximumFolders);
  int64_t requestCount = 0;

  // The children `visit` returns, each with the ETag its parent's listing gives it.
  auto descend = [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
    const std::vector<std::string> children = visit(path, listing);
    if (children.empty()) return;
    std::map<std::string, std::string> etags;
    if (listing) {
      for (const WebDAVEntry& entry : *listing) {
        if (!entry.isCollection) continue;
        const std::string key = RemoteListingCache::normalize(entry.path);
        if (entry.etag) etags[key] = *entry.etag;
        else etags.erase(key);
      }
    }
    for (const std::string& child : children) {
      auto it = etags.find(RemoteListingCache::normalize(child));
      pending.emplace_back(child, it == etags.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
  };

  checkCancellation();
  // Declared last so that, when anything below throws, its destructor waits for the requests
  // still in flight before the error leaves this function.
  WorkerPool<Answer> pool(static_cast<size_t>(width_ < 1 ? 1 : width_));
  while (true) {
    while (pool.canStart() && !pending.empty()) {
      auto [path, etag] = std::move(pending.back());
      pending.pop_back();
      if (!visited.insert(path).second) continue;
      if (static_cast<int64_t>(visited.size()) > bound) throw JournalEntryError::tooLarge();
      if (cache_) {
        if (auto cached = cache_->listing(path, etag)) {
          descend(path, cached);
          continue;
        }
      }
      // The request is built on the request's thread too: this loop, which every listing passes
      // through, is what a walk of thousands of small folders waits on.
      pool.start([this, path = path] {
        Answer answer{path, client_.send(requests_.propfind(path, WebDAVRequests::Depth::one)), std::nullopt};
        if (answer.response.isSuccess())
          answer.listing = WebDAVMultistatusParser::parse(answer.response.body, davRootPath_);
        return answer;
      });
      ++requestCount;
    }

    auto finished = pool.next();
    if (!finished) return requestCount;
    const auto& [path, response, listing] = *finished;
    if (response.status == 404) {
      if (cache_) cache_->remove(path);
      descend(path, std::nullopt);
    } else if (listing) {
      if (cache_) cache_->record(path, listing->entries);
      descend(path, listing->entries);
    } else {
      throw SyncError::from(response.status, failure(path));
    }
    checkCancellation();
  }
}

}  // namespace quorvane
