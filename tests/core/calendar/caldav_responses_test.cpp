/*
 * Checks how the static parsers of CalDAVResponses turn WebDAV multistatus XML into hrefs,
 * collections, object records and sync changes. The bodies are strings written by hand, many of
 * them wrapped by one helper that varies the namespace prefix, and they go straight into the
 * parser with no client in between. The expected values pin what is kept, what is normalised on
 * the way (hrefs, etags, component names) and what is dropped. The last test covers bodies that
 * are refused with an exception.
 */
#include "core/calendar/caldav_responses.h"

#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/remote/xml_parse_error.h"

namespace quorvane {
namespace {

// Puts the responses in a root element bound to DAV:. Prefix "d" gives <d:multistatus
// xmlns:d="DAV:">, while an empty prefix makes DAV: the default namespace. The extra text lands
// after the responses but still inside the root, which is where a sync-token belongs.
std::string multistatus(const std::string& prefix, const std::string& responses, const std::string& extra = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  std::string body = "<?xml version=\"1.0\"?><" + p + "multistatus" +
                     (prefix.empty() ? " xmlns=\"DAV:\"" : " xmlns:" + prefix + "=\"DAV:\"") + ">" + responses + extra +
                     "</" + p + "multistatus>";
  return body;
}

TEST(CalDAVResponses, DiscoveryHrefsWithAnyPrefix) {
  // Three spellings of the same namespace, the last with no prefix at all, must give the same
  // result.
  for (const std::string prefix : {"D", "d", ""}) {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    auto tag = [&](const std::string& name, const std::string& inner) { return "<" + p + name + ">" + inner + "</" + p + name + ">"; };
    // The first principal href is blank and the second is padded with spaces under a 404 status.
    // Getting "/p/anne/" back shows that a blank href is passed over, that the value is trimmed,
    // and that this lookup does not filter on the propstat status, unlike collections() below.
    const std::string body = multistatus(
        prefix, tag("response", tag("href", "/") +
                                    tag("propstat", tag("prop", tag("current-user-principal", tag("href", " "))) +
                                                        tag("status", "HTTP/1.1 200 OK")) +
                                    tag("propstat", tag("prop", tag("current-user-principal", tag("href", " /p/anne/ "))) +
                                                        tag("status", "HTTP/1.1 404 Not Found"))));
    EXPECT_EQ(CalDAVResponses::currentUserPrincipal(body), "/p/anne/") << prefix;
    // The body has no calendar-home-set, and that absence is an exception, not an empty string.
    EXPECT_THROW(CalDAVResponses::calendarHome(body), CalDAVResponses::DiscoveryError) << prefix;
  }
  // Written as try and catch because the case and text of the error are checked too. FAIL() covers
  // a call that returns normally.
  try {
    CalDAVResponses::currentUserPrincipal("<multistatus/>");
    FAIL();
  } catch (const CalDAVResponses::DiscoveryError& error) {
    EXPECT_EQ(error.errorCase(), CalDAVResponses::DiscoveryError::Case::noPrincipal);
    EXPECT_STREQ(error.what(), "noPrincipal");
  }
  // There is no XML declaration, namespace or status here, and the root is called x. The home is
  // still found, and the empty element ahead of the real response does not end the search.
  EXPECT_EQ(CalDAVResponses::calendarHome("<x><Response/><response><propstat><prop><calendar-home-set><href>/cal/anne/"
                                          "</href></calendar-home-set></prop></propstat></response></x>"),
            "/cal/anne/");
}

TEST(CalDAVResponses, CollectionsPropertiesAndPrivileges) {
  // The prefixes c, x and cs are bound to varying URIs, and in the read-only response c is not
  // bound at all. The properties can therefore only be matched by local name; strict namespace
  // resolution would break this test.
  const std::string body = multistatus("d",
      // The home itself: not a calendar.
      "<d:response><d:href>/cal/anne/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      // A full calendar, writable by "all", with its href absolute.
      "<d:response><d:href>https://h/cal/anne/work%20s/</d:href><d:propstat><d:prop>"
      "<d:resourcetype><d:collection/><c:calendar xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/></d:resourcetype>"
      "<d:displayname>Travail &amp; co</d:displayname><x:calendar-color xmlns:x=\"i\">#FF0000FF</x:calendar-color>"
      "<d:sync-token>tok-1</d:sync-token><cs:getctag xmlns:cs=\"cs\">42</cs:getctag>"
      "<c:supported-calendar-component-set xmlns:c=\"c\"><c:comp name=\"vevent\"/><c:comp/><c:comp name=\"VTODO\"/>"
      "</c:supported-calendar-component-set>"
      "<d:current-user-privilege-set><d:privilege><d:read/></d:privilege><d:privilege><d:all/></d:privilege>"
      "</d:current-user-privilege-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      // Read only, empty display name, no component set.
      "<d:response><d:href>/cal/anne/shared/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>"
      "<d:displayname/><d:current-user-privilege-set><d:privilege><d:read/></d:privilege></d:current-user-privilege-set>"
      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      // Calendar only in a 404 propstat: dropped.
      "<d:response><d:href>/cal/anne/gone/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>"
      "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>");
  const auto collections = CalDAVResponses::collections(body);
  // Four responses go in and two come out. The size is asserted because the next lines index the
  // vector.
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0], (CalDAVCollection{"/cal/anne/work s", "Travail & co", "#FF0000FF", {"VEVENT", "VTODO"}, true, "tok-1", "42"}));
  // The relative href keeps its final slash. An empty displayname reads as absent, not as "", and
  // a missing component set gives an empty list.
  EXPECT_EQ(collections[1], (CalDAVCollection{"/cal/anne/shared/", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt}));
}

