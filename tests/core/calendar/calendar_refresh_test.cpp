// The refresh's rules with a scripted transport, for what real servers will not do on demand:
// refused reports, tokens answered 404, 409 or 410, failing body fetches, hostile hrefs.
#include <gtest/gtest.h>

#include <deque>

#include "core/calendar/calendar_error_text.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/icalendar.h"
#include "core/calendar/icalendar_error.h"
#include "core/calendar/queued_answers_client.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

using ScriptedClient = testing::QueuedAnswersClient;
using testing::answer;

// `extra` lands between DTSTART and END:VEVENT, so what is passed in must end with its own CRLF.
// The start, 10 January 2025, lies inside the range the fixture asks for.
std::string event(const std::string& uid, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:20250110T090000Z\r\n" + extra +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  // In element text, & and < would be read as markup. The rest is copied octet by octet, so UTF-8
  // passes unchanged.
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// A multistatus of objects: (href, etag, data or empty for none).
std::string objectsBody(const std::vector<std::tuple<std::string, std::string, std::string>>& objects,
                        const std::string& token = "") {
  std::string body = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
  for (const auto& [href, etag, data] : objects) {
    // The etag travels in quotes, as HTTP writes it, and the tests expect it back without them:
    // "e1" in the answer is e1 in the cache.
    body += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + etag + "\"</d:getetag>";
    // Without data the element is left out altogether: the object is listed but its body is still
    // to be fetched, which is how the tests provoke a multiget.
    if (!data.empty()) body += "<c:calendar-data>" + xmlEscaped(data) + "</c:calendar-data>";
    body += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  if (!token.empty()) body += "<d:sync-token>" + token + "</d:sync-token>";
  return body + "</d:multistatus>";
}

// `client` stands before `feed` because members are initialised in the order they are declared,
// and the feed is built from the client. `outcome` collects the anomalies and the request count of
// the refresh, so each scenario takes a new fixture.
struct Fixture {
  ScriptedClient client;
  CalendarFeed feed{client, CalDAVCredentials{CalDAVEndpoints("https://dav.example.org", "anne"), "pw"}, "test"};
  CalendarFeed::Outcome outcome;
  // From 1 January to 1 February 2025 at midnight UTC: 2'678'400 seconds, or 31 days.
  const Date start = Date::fromSeconds(1'735'689'600), end = Date::fromSeconds(1'738'368'000);

  std::vector<CalendarCollectionCache> refresh(const std::vector<CalDAVCollection>& collections, const CalendarCache& cache,
                                               bool forceFull = false) {
    return feed.refresh(collections, cache, start, end, forceFull, outcome);
  }
};

// The token decides the first request: when it is absent the calendar is listed in full, and when
// it differs from the cached one a change report is tried first. VEVENT as the sole component
// keeps the listing to one report.
CalDAVCollection collection(const std::string& path, std::optional<std::string> token, std::optional<std::string> name = {}) {
  return CalDAVCollection{path, std::move(name), std::nullopt, {"VEVENT"}, true, std::move(token), std::nullopt};
}

// `unreadable` maps the path of a refused object to the reason for the refusal.
CalendarCache cacheWith(const CalDAVCollection& c, std::vector<CalendarCachedObject> objects,
                        std::map<std::string, std::string> unreadable = {}) {
  CalendarCache cache;
  cache.collections.push_back({c, std::move(objects), std::move(unreadable)});
  return cache;
}

TEST(CalendarRefresh, TokensRejectedFallBackToAFullListing) {
  // The cached token is old and the collection now says new, so the first request is a change
  // report. Each of these statuses rejects it, and a second REPORT lists the calendar afresh.
  for (int status : {403, 400, 404, 409, 410, 501}) {
    Fixture f;
    const auto c = collection("/cal/w/", "new");
    f.client.answers = {answer(status), answer(207, objectsBody({{"/cal/w/a.ics", "e1", event("a")}}))};
    const auto result = f.refresh({c}, cacheWith(collection("/cal/w/", "old"), {{"/cal/w/old.ics", "e0", event("old")}}));
    ASSERT_EQ(result.size(), 1u) << status;
    // The listing replaces the cached objects instead of adding to them: old.ics is gone and a.ics
    // stands alone.
    ASSERT_EQ(result[0].objects.size(), 1u) << status;
    EXPECT_EQ(result[0].objects[0].path, "/cal/w/a.ics");
    // The listing's answer carries no token, so this one comes from the collection passed to the
    // refresh.
    EXPECT_EQ(result[0].collection.syncToken, "new");
    EXPECT_TRUE(f.outcome.anomalies.empty()) << status;
    EXPECT_EQ(rawValue(f.client.sent[1].method), "REPORT");
  }
  // Any other failure of the report is an anomaly, and the cached record stays.
  Fixture f;
  f.client.answers = {answer(500)};
  const auto cached = cacheWith(collection("/cal/w/", "old", "Travail"), {{"/cal/w/old.ics", "e0", event("old")}});
  const auto result = f.refresh({collection("/cal/w/", "new", "Travail")}, cached);
  ASSERT_EQ(result.size(), 1u);
  // The whole record is compared, its token included: with old still in place, the changes missed
  // here can be asked for again.
  EXPECT_EQ(result[0], cached.collections[0]);
  // An anomaly starts with the calendar's name, or with its path when it has none, as in the next
  // test. The apostrophe inside the quoted detail is escaped with a backslash.
  EXPECT_EQ(f.outcome.anomalies,
            std::vector<std::string>{"Travail : unexpectedStatus(500, detail: \"changements du calendrier\")"});
}

TEST(CalendarRefresh, DeltaKeepsWhatItCouldNotFetch) {
  Fixture f;
  const auto cached = cacheWith(collection("/cal/w/", "t1"),
                                {{"/cal/w/a.ics", "e1", event("a")}, {"/cal/w/b.ics", "e1", event("b")},
                                 {"/cal/w/gone.ics", "e1", event("g")}},
                                {{"/cal/w/bad.ics", "ni événement ni tâche"}});
  // Two removals and two changes. gone.ics leaves the objects and bad.ics leaves the unreadable
  // ones, while a.ics and b.ics come with a new etag but no body, so both have to be fetched.
  const std::string delta =
      "<d:multistatus xmlns:d=\"DAV:\">"
      "<d:response><d:href>/cal/w/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
      "<d:response><d:href>/cal/w/bad.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
      "<d:response><d:href>/cal/w/a.ics</d:href><d:propstat><d:prop><d:getetag>\"e2\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/cal/w/b.ics</d:href><d:propstat><d:prop><d:getetag>\"e2\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:sync-token>t2</d:sync-token></d:multistatus>";
  // The multiget is refused; the GET of a answers, the GET of b fails.
  f.client.answers = {answer(207, delta), answer(405), answer(200, event("a", "SUMMARY:new\r\n"), {{"etag", "W/\"e3\""}}),
                      answer(500)};
  // Answers are used in the order they were queued, so the four must follow the order of the
  // requests: change report, multiget, GET of a, GET of b.
  const auto result = f.refresh({collection("/cal/w/", "t2")}, cached);
  ASSERT_EQ(result.size(), 1u);
  const auto& record = result[0];
  ASSERT_EQ(record.objects.size(), 2u);
  EXPECT_EQ(record.objects[0].path, "/cal/w/b.ics");  // kept as cached
  EXPECT_EQ(record.objects[0].etag, "e1");
  EXPECT_EQ(record.objects[1].path, "/cal/w/a.ics");  // re-fetched ones move to the end
  // The etag is taken from the GET's own header, without the weak mark W/ and the quotes. The
  // delta had announced e2, but e3 is the one that belongs to the body received.
  EXPECT_EQ(record.objects[1].etag, "e3");
  EXPECT_TRUE(record.unreadable.empty());
  // The old token stays, so the next refresh reports b again; the refresh is not clean.
  EXPECT_EQ(record.collection.syncToken, "t1");
  EXPECT_EQ(f.outcome.anomalies, std::vector<std::string>{"/cal/w/ : malformedResponse(\"objet modifié non reçu : /cal/w/b.ics\")"});
  // Refused and failed requests count too: the 405 and the 500 are among the four.
  EXPECT_EQ(f.outcome.requestCount, 4);
}

TEST(CalendarRefresh, FullListingFallbacksAndLostBodies) {
  Fixture f;
  auto c = collection("/cal/w/", std::nullopt);
  // With no component named, events and to-dos are each asked for in a report of their own.
  c.components = {};
  // Events listed with data, to-dos refused: the PROPFIND listing replaces what was gathered.
  f.client.answers = {answer(207, objectsBody({{"/cal/w/a.ics", "e1", event("a")}})), answer(501),
                      answer(207, objectsBody({{"/cal/w/a.ics", "e1", ""}, {"/cal/w/b.ics", "e1", ""}})),
                      answer(207, objectsBody({{"/cal/w/a.ics", "e1", event("a")}}))};
  const auto cached = cacheWith(c, {{"/cal/w/b.ics", "e0", event("b")}});
  const auto result = f.refresh({c}, cached);
  ASSERT_EQ(result.size(), 1u);
  // The PROPFIND names a and b without their bodies, and the multiget then returns a alone.
  ASSERT_EQ(result[0].objects.size(), 2u);
  // Comparing the whole object also checks that etag e0 stays with the old text it describes,
  // although the listing says e1.
  EXPECT_EQ(result[0].objects[1], cached.collections[0].objects[0]);  // b kept from the cache
  EXPECT_EQ(f.outcome.anomalies, std::vector<std::string>{"/cal/w/ : malformedResponse(\"objet non reçu : /cal/w/b.ics\")"});
  EXPECT_EQ(rawValue(f.client.sent[2].method), "PROPFIND");
  EXPECT_NE(f.client.sent[3].body.bytes().find("<d:href>/cal/w/b.ics</d:href>"), std::string::npos);

  // 120 missing bodies: three multigets of 50, 50 and 20.
  Fixture many;
  std::vector<std::tuple<std::string, std::string, std::string>> listed;
  for (int i = 0; i < 120; ++i) listed.emplace_back("/cal/w/" + std::to_string(i) + ".ics", "e", "");
  // The empty multistatus answers return none of the objects, and no GET follows for them: the
  // listing and three multigets make four requests.
  many.client.answers = {answer(207, objectsBody(listed)), answer(207, objectsBody({})), answer(207, objectsBody({})),
                         answer(207, objectsBody({}))};
  many.refresh({collection("/cal/w/", std::nullopt)}, CalendarCache{});
  ASSERT_EQ(many.client.sent.size(), 4u);
  auto hrefs = [](const HTTPRequest& request) {
    // `at` moves one past each match; otherwise the next search would find the same href again and
    // never end.
    size_t count = 0, at = 0;
    while ((at = request.body.bytes().find("<d:href>", at)) != std::string::npos) ++count, ++at;
    return count;
  };
  EXPECT_EQ(hrefs(many.client.sent[1]), 50u);
  EXPECT_EQ(hrefs(many.client.sent[2]), 50u);
  EXPECT_EQ(hrefs(many.client.sent[3]), 20u);

  // The report is refused, the PROPFIND succeeds and the multiget fails with 500. A 405 to the
  // multiget leads to one GET for each object, but a 500 ends this calendar's refresh with a
  // single anomaly.
  Fixture failing;
  failing.client.answers = {answer(501), answer(207, objectsBody({{"/cal/w/a.ics", "e", ""}})), answer(500)};
  failing.refresh({collection("/cal/w/", std::nullopt, "Travail")}, CalendarCache{});
  EXPECT_EQ(failing.outcome.anomalies,
            std::vector<std::string>{"Travail : unexpectedStatus(500, detail: \"lecture d\\'objets du calendrier\")"});
}

TEST(CalendarRefresh, HostileHrefsNeverLeaveTheServer) {
  Fixture f;
  // In order: an encoded #, an encoded slash, credentials in the address, a path climbing out of
  // the collection, and another host. The second answer returns the first object alone, which is
  // why one object is expected at the end.
  f.client.answers = {answer(207, objectsBody({{"/cal/w/a%23b.ics", "e", ""},
                                               {"/cal/w/x%2Fy.ics", "e", ""},
                                               {"https://u:p@dav.example.org/cal/w/u.ics", "e", ""},
                                               {"/cal/w/../../etc/p.ics", "e", ""},
                                               {"https://evil.example.org/cal/w/e.ics", "e", ""}})),
                      answer(207, objectsBody({{"/cal/w/a%23b.ics", "e", event("a")}}))};
  const auto result = f.refresh({collection("/cal/w/", std::nullopt)}, CalendarCache{});
  ASSERT_EQ(f.client.sent.size(), 2u);
  const std::string multiget = f.client.sent[1].body.bytes();
  // The path is stored decoded, with a plain #, and encoded again for the request. Sent raw, the #
  // would start a fragment and cut the path short.
  EXPECT_NE(multiget.find("<d:href>/cal/w/a%23b.ics</d:href>"), std::string::npos);
  // What is sent names no other host, does not climb out of the collection, and holds no encoded
  // slash, which once decoded would add a level to the path.
  EXPECT_EQ(multiget.find("evil"), std::string::npos);
  EXPECT_EQ(multiget.find("etc"), std::string::npos);
  EXPECT_EQ(multiget.find("x%2Fy"), std::string::npos);
  // The absolute href on another host is stored as a path on this one: it is this server that
  // is asked for it, never the other.
  ASSERT_EQ(result[0].objects.size(), 1u);
  EXPECT_EQ(result[0].objects[0].path, "/cal/w/a#b.ics");
}

TEST(CalendarRefresh, TransportFailureEndsTheRefresh) {
  Fixture f;
  // One answer is queued for two collections, so the second listing gets none. Unlike a bad
  // status, which becomes an anomaly of one calendar, this throws and no record is returned, not
  // even that of /cal/a/.
  f.client.answers = {answer(207, objectsBody({{"/cal/a/x.ics", "e", event("x")}}))};
  EXPECT_THROW(f.refresh({collection("/cal/a/", std::nullopt), collection("/cal/b/", std::nullopt)}, CalendarCache{}),
               BridgeError);
  // The request that got no answer is counted as well: one for each collection.
  EXPECT_EQ(f.outcome.requestCount, 2);
  // With no collection to refresh, nothing is sent and no answer is needed.
  Fixture none;
  EXPECT_TRUE(none.refresh({}, CalendarCache{}).empty());
  EXPECT_TRUE(none.client.sent.empty());
}

TEST(CalendarRefresh, AcceptanceReasons) {
  // The value alone fills the limit, so the lines around it push the object over.
  const std::string big = "BEGIN:VCALENDAR\r\nX:" + std::string(ICalendar::maximumBytes, 'a') + "\r\nEND:VCALENDAR\r\n";
  const std::pair<CalDAVObjectRecord, std::string> cases[] = {
      {{"/p", "e", std::nullopt}, "objet sans contenu"},
      {{"/p", "e", big}, "objet de " + std::to_string(big.size()) + " octets, au-delà de la limite"},
      {{"/p", "e", "BEGIN:VCALENDAR\r\nBEGIN:VJOURNAL\r\nEND:VJOURNAL\r\nEND:VCALENDAR\r\n"}, "ni événement ni tâche"},
      {{"/p", "e", event("a", "EXDATE;TZID=Nowhere/City:20250111T090000\r\n")}, "fuseau inconnu : Nowhere/City"},
      {{"/p", "e", "\xFF"}, "objet illisible : malformed(\"encodage autre qu\\'UTF-8\")"},
      {{"/p", "e", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2025\r\nEND:VEVENT\r\nEND:VCALENDAR"},
       "objet illisible : malformed(\"instant invalide : 2025\")"},
  };
  // A verdict holds either the object to cache or, as a string, the reason for refusing it. The
  // reason is compared word for word.
  for (const auto& [record, reason] : cases) {
    const auto verdict = CalendarFeed::accept(record);
    ASSERT_TRUE(std::holds_alternative<std::string>(verdict)) << reason;
    EXPECT_EQ(std::get<std::string>(verdict), reason);
  }
  // The text around the padding takes 62 octets: 17 + 14 + 2 before it and 2 + 12 + 15 after it.
  // The object is thus exactly as long as the limit, which is still accepted.
  const std::string exact = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nX:" +
                            std::string(ICalendar::maximumBytes - 62, 'a') + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_EQ(exact.size(), static_cast<size_t>(ICalendar::maximumBytes));
  EXPECT_TRUE(std::holds_alternative<CalendarCachedObject>(CalendarFeed::accept({"/p", "e", exact})));
  EXPECT_EQ(calendarPlainDescription(SyncError::credentialsRevoked()), "credentialsRevoked");
  EXPECT_EQ(calendarPlainDescription(SyncError::unexpectedStatus(500, "liste des calendriers")),
            "unexpectedStatus(500, detail: \"liste des calendriers\")");
  // The explicit length of 8 keeps the final NUL, at which a plain C string would stop. Quote,
  // backslash, tab and NUL each come out as an escape.
  EXPECT_EQ(calendarPlainDescription(ICalendarError::malformed(std::string("a\"b\\c\td\0", 8))),
            "malformed(\"a\\\"b\\\\c\\td\\0\")");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// An event whose text is about `bytes` long, padded with a folded description.
std::string sizedEvent(const std::string& uid, size_t bytes) {
  // Each folded line adds 75 octets: a space, 72 letters and CRLF. The loop stops once the padding
  // is within 80 octets of `bytes`, and the event around it adds some 90 more, so the result is
  // close to the size asked for but not exact.
  std::string padding = "DESCRIPTION:x\r\n";
  while (padding.size() + 80 < bytes) padding += " " + std::string(72, 'y') + "\r\n";
  return event(uid, padding);
}

TEST(CalendarRefreshBounds, ADeltaPastTheTextBoundKeepsItsTokenAndTheCopiesItCouldNotReplace) {
  Fixture f;
  // The cache holds 32 objects of ~1 MB: one more fits, the next would not, and with it the
  // rest of the answer is left out, a change of a cached object included.
  std::vector<CalendarCachedObject> objects;
  for (int i = 0; i < 32; ++i) {
    objects.push_back({"/cal/w/o" + std::to_string(i) + ".ics", "e0", sizedEvent("o" + std::to_string(i), 1'000'000)});
  }
  const auto cached = cacheWith(collection("/cal/w/", "t1", "Travail"), objects);
  // At about 1.04 MB each object stays under its own limit of 1'048'576 octets, so the bound on
  // the whole calendar is what acts. The cache takes about 32.0 MB; n1 brings it to about 33.04
  // MB, under 33'554'432, and n2 would bring it to about 34.08 MB.
  const std::string grown = sizedEvent("n", 1'040'000);
  f.client.answers = {answer(207, objectsBody({{"/cal/w/n1.ics", "e1", grown},
                                               {"/cal/w/n2.ics", "e1", grown},
                                               {"/cal/w/o3.ics", "e1", grown},
                                               {"/cal/w/n3.ics", "e1", grown}},
                                              "t2"))};
  const auto result = f.refresh({collection("/cal/w/", "t2", "Travail")}, cached);
  ASSERT_EQ(result.size(), 1u);
  const auto& record = result[0];
  // The answer offers t2, but taking it would lose the changes left out, since later reports would
  // start after them.
  EXPECT_EQ(record.collection.syncToken, "t1");
  ASSERT_EQ(record.objects.size(), 33u);
  // Growing o3 by some 40'000 octets would still have fitted, but it comes after n2, where the
  // intake stopped. The cached copy keeps its place as well as its text.
  EXPECT_EQ(record.objects[3], cached.collections[0].objects[3]);  // its change did not fit
  EXPECT_EQ(record.objects[32].path, "/cal/w/n1.ics");
  int64_t total = 0;
  for (const auto& object : record.objects) total += static_cast<int64_t>(object.icalendar.size());
  EXPECT_LE(total, CalendarFeed::maximumCollectionBytes);
  // The three left out are n2, o3 and n3.
  EXPECT_EQ(f.outcome.anomalies, std::vector<std::string>{"Travail : malformedResponse(\"calendrier au-delà de 33554432 "
                                                          "octets, 3 objets laissés de côté\")"});
}

TEST(CalendarRefreshBounds, AFailureMidwayLeavesThePreviousRecordWhole) {
  Fixture f;
  const auto cached = cacheWith(collection("/cal/w/", "t1"), {{"/cal/w/a.ics", "e0", event("a")},
                                                             {"/cal/w/b.ics", "e0", event("b")}},
                                {{"/cal/w/bad.ics", "objet sans contenu"}});
  // The delta removes a and changes b, whose body must then be fetched. That multiget fails with
  // 500, after the removal is already known.
  const std::string delta =
      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/w/a.ics</d:href><d:status>HTTP/1.1 404 Not Found"
      "</d:status></d:response><d:response><d:href>/cal/w/b.ics</d:href><d:propstat><d:prop><d:getetag>\"e1\""
      "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
  f.client.answers = {answer(207, delta), answer(500)};
  const auto result = f.refresh({collection("/cal/w/", "t2")}, cached);
  ASSERT_EQ(result.size(), 1u);
  // Nothing of the delta is applied, not even the removal of a: the objects, the unreadable entry
  // and the token t1 all come back as they were.
  EXPECT_EQ(result[0], cached.collections[0]);
  ASSERT_EQ(f.outcome.anomalies.size(), 1u);
}

TEST(CalendarRefreshBounds, ObjectsDeadlineAndLinesOfAKind) {
  {
    // Past the bound of objects, in a listing or a delta, nothing more is asked.
    std::vector<std::tuple<std::string, std::string, std::string>> many;
    // The <= makes one object more than the maximum, the smallest number that is refused.
    for (size_t i = 0; i <= CalendarFeed::maximumObjects; ++i) many.emplace_back("/cal/w/" + std::to_string(i), "e", "");
    // No token leads to a full listing; t2 against the cached t1 leads to a change report. Both
    // must stop at the same bound.
    for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("t2")}) {
      Fixture f;
      f.client.answers = {answer(207, objectsBody(many, "t3"))};
      try {
        f.refresh({collection("/cal/w/", token, "Travail")}, cacheWith(collection("/cal/w/", "t1"), {}));
        // ADD_FAILURE notes the failure and lets the loop reach its second case, where FAIL would
        // leave the test.
        ADD_FAILURE();
      } catch (const BridgeError& error) {
        EXPECT_EQ(error.reason(), "Le calendrier « Travail » compte trop d’objets pour être actualisé.");
      }
      EXPECT_EQ(f.client.sent.size(), 1u);
    }
  }
  {
    Fixture f;
    // The deadline is already one second past when the refresh starts, so it must be checked
    // before the first request. No answer is queued, because none should be asked for.
    f.feed.setDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    try {
      f.refresh({collection("/cal/w/", std::nullopt)}, CalendarCache{});
      ADD_FAILURE();
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "Le serveur n’a pas répondu dans le délai prévu.");
    }
    EXPECT_TRUE(f.client.sent.empty());
  }
  // Up to five lines are added as they are; beyond that, the first five and one line counting the
  // rest. So 6 gives "et 1 autres" and 40 gives "et 35 autres", six added lines in both cases,
  // while 0 adds nothing.
  for (size_t count : {0, 5, 6, 40}) {
    std::vector<std::string> lines, anomalies{"avant"};
    for (size_t i = 0; i < count; ++i) lines.push_back("ligne " + std::to_string(i));
    CalendarFeed::appendLinesOfAKind(anomalies, lines, "X : ");
    ASSERT_EQ(anomalies.size(), 1 + std::min<size_t>(count, 6)) << count;
    if (count > 5) {
      EXPECT_EQ(anomalies.back(), "X : … et " + std::to_string(count - 5) + " autres");
    }
    if (count > 0) {
      // Earlier entries stay in front, and the lines go in without the prefix, which the closing
      // count alone receives.
      EXPECT_EQ(anomalies[1], "ligne 0");
    }
  }
}

}  // namespace
}  // namespace quorvane
