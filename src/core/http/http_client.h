// HTTPClient: the interface of every transport (the curl client and the gateways that stand in
// for a server). Calls block until the exchange is over.
#pragma once

#include <filesystem>

#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace quorvane {

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // Carries out one exchange and returns the final response with its whole body. Any HTTP
  // status is a result; only a failure to carry out the exchange throws (the transport's
  // errors: BridgeError with a French text, file-system errors…).
  virtual HTTPResponse send(const HTTPRequest& request) = 0;

  // Like send, but the body of a success response (200 to 299) is stored in `destination`,
  // replacing a file there, and the returned body is empty; for any other status the
  // destination is left untouched. Callers check isSuccess() before using the file.
  virtual HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) = 0;

  // Makes every change this client has made on the remote side durable. A server answers only
  // once it stored a change, so a real transport has nothing to do; a gateway that answers
  // first (the folder gateway) syncs here. Called before anything that relies on those changes
  // is recorded. Throws the transport's errors.
  virtual void makeChangesDurable() {}
};

}  // namespace quorvane
