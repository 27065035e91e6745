// CollectionExplorer: the one walker of remote folder trees. It lists folders with depth-1
// PROPFIND requests, several in flight at once, hands each listing to the caller's `visit`
// function, which answers with the child folders to enter, and reuses a cached listing when a
// folder's ETag, as its parent reported it, has not changed. A transport that lists folders
// itself (HTTPClient::listFolder) hands the entries over without a multistatus body, and is given
// several folders per task once many wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/remote/remote_listing_cache.h"
#include "core/remote/webdav_entry.h"
#include "core/remote/webdav_requests.h"

namespace quorvane {

class CollectionExplorer {
 public:
  // A folder's path and its listing (nothing when the folder does not exist) → the child
  // folder paths to enter. It may throw; its failure ends the walk.
  using Visit =
      std::function<std::vector<std::string>(const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing)>;
  // A folder path → the French operation phrase of an unexpected-status error for it.
  using Failure = std::function<std::string(const std::string& path)>;

  // The most distinct folders one walk takes unless the caller names fewer. A journal holds at
  // most one folder per entry, memos one per month and the trash one per day, so even a journal
  // of a hundred thousand entries stays ten times below it; only a server that keeps inventing
  // folders gets there. The walk's own memory is the paths of the folders it took and of those
  // waiting (some hundred megabytes at the bound), each listing going to `visit` as it arrives.
  static constexpr int64_t maximumFolders = 1'000'000;

  // `davRootPath` is "/remote.php/dav/files/" + the login name, unencoded. `width` is the
  // number of requests in flight at once: 1 or less means one, and it never exceeds six.
  CollectionExplorer(HTTPClient& client, WebDAVRequests requests, std::string davRootPath,
                     std::shared_ptr<RemoteListingCache> cache, int width = 6);

  // Walks from the start paths, depth first, and returns the number of PROPFIND requests sent
  // (folders answered from the cache count nothing). `visit` is called on the calling thread,
  // once for every distinct folder taken, in the order listings arrive.
  //
  // Failures end the walk: the requests in flight are awaited (their results discarded) and
  // the first error is thrown: CancellationError when the calling task is cancelled (checked
  // before the first request and after each response), JournalEntryError::tooLarge when more
  // than `maxCollections` (nothing: maximumFolders) distinct folders would be taken, the transport's error, the parse
  // error of a 2xx body, SyncError::from(status, failure(path)) for a status other than 2xx
  // and 404, and whatever `visit` throws. A 404 is no failure: the folder has no listing.
  int64_t explore(const std::vector<std::string>& from, std::optional<int64_t> maxCollections, const Failure& failure,
                  const Visit& visit) const;

 private:
  HTTPClient& client_;
  WebDAVRequests requests_;
  std::string davRootPath_;
  std::shared_ptr<RemoteListingCache> cache_;
  int width_;
};

}  // namespace quorvane
