// RemoteIdentityWatch: the client a synchronisation run sends through when its journal phase
// must know whether the remote folder held the vault identity file when the run began. A
// folder without one is new or was emptied; the notes exchange then trusts no absence of a
// note on the server as a deletion.
#pragma once

#include <atomic>
#include <string>

#include "core/http/http_client.h"

namespace quorvane {

class RemoteIdentityWatch final : public HTTPClient {
 public:
  // `identityPath` is the identity file's remote path ("<root>/.quorvane/vault.json"), the
  // path the run's first request lists. `inner` must outlive this value.
  RemoteIdentityWatch(HTTPClient& inner, std::string identityPath);

  HTTPResponse send(const HTTPRequest& request) override;
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override;
  Fetched fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) override {
    return inner_.fetch(request, scratch, limit);
  }
  // Through the inner client's own series, so that its transport keeps what it can of it.
  void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override;
  void makeChangesDurable() override { inner_.makeChangesDurable(); }
  // Watched as send() is: the identity file's first listing may come this way.
  std::optional<FolderListing> listFolder(const HTTPRequest& request) override;

  // The first listing of the identity file since the last reset answered 404.
  bool identityWasMissing() const { return missing_.load(); }
  // Forgets what was seen, for the next run.
  void reset();

 private:
  void observe(const HTTPRequest& request, const HTTPResponse& response);

  HTTPClient& inner_;
  std::string identityPath_;
  std::atomic<bool> seen_{false};
  std::atomic<bool> missing_{false};
};

}  // namespace quorvane
