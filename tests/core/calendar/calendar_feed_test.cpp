// The CalDAV client's status rules with a scripted transport: the answers real servers will not
// give on demand (redirects, 405, 507, a failing copy after a conflict).
#include "core/calendar/calendar_feed.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/calendar/calendar_pending_write.h"
#include "core/calendar/queued_answers_client.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

using ScriptedClient = testing::QueuedAnswersClient;
using testing::answer;

// Nests one href in the named property, which serves both the principal and the calendar home
// answers. It leaves out the namespace and the propstat status, since the discovery parsers need
// neither.
std::string hrefBody(const char* property, const char* href) {
  return std::string("<multistatus><response><propstat><prop><") + property + "><href>" + href + "</href></" + property +
         "></prop></propstat></response></multistatus>";
}

// Three calendars that differ only in their component set: VJOURNAL alone, VEVENT, and no set at
// all. Discovery is expected to keep /cal/b/ and /cal/c/, so a calendar that declares nothing is
// not excluded.
const std::string collectionsBody =
    "<multistatus>"
    "<response><href>/cal/a/</href><propstat><prop><resourcetype><calendar/></resourcetype>"
    "<supported-calendar-component-set><comp name=\"VJOURNAL\"/></supported-calendar-component-set></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response>"
    "<response><href>/cal/b/</href><propstat><prop><resourcetype><calendar/></resourcetype>"
    "<supported-calendar-component-set><comp name=\"VEVENT\"/></supported-calendar-component-set></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response>"
    "<response><href>/cal/c/</href><propstat><prop><resourcetype><calendar/></resourcetype></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";

// Owns the client, so that the queued answers and the record of sent requests can be reached after
// the feed has run. Use a new fixture for each case, or leftover answers would reach the next one.
struct Fixture {
  ScriptedClient client;
  // Builds a new feed on the same client at each call. The default server has no path, which
  // decides where discovery starts: at /.well-known/caldav and not at a configured path.
  CalendarFeed feed(const char* server = "https://dav.example.org") {
    return CalendarFeed(client, CalDAVCredentials{CalDAVEndpoints(server, "anne"), "pw"}, "test");
  }
};

TEST(CalendarFeed, DiscoveryFallbacks) {
  // The answers are used up in order by the search for the principal, and the URLs are the
  // requests expected for them, one for each answer. The answers for the home and the listing are
  // the same in each case, so the loop adds them.
  struct Case {
    const char* server;
    std::vector<HTTPResponse> principalAnswers;
    std::vector<std::string> principalURLs;
  };
  // A configured path is tried first and /.well-known/caldav after it; without a path the
  // well-known URL comes first and the root second. A 404 or 405 moves on to the next candidate. A
  // redirect is followed, and if its target answers 404, as /x/ does in the last case, the root is
  // still tried. The header name is written in both cases because the lookup must ignore case.
  const Case cases[] = {
      {"https://dav.example.org/dav/", {answer(207, hrefBody("current-user-principal", "/p/anne/"))},
       {"https://dav.example.org/dav/"}},
      {"https://dav.example.org", {answer(404), answer(207, hrefBody("current-user-principal", "/p/anne/"))},
       {"https://dav.example.org/.well-known/caldav", "https://dav.example.org/"}},
      {"https://dav.example.org/dav/",
       {answer(405), answer(301, "", {{"location", "/dav/principals/"}}),
        answer(207, hrefBody("current-user-principal", "/p/anne/"))},
       {"https://dav.example.org/dav/", "https://dav.example.org/.well-known/caldav", "https://dav.example.org/dav/principals/"}},
      {"https://dav.example.org",
       {answer(302, "", {{"Location", "https://dav.example.org/x/"}}), answer(404),
        answer(207, hrefBody("current-user-principal", "/p/anne/"))},
       {"https://dav.example.org/.well-known/caldav", "https://dav.example.org/x/", "https://dav.example.org/"}},
  };
  for (const auto& c : cases) {
    Fixture fixture;
    for (const auto& a : c.principalAnswers) fixture.client.answers.push_back(a);
    // The queue order must match the order of the requests: principal, then calendar home, then
    // collections.
    fixture.client.answers.push_back(answer(207, hrefBody("calendar-home-set", "/cal/")));
    fixture.client.answers.push_back(answer(207, collectionsBody));
    CalendarFeed::Outcome outcome;
    const auto collections = fixture.feed(c.server).discover(outcome);
    ASSERT_EQ(collections.size(), 2u) << c.server;
    EXPECT_EQ(collections[0].path, "/cal/b/");
    EXPECT_EQ(collections[1].path, "/cal/c/");
    // The 2 stands for the home and listing requests. The last case has three principal URLs, so
    // it expects 5, which shows that followed redirects are counted too.
    EXPECT_EQ(outcome.requestCount, static_cast<int64_t>(c.principalURLs.size() + 2));
    for (size_t i = 0; i < c.principalURLs.size(); ++i) EXPECT_EQ(fixture.client.sent[i].url.string(), c.principalURLs[i]);
  }
}

