#include "core/remote/collection_explorer.h"

#include <algorithm>
#include <map>
#include <unordered_set>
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
  int status = 0;
  std::optional<std::vector<WebDAVEntry>> listing;  // for a success
};

// The answers of the folders one task listed, in order; `direct` when the transport handed the
// listings over itself.
struct Batch {
  std::vector<Answer> answers;
  bool direct = false;
};

// The most folders one task lists against a transport that lists them itself: each costs it some
// tens of microseconds, less than handing a task to a thread and its answer back.
constexpr size_t kMaximumBatch = 32;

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
  std::unordered_set<std::string> visited;
  const int64_t bound = std::min(maxCollections.value_or(maximumFolders), maximumFolders);
  int64_t requestCount = 0;

  // The children `visit` returns, each with the ETag its parent's listing gives it.
  auto descend = [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
    const std::vector<std::string> children = visit(path, listing);
    if (children.empty()) return;
    // A server whose folders carry no ETag (the folder gateway's) gives every child none: its
    // tens of thousands of entry folders are not keyed one by one for nothing.
    const bool anyFolderETag = listing && std::any_of(listing->begin(), listing->end(), [](const WebDAVEntry& entry) {
                                 return entry.isCollection && entry.etag;
                               });
    if (!anyFolderETag) {
      for (const std::string& child : children) pending.emplace_back(child, std::nullopt);
      return;
    }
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

  // One folder listed on a pool's thread.
  const auto list = [this](const std::string& path, bool& direct) {
    const HTTPRequest request = requests_.propfind(path, WebDAVRequests::Depth::one);
    Answer answer{path, 0, std::nullopt};
    if (std::optional<HTTPClient::FolderListing> listed = client_.listFolder(request)) {
      direct = true;
      answer.status = listed->status;
      if (listed->status >= 200 && listed->status <= 299)
        answer.listing = std::move(WebDAVMultistatusParser::read(std::move(*listed), davRootPath_).entries);
      return answer;
    }
    const HTTPResponse response = client_.send(request);
    answer.status = response.status;
    if (response.isSuccess()) answer.listing = std::move(WebDAVMultistatusParser::parse(response.body, davRootPath_).entries);
    return answer;
  };

  checkCancellation();
  // Declared last so that, when anything below throws, its destructor waits for the requests
  // still in flight before the error leaves this function.
  WorkerPool<Batch> pool(static_cast<size_t>(width_ < 1 ? 1 : width_));
  // A server gets one request per task, as many in flight as the width allows. A transport that
  // lists the folders itself is given several per task once many wait: handing each of tens of
  // thousands of small folders to a thread and back cost more than listing it.
  bool direct = false;
  while (true) {
    while (pool.canStart() && !pending.empty()) {
      const size_t batchSize = direct ? std::clamp<size_t>(pending.size() / pool.width(), 1, kMaximumBatch) : 1;
      std::vector<std::string> batch;
      while (batch.size() < batchSize && !pending.empty()) {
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
        batch.push_back(std::move(path));
      }
      if (batch.empty()) continue;
      requestCount += static_cast<int64_t>(batch.size());
      // The request is built on the request's thread too: this loop, which every listing passes
      // through, is what a walk of thousands of small folders waits on.
      pool.start([&list, paths = std::move(batch)] {
        Batch done;
        done.answers.reserve(paths.size());
        for (const std::string& path : paths) {
          // Another task's failure ends the walk: the rest of the batch is not listed.
          if (!done.answers.empty()) checkCancellation();
          done.answers.push_back(list(path, done.direct));
        }
        return done;
      });
    }

    auto finished = pool.next();
    if (!finished) return requestCount;
    direct = direct || finished->direct;
    for (const Answer& answer : finished->answers) {
      if (answer.status == 404) {
        if (cache_) cache_->remove(answer.path);
        descend(answer.path, std::nullopt);
      } else if (answer.listing) {
        if (cache_) cache_->record(answer.path, *answer.listing);
        descend(answer.path, answer.listing);
      } else {
        throw SyncError::from(answer.status, failure(answer.path));
      }
      checkCancellation();
    }
  }
}

}  // namespace quorvane