TEST(CalDAVResponses, ObjectsAndChanges) {
  // Six responses, of which two are objects. The others drop out: an href ending in a slash (even
  // with an etag and data), a 404 propstat, a resourcetype of collection, and a name whose %2F
  // would decode to an extra path separator.
  const std::string body = multistatus("D",
      "<D:response><D:href>/cal/w/</D:href><D:propstat><D:prop><D:getetag>\"c\"</D:getetag><C:calendar-data>x"
      "</C:calendar-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "<D:response><D:href>/cal/w/a.ics</D:href><D:propstat><D:prop><D:getetag>W/\"e1\"</D:getetag>"
      "<C:calendar-data>BEGIN:VCALENDAR&amp;</C:calendar-data></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
      "</D:propstat></D:response>"
      "<D:response><D:href>/cal/w/b.ics</D:href><D:propstat><D:prop><D:getetag>\"e2\"</D:getetag></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "<D:response><D:href>/cal/w/missing.ics</D:href><D:propstat><D:prop><D:getetag/></D:prop>"
      "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
      "<D:response><D:href>/cal/w/sub</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
      "<D:getetag>x</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "<D:response><D:href>/cal/w/off%2Fserver.ics</D:href><D:propstat><D:prop><D:getetag>x</D:getetag></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
  // Etags are stored without the weak mark and the quotes, so W/"e1" becomes e1. A response
  // without calendar-data gives nullopt, which a caller can tell from an empty body.
  EXPECT_EQ(CalDAVResponses::objects(body),
            (std::vector<CalDAVObjectRecord>{{"/cal/w/a.ics", "e1", "BEGIN:VCALENDAR&"}, {"/cal/w/b.ics", "e2", std::nullopt}}));

  // A removal has its 404 status directly under the response, with no propstat; a change has a
  // propstat with an etag. The sync token is a child of the root, hence the extra argument.
  const std::string sync = multistatus("d",
      "<d:response><d:href>/cal/w/gone/</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
      "<d:response><d:href>https://h/cal/w/changed/</d:href><d:propstat><d:prop><d:getetag>\"n\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "<d:response><d:href>/cal/w/x.ics</d:href><d:propstat><d:prop><d:getetag>\"x2\"</d:getetag></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>",
      "<d:sync-token>http://h/sync/2</d:sync-token>");
  const auto changes = CalDAVResponses::changes(sync);
  EXPECT_EQ(changes.removed, std::vector<std::string>{"/cal/w/gone/"});
  // As with collections, only the absolute href is stripped of its host and final slash;
  // "/cal/w/gone/" above keeps its own.
  EXPECT_EQ(changes.changed, (std::vector<CalDAVObjectRecord>{{"/cal/w/changed", "n", std::nullopt}, {"/cal/w/x.ics", "x2", std::nullopt}}));
  EXPECT_EQ(changes.syncToken, "http://h/sync/2");
  // An empty token element reads as no token.
  EXPECT_EQ(CalDAVResponses::changes(multistatus("d", "", "<d:sync-token/>")).syncToken, std::nullopt);
}

TEST(CalDAVResponses, RefusedBodies) {
  // The byte 0xFF can never occur in UTF-8, so the parse fails although the tags balance. The next
  // body fails because its root is never closed.
  EXPECT_THROW(CalDAVResponses::objects("<multistatus>\xFF</multistatus>"), XMLParseError);
  EXPECT_THROW(CalDAVResponses::objects("<multistatus>"), XMLParseError);
  // The spaces alone fill the limit, so the two tags take the body 27 bytes past it. The XML is
  // well formed, which leaves size as the only reason to refuse it.
  const std::string huge = "<multistatus>" + std::string(CalDAVResponses::maximumBodyBytes, ' ') + "</multistatus>";
  try {
    CalDAVResponses::changes(huge);
    FAIL();
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::malformedResponse("réponse multistatus trop volumineuse"));
  }
  // About 800 kB, well under the 3 MB or so accepted below, so size is not what refuses this body.
  // What stands out is its 200,001 elements, root included.
  std::string tiny = "<multistatus>";
  for (int i = 0; i < 200'000; ++i) tiny += "<a/>";
  tiny += "</multistatus>";
  EXPECT_THROW(CalDAVResponses::objects(tiny), SyncError);
  // An ordinary answer of many small responses passes.
  std::string etags = "<d:multistatus xmlns:d=\"DAV:\">";
  // Each response has six elements, which makes 120,001 with the root. A lower limit on elements
  // would have to stay above that for this listing to pass.
  for (int i = 0; i < 20'000; ++i) {
    etags += "<d:response><d:href>/c/" + std::to_string(i) +
             ".ics</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK"
             "</d:status></d:propstat></d:response>";
  }
  etags += "</d:multistatus>";
  EXPECT_EQ(CalDAVResponses::changes(etags).changed.size(), 20'000u);
}

}  // namespace
}  // namespace quorvane
