/*
 * Builds a RemoteSnapshot of the vault's remote folder from either a sync-collection report or a
 * walk of the folders. The survey tries the report with the caller's token first, and a report
 * that cannot be used leads to the walk, which starts again from an empty snapshot. The two differ
 * in what absence means: after a report, a path that is not mentioned is unchanged, while after a
 * walk it was not found, and isComplete tells the planner which case it has.
 */
#include "core/remote/remote_survey.h"

#include "core/http/sync_error.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

constexpr int kWidth = 6;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

RemoteSurvey::RemoteSurvey(HTTPClient& client, WebDAVRequests requests, std::string davRootPath,
                           std::string_view remoteRoot, std::shared_ptr<RemoteListingCache> cache)
    : client_(client),
      requests_(std::move(requests)),
      davRootPath_(std::move(davRootPath)),
      remoteRoot_(normalizeRoot(remoteRoot)),
      cache_(std::move(cache)) {}

// A root typed as "vault/" becomes "/vault", and both "" and "/" become "". The empty form lets
// remoteRoot_ + "/memos" give "/memos" and not "//memos"; requests put "/" back.
std::string RemoteSurvey::normalizeRoot(std::string_view root) {
  std::string out = (!root.empty() && root.front() == '/') ? std::string(root) : "/" + std::string(root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out == "/" ? std::string() : out;
}

RemoteSurvey::Result RemoteSurvey::survey(const std::optional<std::string>& token,
                                          bool differentialKnownUnsupported) const {
  if (differentialKnownUnsupported) return fullSweep(false, 0);
  DifferentialOutcome outcome = attemptDifferential(token);
  switch (outcome.kind) {
    // Only a refusal sets differentialRefused in the result. Both cases pass 1 as already spent,
    // so an attempt followed by a walk of 4 requests reports 5.
    case DifferentialOutcome::Kind::refused: return fullSweep(true, 1);
    case DifferentialOutcome::Kind::notUsable: return fullSweep(false, 1);
    case DifferentialOutcome::Kind::snapshot: break;
  }
  return Result{std::move(*outcome.snapshot), false, 1};
}

RemoteSurvey::DifferentialOutcome RemoteSurvey::attemptDifferential(const std::optional<std::string>& token) const {
  const HTTPResponse response =
      client_.send(requests_.syncCollection(remoteRoot_.empty() ? std::string("/") : remoteRoot_, token));
  // Settled before the refusal test, so that a 404 leads to a walk without being reported as a
  // refusal.
  if (response.status == 404) return {DifferentialOutcome::Kind::notUsable, std::nullopt};
  if (WebDAVRequests::indicatesUnsupportedReport(response.status)) return {DifferentialOutcome::Kind::refused, std::nullopt};
  if (!response.isSuccess()) {
    if (response.status == 401) throw SyncError::credentialsRevoked();
    if (response.status == 507) throw SyncError::quotaExceeded();
    throw SyncError::unexpectedStatus(response.status, "rapport différentiel");
  }
  const WebDAVMultistatus report = WebDAVMultistatusParser::parse(response.body, davRootPath_);
  RemoteSnapshot snapshot;
  for (const WebDAVEntry& entry : report.entries) {
    if (entry.isDeleted) snapshot.deletedPaths.insert(entry.path);
    else snapshot.entries[entry.path] = entry;
  }
  snapshot.syncToken = report.syncToken;
  snapshot.isComplete = false;
  return {DifferentialOutcome::Kind::snapshot, std::move(snapshot)};
}

RemoteSurvey::Result RemoteSurvey::fullSweep(bool differentialRefused, int64_t alreadySpent) const {
  RemoteSnapshot snapshot;
  snapshot.isComplete = true;
  const CollectionExplorer explorer(client_, requests_, davRootPath_, cache_, kWidth);
  const std::string start = remoteRoot_.empty() ? std::string("/") : remoteRoot_;
  const int64_t requests = explorer.explore(
      {start}, std::nullopt, [](const std::string& path) { return "exploration de " + path; },
      [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
        std::vector<std::string> children;
        if (!listing) return children;
        for (const WebDAVEntry& entry : *listing) snapshot.entries[entry.path] = entry;
        // A folder's listing includes the folder itself; without the path comparison it would be
        // handed back as its own child.
        for (const WebDAVEntry& entry : *listing)
          if (entry.isCollection && entry.path != path && shouldDescend(entry.path)) children.push_back(entry.path);
        return children;
      });
  return Result{std::move(snapshot), differentialRefused, alreadySpent + requests};
}

bool RemoteSurvey::shouldDescend(std::string_view path) const {
  for (const char* folder : {"/memos", "/capsules"}) {
    // The "/" after the folder name keeps siblings out: "/vault/memos/a" is entered,
    // "/vault/memos-old" is not.
    const std::string top = remoteRoot_ + folder;
    if (path == top || startsWith(path, top + "/")) return true;
  }
  return false;
}

}  // namespace quorvane
