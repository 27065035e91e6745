// The entry of the calendar actions: the request's checks in their order, the state folder of the
// account and month, discovery, and the refresh that saves the cache.
#include "bridge/agenda.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bridge/curl_http_client.h"
#include "bridge/network_bridge.h"
#include "core/calendar/zoned_calendar.h"
#include "core/common/error.h"
#include "core/common/unicode_text.h"
#include "core/common/url.h"

namespace quorvane {
namespace {

bool isBlank(const std::optional<std::string>& text) { return !text || trimmingWhitespaceAndNewlines(*text).empty(); }

// The address as typed, "https://" put in front when it names no scheme. One carrying a login,
// a password or a fragment is refused before anything else sees it, so no description of it can
// ever show a password.
CalDAVEndpoints endpoints(const NetworkRequest& request) {
  std::string server = trimmingWhitespaceAndNewlines(request.server.value_or(""));
  if (server.find("://") == std::string::npos) server = "https://" + server;
  const auto url = Url::parseEncodingInvalidCharacters(server);
  if (!url || url->userInfo() || url->fragment()) {
    throw BridgeError("Adresse CalDAV invalide. Saisissez une URL HTTPS sans identifiants.");
  }
  if (isBlank(request.login)) throw BridgeError("Saisissez l’identifiant CalDAV.");
  return CalDAVEndpoints(url->string(), *request.login);
}

std::string password(const NetworkRequest& request) {
  if (isBlank(request.password)) throw BridgeError("Saisissez un mot de passe d’application.");
  return *request.password;
}

json::Object collectionsJSON(const std::vector<CalDAVCollection>& collections) {
  json::Object list = json::Object::array();
  for (const auto& collection : collections) list.push_back(collection.encode());
  return list;
}

// The anomalies as recorded, then the unreadable objects' reasons in text order, the first few
// of them and then their count.
std::vector<std::string> findings(const CalendarFeed::Outcome& outcome, const std::vector<CalendarCollectionCache>& caches) {
  std::vector<std::string> reasons;
  for (const auto& cache : caches) {
    for (const auto& [path, reason] : cache.unreadable) reasons.push_back(reason);
  }
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const std::string& a, const std::string& b) { return compareCanonically(a, b) < 0; });
  std::vector<std::string> lines = outcome.anomalies;
  CalendarFeed::appendLinesOfAKind(lines, std::move(reasons));
  return lines;
}

// When a calendar request gives up: the agenda's own bound, or a shorter one that a test sets
// through the environment so that it need not wait that long.
std::chrono::steady_clock::time_point deadline() {
  auto bound = std::chrono::seconds(LinuxAgenda::deadlineSeconds);
  if (const char* text = std::getenv("QUORVANE_CALENDAR_DEADLINE_SECONDS")) {
    int seconds = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), seconds);
    if (error == std::errc() && *end == '\0' && seconds > 0 && seconds < bound.count()) bound = std::chrono::seconds(seconds);
  }
  return std::chrono::steady_clock::now() + bound;
}

}  // namespace

bool LinuxAgenda::serves(std::string_view action) {
  return action == "calendar-discover" || action == "calendar-cache" || action == "calendar-refresh" ||
         action == "calendar-write";
}

AgendaFormatter LinuxAgenda::formatter(std::string_view pattern) { return AgendaFormatter(pattern, TimeZone::current()); }

TimeWindow LinuxAgenda::monthRange(std::string_view month) {
  const auto start = formatter(AgendaFormatter::dayPattern).roundTrip(std::string(month) + "-01");
  if (!start) throw BridgeError("Mois invalide.");
  const auto end = ZonedCalendar(TimeZone::current()).adding(CalendarUnit::month, 1, *start);
  if (!end) throw BridgeError("Mois invalide.");
  return TimeWindow{*start, *end};
}

NetworkReply LinuxAgenda::handle(const NetworkRequest& request) const {
  const CalDAVEndpoints endpoints = quorvane::endpoints(request);
  const auto giveUp = deadline();
  CurlHTTPClient curl;
  curl.setDeadline(giveUp);
  HTTPClient& transport = transport_ ? *transport_ : curl;
  NetworkReply reply;
  if (request.action == "calendar-discover") {
    const CalendarFeed feed(transport, CalDAVCredentials{endpoints, password(request)}, std::string(userAgent));
    CalendarFeed::Outcome outcome;
    reply.collections = collectionsJSON(feed.discover(outcome));
    return reply;
  }

  if (!request.account || !request.month) throw BridgeError("Compte ou mois CalDAV manquant.");
  const TimeWindow range = monthRange(*request.month);
  const auto folder = bridge_->stateDirectory(
      request, stateKind, {endpoints.discoveryURL().string(), *request.login, request.account->upperString(), *request.month});
  CalendarCacheStore store(VaultLayout(folder), localFileSystem());
  CalendarCache cache = store.load(*request.account);
  const std::vector<std::string> paths = request.paths.value_or(std::vector<std::string>{});
  if (request.action == "calendar-cache") return rows(cache, paths, range);

  CalendarFeed feed(transport, CalDAVCredentials{endpoints, password(request)}, std::string(userAgent));
  feed.setDeadline(giveUp);
  CalendarFeed::Outcome outcome;
  const std::vector<CalDAVCollection> discovered = feed.discover(outcome);
  if (request.action == "calendar-write" && request.calendar) {
    return write(*request.calendar, feed, discovered, cache, outcome);
  }

  std::vector<CalDAVCollection> selection;
  for (const auto& collection : discovered) {
    if (std::find(paths.begin(), paths.end(), collection.path) != paths.end()) selection.push_back(collection);
  }
  CalendarCache refreshed;
  refreshed.accountID = *request.account;
  // The month's bounds move with the zone: a month listed in another one misses events at its
  // edges, which no delta would ever bring, so it is listed again in full.
  const std::string zone = TimeZone::current().identifier();
  const bool otherZone = !cache.collections.empty() && cache.windowZone != zone;
  const auto previousRefresh = cache.refreshedAt;
  const auto previousZone = cache.windowZone;
  refreshed.collections = feed.refresh(selection, std::move(cache), range.lower, range.upper, otherZone, outcome);
  // Only a clean refresh moves the time on: the front end shows when the data was last whole.
  refreshed.refreshedAt = outcome.anomalies.empty() ? std::optional<Date>(Date::now()) : previousRefresh;
  // A collection that failed keeps what it listed in the old zone, so the next refresh tries again.
  refreshed.windowZone = otherZone && !outcome.anomalies.empty() ? previousZone : std::optional<std::string>(zone);
  store.save(refreshed);

  reply = rows(refreshed, paths, range);
  reply.collections = collectionsJSON(discovered);
  const auto lines = findings(outcome, refreshed.collections);
  if (!lines.empty()) {
    std::string message = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) message += "\n" + lines[i];
    reply.message = std::move(message);
    reply.warning = true;
  }
  return reply;
}

}  // namespace quorvane
