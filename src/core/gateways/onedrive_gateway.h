// OneDriveGateway: an HTTPClient that answers a synchronisation run's WebDAV requests as a
// Nextcloud account named "onedrive" would, by carrying each one out with Microsoft Graph
// requests on the signed-in user's OneDrive application folder. Graph requests go through an
// inner client with bearer tokens from an AccessTokenProvider; throttled ones are retried after
// waits that go through an injected Sleeper. Listings come back as the same 207 multistatus
// documents the WebDAV reader takes from a server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/file_system.h"
#include "core/common/json.h"
#include "core/common/url.h"
#include "core/gateways/onedrive_token_session.h"
#include "core/http/http_client.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane {

class OneDriveGateway final : public HTTPClient {
 public:
  // Waits between attempts of a throttled request.
  class Sleeper {
   public:
    virtual ~Sleeper() = default;
    // Returns after `seconds`; throws CancellationError as soon as the current task is
    // cancelled, also during the wait.
    virtual void sleep(double seconds) = 0;
  };

  // Sleeps on the monotonic clock, in short slices between which it checks for cancellation.
  class MonotonicSleeper final : public Sleeper {
   public:
    void sleep(double seconds) override;
  };

  static constexpr std::string_view loginName = "onedrive";
  // Bodies up to this size go in one PUT; larger ones through an upload session.
  static constexpr int64_t simpleUploadLimit = 4'194'304;
  static constexpr int64_t uploadChunkSize = 10'485'760;
  static constexpr int childrenPageSize = 1000;
  // The longest wait before repeating a throttled request, whatever the server asks.
  static constexpr double longestRetryWait = 30;

  // `graphBase` is the Graph service root (kept without a trailing "/"); it carries bearer
  // tokens, so it must be HTTPS with a host: SyncError::insecureServerURL or invalidServerURL
  // otherwise. `maximumRetries` bounds the repeats of one throttled request (below 0 counts as
  // 0). The client, the provider, the sleeper and the file system must outlive the gateway.
  OneDriveGateway(HTTPClient& http, AccessTokenProvider& tokens, const Url& graphBase, int maximumRetries,
                  Sleeper& sleeper, FileSystem& fileSystem = localFileSystem());

  // Answers a WebDAV request. Refusals are answers without headers or body: 501 for a URL
  // outside the files root and for POST and PATCH, 415 for REPORT, 400 for a MOVE without a
  // usable "Destination". Graph failures are answered with their status (413 as 507, and the
  // mappings of each method). Thrown: SyncError::malformedResponse("réponse OneDrive
  // illisible") for a Graph body that is not a JSON object, ("adresse OneDrive invalide") for a
  // Graph or upload address that does not parse, a next page on another scheme, host or port
  // than the Graph root, or an upload address that is not HTTPS, ("session d'envoi OneDrive
  // sans adresse"), ("fichier modifié pendant l'envoi") and ("dossier OneDrive sans
  // identifiant"); SyncError::credentialsRevoked when Graph refuses a freshly refreshed token;
  // the provider's, the inner client's, the JSON reader's and the file errors unchanged; and
  // CancellationError.
  HTTPResponse send(const HTTPRequest& request) override;

  // A GET under the files root with the item's content stored in `destination` (the answer's
  // body is empty); any other request is answered 501.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override;

  // The fake account the run signs its WebDAV requests with: a placeholder server that is
  // never contacted, the login name "onedrive" and an empty password.
  static const NextcloudEndpoints& endpoints();
  static const NextcloudCredentials& credentials();

  // The path below the files root ("" for the application folder itself, else "/" and the
  // decoded segments, no trailing "/"); nothing outside the files root, and nothing for a path
  // with a "." or ".." segment, which would leave the application folder once resolved.
  static std::optional<std::string> vaultPath(const Url& url);

  // One <d:response> element for a Graph item at a vault path.
  static std::string response(std::string_view path, const json::Value& item);

  const std::string& graph() const { return graph_; }
  int maximumRetries() const { return maximumRetries_; }

 private:
  using Attempt = std::function<HTTPResponse()>;
  using Authorized = std::function<HTTPResponse(const std::string& token)>;

  HTTPResponse propfind(const std::string& path, int depth);
  HTTPResponse get(const std::string& path, const std::optional<std::filesystem::path>& destination);
  HTTPResponse put(const std::string& path, const HTTPRequest& request);
  HTTPResponse uploadInSession(const std::string& path, const HTTPRequest::Body& body, int64_t size,
                               const std::string& behavior, const HTTPHeaders& conditions);
  HTTPResponse makeCollection(const std::string& path);
  HTTPResponse delete_(const std::string& path, const std::optional<std::string>& ifMatch);
  HTTPResponse move(const std::string& path, const std::string& destination);

  std::string itemURL(const std::string& path, std::string_view suffix = {}) const;
  HTTPResponse graphRequest(HTTPRequest::Method method, const std::string& url, const HTTPHeaders& headers,
                            const HTTPRequest::Body& body);
  HTTPResponse graphDownload(const std::string& url, const std::filesystem::path& destination);
  // An item's content: Graph answers with a redirect to a short-lived download address, most
  // often on another host, which is followed (HTTPS only, a few hops at most). The address itself
  // authorises the download: the access token goes to Graph's own origin only.
  HTTPResponse content(const std::string& url, const std::optional<std::filesystem::path>& destination);
  HTTPResponse authorized(const Authorized& operation);
  HTTPResponse withRetries(const Attempt& attempt);
  // Whether a link from a Graph answer stays on the Graph root's scheme, host and port.
  bool isOnGraph(const Url& url) const;

  // A Graph answer's body as a JSON object: the JSON reader's error for a body that is not
  // JSON, SyncError::malformedResponse("réponse OneDrive illisible") for another value.
  static json::Value graphObject(const std::string& body);
  // The answer for a failed Graph request: its status, 413 read as an exceeded quota (507).
  static HTTPResponse failure(int status);
  // "ETag" and "OC-ETag" for an item whose eTag is a string; none otherwise.
  static HTTPHeaders etagHeaders(const json::Value& item);
  // An answer the gateway makes up: no headers, no body.
  static HTTPResponse status(int code) { return HTTPResponse(code, {}, ""); }

  HTTPClient& http_;
  AccessTokenProvider& tokens_;
  std::string graph_;
  int maximumRetries_;
  Sleeper& sleeper_;
  FileSystem& fileSystem_;
  Url graphRoot_;
};

}  // namespace quorvane
