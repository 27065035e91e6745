#include "core/remote/remote_change_watch.h"

#include <algorithm>
#include <cctype>

namespace quorvane {
namespace {

std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = *text;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool changes(HTTPRequest::Method method) {
  switch (method) {
    case HTTPRequest::Method::put:
    case HTTPRequest::Method::delete_:
    case HTTPRequest::Method::mkcol:
    case HTTPRequest::Method::move: return true;
    default: return false;
  }
}

}  // namespace

void RemoteChangeWatch::attach(std::shared_ptr<RemoteListingCache> cache, const Url& filesRoot) {
  cache_ = std::move(cache);
  host_ = lowered(filesRoot.host());
  port_ = filesRoot.port();
  rootPath_ = percentDecode(filesRoot.path()).value_or(filesRoot.path());
  while (!rootPath_.empty() && rootPath_.back() == '/') rootPath_.pop_back();
}

HTTPResponse RemoteChangeWatch::send(const HTTPRequest& request) {
  HTTPResponse response(0, {}, "");
  try {
    response = inner_.send(request);
  } catch (...) {
    observe(request, nullptr);
    throw;
  }
  observe(request, &response);
  return response;
}

void RemoteChangeWatch::sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare,
                                   const Settle& settle) {
  // The request whose answer has not been settled yet, when the series ends on an exception.
  std::optional<size_t> open;
  try {
    inner_.sendSeries(
        requests,
        [&](size_t index) {
          prepare(index);
          open = index;
        },
        [&](size_t index, const HTTPResponse& response) {
          open.reset();
          observe(requests[index], &response);
          return settle(index, response);
        });
  } catch (...) {
    if (open) observe(requests[*open], nullptr);
    throw;
  }
}

std::optional<std::string> RemoteChangeWatch::cachePath(const Url& url) const {
  if (lowered(url.host()) != host_ || url.port() != port_) return std::nullopt;
  const std::optional<std::string> path = percentDecode(url.path());
  if (!path || path->compare(0, rootPath_.size(), rootPath_) != 0) return std::nullopt;
  const std::string rest = path->substr(rootPath_.size());
  if (rest.empty()) return std::string("/");
  if (rest.front() != '/') return std::nullopt;
  return RemoteListingCache::normalize(rest);
}

void RemoteChangeWatch::observe(const HTTPRequest& request, const HTTPResponse* response) {
  if (!cache_ || !changes(request.method)) return;
  // A refusal (4xx: a folder that exists already, nothing to delete) changed nothing: every
  // upload asks for the folders above it, which mostly exist. A failed precondition changed
  // nothing either, but says the run's idea of the file is out of date: its folders are listed
  // afresh.
  if (response && response->status >= 400 && response->status < 500 && response->status != 412) return;
  // Only an answer that says the change was made counts as one against a folder's ETag; any
  // other may still have changed something (a partial deletion, a server failing halfway, an
  // exchange cut after the server acted), so the folders above are listed afresh all the same.
  const bool certain = response && response->isSuccess() && response->status != 207;
  if (const std::optional<std::string> path = cachePath(request.url)) cache_->noteChange(*path, certain);
  if (request.method != HTTPRequest::Method::move) return;
  const auto destination = request.headers.find("Destination");
  if (destination == request.headers.end()) return;
  if (const std::optional<Url> url = Url::parse(destination->second))
    if (const std::optional<std::string> path = cachePath(*url)) cache_->noteChange(*path, certain);
}

}  // namespace quorvane