TEST(CalendarFeed, DiscoveryFailures) {
  // Each list stops at the answer that ends discovery. A redirect is reported under its own status
  // when it leads to another host, has no Location, or follows an earlier redirect: /a/ is
  // requested, but its 302 to /b/ is not followed. Both 401 and 403 become credentialsRevoked, and
  // 507 becomes quotaExceeded, at whichever step they come.
  const std::pair<std::vector<HTTPResponse>, SyncError> cases[] = {
      {{answer(301, "", {{"Location", "https://evil.example.org/"}})}, SyncError::unexpectedStatus(301, "découverte CalDAV")},
      {{answer(302)}, SyncError::unexpectedStatus(302, "découverte CalDAV")},
      {{answer(301, "", {{"Location", "/a/"}}), answer(302, "", {{"Location", "/b/"}})},
       SyncError::unexpectedStatus(302, "découverte CalDAV")},
      {{answer(401)}, SyncError::credentialsRevoked()},
      {{answer(207, hrefBody("current-user-principal", "/p/")), answer(403)}, SyncError::credentialsRevoked()},
      {{answer(207, hrefBody("current-user-principal", "/p/")), answer(207, hrefBody("calendar-home-set", "/c/")), answer(507)},
       SyncError::quotaExceeded()},
      {{answer(207, hrefBody("current-user-principal", "/p/")), answer(500)},
       SyncError::unexpectedStatus(500, "recherche du dossier de calendriers")},
      {{answer(207, hrefBody("current-user-principal", "https://evil.example.org/p/"))},
       SyncError::malformedResponse("principal hors du serveur : https://evil.example.org/p/")},
      {{answer(207, hrefBody("current-user-principal", "/p/")), answer(207, hrefBody("calendar-home-set", "http://dav.example.org/c/"))},
       SyncError::malformedResponse("dossier de calendriers hors du serveur : http://dav.example.org/c/")},
  };
  // The last two cases fail on an href inside a good 207 answer. One names another host, the other
  // the same host over http instead of https, so the scheme counts as part of the server.
  for (const auto& [answers, error] : cases) {
    Fixture fixture;
    for (const auto& a : answers) fixture.client.answers.push_back(a);
    CalendarFeed::Outcome outcome;
    try {
      fixture.feed().discover(outcome);
      // ADD_FAILURE() lets the loop go on to the other cases, where FAIL() would leave the test
      // function.
      ADD_FAILURE() << error.what();
    } catch (const SyncError& thrown) {
      EXPECT_EQ(thrown, error) << thrown.what();
    }
    // A failure that is thrown must not be listed as an anomaly as well.
    EXPECT_TRUE(outcome.anomalies.empty());
  }
}

