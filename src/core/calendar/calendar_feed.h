// CalendarFeed: the CalDAV client of one calendar account, over any HTTPClient. It keeps no
// state between operations; each operation sends its requests one after another and counts them
// in the caller's Outcome.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "core/calendar/caldav_records.h"
#include "core/calendar/caldav_requests.h"
#include "core/calendar/calendar_cache.h"
#include "core/http/http_client.h"

namespace quorvane {

struct CalendarPendingWrite;

class CalendarFeed {
 public:
  // What the operations of one request share: the requests handed to the transport (counted
  // before each is sent, so a failed send stays counted) and one line per collection whose
  // refresh failed.
  struct Outcome {
    int64_t requestCount = 0;
    std::vector<std::string> anomalies;
  };

  // The transport is borrowed and must outlive the feed.
  CalendarFeed(HTTPClient& client, CalDAVCredentials credentials, std::string userAgent)
      : client_(&client), credentials_(credentials), requests_(std::move(credentials), std::move(userAgent)) {}

  // No request is sent past this instant: the operation under way throws BridgeError "Le serveur
  // n’a pas répondu dans le délai prévu." (the text of a transport time-out) instead.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  const CalDAVCredentials& credentials() const { return credentials_; }
  const CalDAVRequests& requests() const { return requests_; }

  // The account's collections that may hold events or to-dos, in the server's order (possibly
  // none). Principal, then calendar home, then the home's collections; the principal is sought
  // at the discovery address, then the well-known address, one redirect on the same server, and
  // the root. Throws SyncError for a status a step does not accept (credentialsRevoked,
  // quotaExceeded or unexpectedStatus with the step's French phrase), malformedResponse for an
  // href off the server; the parsers' errors and transport failures propagate.
  std::vector<CalDAVCollection> discover(Outcome& outcome) const;

  // What a write came to. Version conflicts are outcomes, not failures.
  struct WriteOutcome {
    enum class Case { written, conflicted, removed, vanished };
    Case outcomeCase = Case::written;
    std::optional<std::string> etag;        // written: the new ETag; conflicted: the server copy's
    std::optional<std::string> serverCopy;  // conflicted: the server's current document
    friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
  };

  // Stores the write's document (PUT with If-None-Match "*" for a creation, If-Match with the
  // base ETag otherwise) or removes the object (DELETE, If-Match with the base ETag). 412 gives
  // `conflicted` with the server's current copy (absent when it cannot be fetched); 404, on the
  // write or on the fetch of the copy after a 412, gives `vanished` for an update and `removed`
  // for a removal. Throws SyncError: credentialsRevoked
  // (401, 403), quotaExceeded (507), unexpectedStatus with "envoi d'un objet de calendrier" or
  // "suppression d'un objet de calendrier", malformedResponse for a save without document
  // ("écriture sans contenu : "), a base ETag that no header can carry ("étiquette de version
  // invalide : ") or a path off the server ("chemin hors du serveur : ").
  WriteOutcome send(const CalendarPendingWrite& write, Outcome& outcome) const;

  // One fresh cache record per collection, in order: a sync-collection delta when the cache and
  // discovery both hold a token (unless `forceFull`), else calendar-query listings (events in
  // the window, to-dos unrestricted), a PROPFIND listing when reports are refused. A collection
  // failing with a SyncError becomes an anomaly line and keeps its cached record; other
  // failures (transport, unreadable XML, cancellation, the deadline) end the refresh. A changed
  // object whose body cannot be had keeps its cached copy and makes an anomaly; in a delta the
  // collection also keeps its previous token, so the next refresh asks again. Bodies are judged
  // and filed as each answer arrives; once a collection holds maximumCollectionBytes of them,
  // the rest are left out with one anomaly line (and a delta keeps its previous token). A
  // listing or delta of more than maximumObjects objects ends the refresh with BridgeError
  // "Le calendrier « <name> » compte trop d’objets pour être actualisé.". `cached` is taken
  // whole, so the records it holds move into the result rather than being copied.
  std::vector<CalendarCollectionCache> refresh(const std::vector<CalDAVCollection>& collections, CalendarCache cached,
                                               Date windowStart, Date windowEnd, bool forceFull, Outcome& outcome) const;

  // The verdict on one fetched object: a cache entry, or the French reason it cannot be used.
  static std::variant<CalendarCachedObject, std::string> accept(CalDAVObjectRecord record);

  // Appends `lines`, all of one kind, to `anomalies`: the first listedLinesOfAKind of them, then
  // `prefix` followed by "… et <n> autres" for the rest.
  static void appendLinesOfAKind(std::vector<std::string>& anomalies, std::vector<std::string> lines,
                                 const std::string& prefix = "");

  // Paths per calendar-multiget request.
  static constexpr size_t multigetBatch = 50;
  // Bounds far above any real calendar (twenty years of a personal calendar hold a few thousand
  // objects and a few MiB of text), so that a hostile or broken server cannot make a refresh
  // hold unbounded text or send unbounded requests.
  static constexpr size_t maximumObjects = 20'000;
  static constexpr int64_t maximumCollectionBytes = int64_t{32} << 20;
  static constexpr size_t listedLinesOfAKind = 5;

 private:
  HTTPResponse send(const HTTPRequest& request, Outcome& outcome) const;
  std::string findPrincipal(Outcome& outcome) const;
  // The server's current copy after a refused condition; a copy that is gone makes the update
  // `vanished` (`isUpdate`) or the removal `removed`.
  std::optional<CalendarCollectionCache> changes(const CalDAVCollection& collection, const std::string& since,
                                                CalendarCollectionCache* previous, Outcome& outcome) const;
  CalendarCollectionCache full(const CalDAVCollection& collection, Date windowStart, Date windowEnd,
                               CalendarCollectionCache* previous, Outcome& outcome) const;
  // Hands every record on to `take` as its body arrives: first those that carry one, then the
  // others fetched by multiget batches (single GETs where refused). Stops fetching once `take`
  // returns false. Records whose body cannot be had are never handed on.
  void bodies(std::vector<CalDAVObjectRecord> records, const CalDAVCollection& collection, Outcome& outcome,
              const std::function<bool(CalDAVObjectRecord&&)>& take) const;
  WriteOutcome conflicted(const std::string& path, bool isUpdate, Outcome& outcome) const;

  HTTPClient* client_;
  CalDAVCredentials credentials_;
  CalDAVRequests requests_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace quorvane
