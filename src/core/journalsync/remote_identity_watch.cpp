/*
 * Passes requests through to the wrapped client and remembers whether the first PROPFIND on the
 * identity path got a 404. send, listFolder and sendSeries hand their answers to observe, while
 * downloads are not examined. The first verdict stands until reset, which must therefore come
 * before the next run.
 */
#include "core/journalsync/remote_identity_watch.h"

#include "core/common/url.h"

namespace quorvane {

RemoteIdentityWatch::RemoteIdentityWatch(HTTPClient& inner, std::string identityPath)
    : inner_(inner), identityPath_(std::move(identityPath)) {}

HTTPResponse RemoteIdentityWatch::send(const HTTPRequest& request) {
  HTTPResponse response = inner_.send(request);
  observe(request, response);
  return response;
}

HTTPResponse RemoteIdentityWatch::download(const HTTPRequest& request, const std::filesystem::path& destination) {
  return inner_.download(request, destination);
}

std::optional<HTTPClient::FolderListing> RemoteIdentityWatch::listFolder(const HTTPRequest& request) {
  std::optional<FolderListing> listing = inner_.listFolder(request);
  // observe reads only the status, so a response without headers or body is enough.
  if (listing) observe(request, HTTPResponse(listing->status, {}, ""));
  return listing;
}

void RemoteIdentityWatch::sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare,
                                     const Settle& settle) {
  inner_.sendSeries(requests, prepare, [&](size_t index, const HTTPResponse& response) {
    // Observed before settling, so the verdict is already available to the caller's callback.
    observe(requests[index], response);
    return settle(index, response);
  });
}

void RemoteIdentityWatch::reset() {
  seen_ = false;
  missing_ = false;
}

void RemoteIdentityWatch::observe(const HTTPRequest& request, const HTTPResponse& response) {
  if (request.method != HTTPRequest::Method::propfind || seen_.load()) return;
  // Compared decoded and by its ending, so a server prefix before the identity path does not
  // matter; a path that cannot be decoded is compared as it stands.
  const std::string path = percentDecode(request.url.path()).value_or(request.url.path());
  if (path.size() < identityPath_.size() || path.compare(path.size() - identityPath_.size(), std::string::npos,
                                                         identityPath_) != 0)
    return;
  seen_ = true;
  missing_ = response.status == 404;
}

}  // namespace quorvane
