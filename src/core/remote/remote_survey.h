// RemoteSurvey: tells the sync engine what the server holds under the vault's remote folder.
// It first asks for the changes since the previous token (a sync-collection report, one
// request); when the server refuses the report, answers it with 404, or is known to refuse it,
// it lists the memo folders completely with the collection explorer and the listing cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/remote/remote_listing_cache.h"
#include "core/remote/remote_snapshot.h"
#include "core/remote/webdav_requests.h"

namespace quorvane {

class RemoteSurvey {
 public:
  struct Result {
    RemoteSnapshot snapshot;
    bool differentialRefused = false;  // the server refused the report in this survey
    int64_t requestCount = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  // The answer of one differential attempt.
  struct DifferentialOutcome {
    enum class Kind { refused, notUsable, snapshot };
    Kind kind;
    std::optional<RemoteSnapshot> snapshot;  // with `snapshot` only
  };

  // `davRootPath` is "/remote.php/dav/files/" + the login name, unencoded; `remoteRoot` is
  // normalised ("/"-led, no trailing "/", "" for the top of the user's files).
  RemoteSurvey(HTTPClient& client, WebDAVRequests requests, std::string davRootPath, std::string_view remoteRoot,
               std::shared_ptr<RemoteListingCache> cache = nullptr);

  const std::string& remoteRoot() const { return remoteRoot_; }

  // The differential report unless it is known to be refused, else (or when it is refused or
  // answered 404) the full sweep. Failures pass through unchanged: the transport's, the parse
  // errors of a 2xx body, SyncError::credentialsRevoked (401), quotaExceeded (507),
  // unexpectedStatus(status, "rapport différentiel"), and the explorer's.
  Result survey(const std::optional<std::string>& token, bool differentialKnownUnsupported) const;

  // One sync-collection report on the remote root ("/" for the top); 404 is not usable, the
  // refusal statuses (a 403 among them) are a refusal, a 2xx answer gives an incomplete
  // snapshot of the changes.
  DifferentialOutcome attemptDifferential(const std::optional<std::string>& token) const;

  // Lists the remote root and the memo folders below it completely (six requests in flight).
  // A folder answering 404, the root included, adds nothing; the snapshot is still complete.
  Result fullSweep(bool differentialRefused, int64_t alreadySpent) const;

  // Only "<root>/memos" and "<root>/capsules" and what lies below them are entered.
  bool shouldDescend(std::string_view path) const;

  // "/" added in front when missing, trailing "/" removed, "/" alone made "".
  static std::string normalizeRoot(std::string_view root);

 private:
  HTTPClient& client_;
  WebDAVRequests requests_;
  std::string davRootPath_;
  std::string remoteRoot_;
  std::shared_ptr<RemoteListingCache> cache_;
};

}  // namespace quorvane