// Takes as parameters only what the rows vary. The ids are random on each call, so two writes made
// with the same arguments are not equal.
CalendarPendingWrite write(CalendarPendingWrite::Intent intent, std::optional<std::string> document,
                           std::optional<std::string> etag, bool isCreation, std::string path = "/cal/b/x.ics") {
  return CalendarPendingWrite{Uuid::random(), Uuid::random(), "/cal/b/", std::move(path), "x", intent, std::move(document),
                              std::move(etag), isCreation, Date::fromSeconds(1'736'000'000), std::nullopt, std::nullopt,
                              std::nullopt, 0};
}

TEST(CalendarFeed, WriteStatuses) {
  using Case = CalendarFeed::WriteOutcome::Case;
  using Intent = CalendarPendingWrite::Intent;
  // The request count includes the fetch of the server's copy after a conflict. In the failure
  // rows the expected outcome stays empty, because send() throws before it returns one.
  struct Row {
    CalendarPendingWrite write;
    std::vector<HTTPResponse> answers;
    CalendarFeed::WriteOutcome expected;
    int64_t requests;
  };
  // A 412 leads to a second request for the server's copy. A 200 gives a conflict with that copy's
  // etag and body, a 500 or a failed transport gives a conflict without a copy, and a 404 means
  // the object has vanished. A direct 404 depends on the intent: a save reports vanished, while a
  // removal counts as done because the object is already gone. A 204 without an ETag header leaves
  // the etag empty.
  const Row rows[] = {
      {write(Intent::save, "D", std::nullopt, true), {answer(201, "", {{"etag", "W/\"e1\""}})}, {Case::written, "e1", {}}, 1},
      {write(Intent::save, "D", "e1", false), {answer(204)}, {Case::written, {}, {}}, 1},
      {write(Intent::save, "D", "e1", false), {answer(412), answer(200, "SERVER", {{"ETag", "\"e2\""}})},
       {Case::conflicted, "e2", "SERVER"}, 2},
      {write(Intent::save, "D", "e1", false), {answer(412), answer(500)}, {Case::conflicted, {}, {}}, 2},
      {write(Intent::save, "D", "e1", false), {answer(412)}, {Case::conflicted, {}, {}}, 2},  // the copy's transport fails
      {write(Intent::save, "D", "e1", false), {answer(412), answer(404)}, {Case::vanished, {}, {}}, 2},
      {write(Intent::save, "D", "e1", false), {answer(404)}, {Case::vanished, {}, {}}, 1},
      {write(Intent::remove, std::nullopt, "e1", false), {answer(204)}, {Case::removed, {}, {}}, 1},
      {write(Intent::remove, std::nullopt, "e1", false), {answer(404)}, {Case::removed, {}, {}}, 1},
      {write(Intent::remove, std::nullopt, "e1", false), {answer(412), answer(200, "S", {})}, {Case::conflicted, {}, "S"}, 2},
  };
  for (const auto& row : rows) {
    Fixture fixture;
    for (const auto& a : row.answers) fixture.client.answers.push_back(a);
    CalendarFeed::Outcome outcome;
    EXPECT_EQ(fixture.feed().send(row.write, outcome), row.expected);
    // An attempt counts even when no answer comes back: the row with a lone 412 still expects 2.
    EXPECT_EQ(outcome.requestCount, row.requests);
  }
  // This save is not a creation and has no known etag, so there is nothing to make it conditional
  // on. It must go out with neither precondition header.
  Fixture plain;
  plain.client.answers.push_back(answer(204));
  CalendarFeed::Outcome outcome;
  plain.feed().send(write(Intent::save, "D", std::nullopt, false), outcome);
  EXPECT_FALSE(plain.client.sent[0].headers.contains("If-Match"));
  EXPECT_FALSE(plain.client.sent[0].headers.contains("If-None-Match"));

  // A 404 on a creation is an error and not a vanished object, since there was nothing to lose.
  // The last two rows queue no answer and expect 0 requests: missing content and a path on another
  // server are both found before anything is sent.
  const std::pair<Row, SyncError> failures[] = {
      {{write(Intent::save, "D", std::nullopt, true), {answer(404)}, {}, 1}, SyncError::unexpectedStatus(404, "envoi d'un objet de calendrier")},
      {{write(Intent::save, "D", "e", false), {answer(401)}, {}, 1}, SyncError::credentialsRevoked()},
      {{write(Intent::remove, std::nullopt, "e", false), {answer(403)}, {}, 1}, SyncError::credentialsRevoked()},
      {{write(Intent::save, "D", "e", false), {answer(507)}, {}, 1}, SyncError::quotaExceeded()},
      {{write(Intent::remove, std::nullopt, "e", false), {answer(500)}, {}, 1},
       SyncError::unexpectedStatus(500, "suppression d'un objet de calendrier")},
      {{write(Intent::save, std::nullopt, "e", false), {}, {}, 0}, SyncError::malformedResponse("écriture sans contenu : /cal/b/x.ics")},
      {{write(Intent::save, "D", "e", false, "https://evil.example.org/x.ics"), {}, {}, 0},
       SyncError::malformedResponse("chemin hors du serveur : https://evil.example.org/x.ics")},
  };
  for (const auto& [row, error] : failures) {
    Fixture fixture;
    for (const auto& a : row.answers) fixture.client.answers.push_back(a);
    CalendarFeed::Outcome counted;
    try {
      fixture.feed().send(row.write, counted);
      ADD_FAILURE() << error.what();
    } catch (const SyncError& thrown) {
      EXPECT_EQ(thrown, error) << thrown.what();
    }
    // The counter is passed by reference, so it stays readable after the exception, and the
    // refused request is included in it.
    EXPECT_EQ(counted.requestCount, row.requests);
  }
}

}  // namespace
}  // namespace quorvane
