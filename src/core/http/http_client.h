// HTTPClient: the interface of every transport (the curl client and the gateways that stand in
// for a server). Calls block until the exchange is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace quorvane {

class HTTPClient {
 public:
  // The largest body send() hands back in memory (128 MiB); a larger one is a transport
  // failure. Whoever wants a file of a known kind uses fetch() with that kind's own limit.
  static constexpr int64_t maximumSendBodyBytes = 134'217'728;

  virtual ~HTTPClient() = default;

  // Carries out one exchange and returns the final response with its whole body. Any HTTP
  // status is a result; only a failure to carry out the exchange throws (the transport's
  // errors: BridgeError with a French text, file-system errors…).
  virtual HTTPResponse send(const HTTPRequest& request) = 0;

  // Like send, but the body of a success response (200 to 299) is stored in `destination`,
  // replacing a file there, and the returned body is empty; for any other status the
  // destination is left untouched. Callers check isSuccess() before using the file.
  virtual HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) = 0;

  // The answer to a GET whose body is wanted in memory and bounded (a note, a small document).
  struct Fetched {
    HTTPResponse response;            // its body empty
    std::optional<std::string> body;  // a success's bytes; none when no file came of it
    bool tooLarge = false;            // a success whose body exceeds the limit (`body` none)
  };

  // download() into `scratch`, then that file read with at most `limit` bytes, the file
  // removed again on every exit (a failure to remove it ignored). A transport that holds the
  // bytes itself overrides this to hand them over without the round trip through a file, which
  // a walk of thousands of small files would pay in file creations. Throws download()'s errors
  // and the read's (FileSystemError), a body over the limit excepted.
  virtual Fetched fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit);

  // Runs just before request `index` of a series goes out: a body file it names need exist only
  // from then on.
  using Prepare = std::function<void(size_t index)>;
  // Receives the answer to request `index`; returns whether the series goes on.
  using Settle = std::function<bool(size_t index, const HTTPResponse& response)>;

  // Sends `requests` in order, each as send() would and only once the answer to the one before
  // was settled: prepare(i) runs just before request i goes out, settle(i, response) receives
  // its answer, and after a settle that returns false nothing more is sent. An exception from
  // either function, or a transport failure (send()'s errors), ends the series at once, nothing
  // more being sent, and is passed on. A transport may carry a series over one connection;
  // this one sends each request with send().
  virtual void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) {
    for (size_t index = 0; index < requests.size(); ++index) {
      prepare(index);
      if (!settle(index, send(requests[index]))) return;
    }
  }

  // Makes every change this client has made on the remote side durable. A server answers only
  // once it stored a change, so a real transport has nothing to do; a gateway that answers
  // first (the folder gateway) syncs here. Called before anything that relies on those changes
  // is recorded. Throws the transport's errors.
  virtual void makeChangesDurable() {}

  // One resource of a folder listing, as the response element of a multistatus would carry it.
  struct ListedResource {
    std::string reference;  // the href: the DAV path, percent-encoded, "/" after a folder
    bool isCollection = false;
    std::optional<std::string> etag;  // normal form, never empty
    std::optional<int64_t> contentLength;
  };
  // The answer to a depth-1 PROPFIND handed over as resources rather than as a multistatus body.
  struct FolderListing {
    int status = 207;                       // any other: send()'s status, and no resources
    std::vector<ListedResource> resources;  // the listed resource itself first, then its children
  };

  // send() of a depth-1 PROPFIND, answered by a transport that holds the folders itself (the
  // folder gateway) without the XML its caller would only read back: a walk of tens of thousands
  // of folders spent most of its time writing and reading it. Nothing when the transport has no
  // such path, or for any other request: the caller then sends it. Throws send()'s errors.
  virtual std::optional<FolderListing> listFolder(const HTTPRequest& propfind) {
    (void)propfind;
    return std::nullopt;
  }
};

}  // namespace quorvane
