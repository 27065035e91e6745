// Discovery of an account's calendar collections: principal, calendar home, collections.
#include "core/calendar/caldav_responses.h"
#include "core/calendar/calendar_feed.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"

namespace quorvane {

HTTPResponse CalendarFeed::send(const HTTPRequest& request, Outcome& outcome) const {
  // The deadline is checked only before a send, so it does not cut short a request already under
  // way. A request refused here is not counted.
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    throw BridgeError("Le serveur n’a pas répondu dans le délai prévu.");
  }
  ++outcome.requestCount;
  return client_->send(request);
}

// Sends at most four requests, each result replacing the last. For example, 404 at the discovery
// address, 301 at the well-known one, then 404 at the redirect's target leads to the root.
std::string CalendarFeed::findPrincipal(Outcome& outcome) const {
  const CalDAVEndpoints& endpoints = credentials_.endpoints;
  const Url wellKnown = endpoints.wellKnownURL();
  auto notFound = [](const HTTPResponse& response) { return response.status == 404 || response.status == 405; };
  HTTPResponse current = send(requests_.currentUserPrincipal(), outcome);
  // Skipped when the discovery address is already the well-known one, which would only repeat the
  // request.
  if (notFound(current) && !(endpoints.discoveryURL() == wellKnown)) {
    current = send(requests_.currentUserPrincipal(wellKnown), outcome);
  }
  if (current.status == 301 || current.status == 302 || current.status == 307 || current.status == 308) {
    if (const auto location = current.header("Location")) {
      // One redirect is followed here, and only if its target resolves on the configured server.
      // Otherwise the 3xx answer stays current and ends in the error below.
      if (const auto target = endpoints.url(*location)) current = send(requests_.currentUserPrincipal(*target), outcome);
    }
  }
  if (notFound(current)) {
    current = send(requests_.currentUserPrincipal(endpoints.url("/").value_or(endpoints.origin())), outcome);
  }
  if (!current.isSuccess()) throw SyncError::from(current.status, "découverte CalDAV");
  return CalDAVResponses::currentUserPrincipal(current.body);
}

std::vector<CalDAVCollection> CalendarFeed::discover(Outcome& outcome) const {
  const std::string principal = findPrincipal(outcome);
  const auto homeRequest = requests_.calendarHome(principal);
  // The builder gives no request for a principal that leads off the server, so the credentials are
  // not sent there.
  if (!homeRequest) throw SyncError::malformedResponse("principal hors du serveur : " + principal);
  const HTTPResponse homeResponse = send(*homeRequest, outcome);
  if (!homeResponse.isSuccess()) throw SyncError::from(homeResponse.status, "recherche du dossier de calendriers");
  const std::string home = CalDAVResponses::calendarHome(homeResponse.body);

  const auto listRequest = requests_.collections(home);
  if (!listRequest) throw SyncError::malformedResponse("dossier de calendriers hors du serveur : " + home);
  const HTTPResponse listResponse = send(*listRequest, outcome);
  if (!listResponse.isSuccess()) throw SyncError::from(listResponse.status, "liste des calendriers");
  std::vector<CalDAVCollection> kept;
  for (auto& collection : CalDAVResponses::collections(listResponse.body)) {
    // A collection that accepts neither kind is left out; if none remains, the result is empty
    // rather than an error.
    if (collection.accepts("VEVENT") || collection.accepts("VTODO")) kept.push_back(std::move(collection));
  }
  return kept;
}

}  // namespace quorvane
