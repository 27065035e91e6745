// RemoteChangeWatch: the client a synchronisation run sends through so that its listing cache
// learns of every change the run makes on the server (an upload, a new folder, a move, a
// deletion), whichever part of the run makes it: a folder changed below is then listed afresh,
// and a folder whose ETag stays the same across the change shows a server whose folder ETags
// cannot be trusted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/remote/remote_listing_cache.h"

namespace quorvane {

class RemoteChangeWatch final : public HTTPClient {
 public:
  // `inner` must outlive this value. Until attach() it only passes requests on.
  explicit RemoteChangeWatch(HTTPClient& inner) : inner_(inner) {}

  // `filesRoot` is the URL the cache's paths are relative to (the account's files root).
  void attach(std::shared_ptr<RemoteListingCache> cache, const Url& filesRoot);

  HTTPResponse send(const HTTPRequest& request) override;
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override {
    return inner_.download(request, destination);
  }
  Fetched fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) override {
    return inner_.fetch(request, scratch, limit);
  }
  // Through the inner client's own series, so that its transport keeps what it can of it.
  void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override;
  void makeChangesDurable() override { inner_.makeChangesDurable(); }
  // A listing changes nothing: passed on as it is.
  std::optional<FolderListing> listFolder(const HTTPRequest& request) override { return inner_.listFolder(request); }

  // The path below the files root that `url` names, percent-decoded; nothing for a URL
  // elsewhere (an upload session's, another server's).
  std::optional<std::string> cachePath(const Url& url) const;

 private:
  // `response` is none when the exchange failed: the server may have acted all the same.
  void observe(const HTTPRequest& request, const HTTPResponse* response);

  HTTPClient& inner_;
  std::shared_ptr<RemoteListingCache> cache_;
  std::optional<std::string> host_;  // the files root's, in lower case
  std::optional<int> port_;
  std::string rootPath_;  // its path, percent-decoded, without a trailing "/"
};

}  // namespace quorvane
