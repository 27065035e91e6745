#include "core/calendar/caldav_requests.h"

#include <gtest/gtest.h>

#include "core/calendar/civil_time.h"
#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

const CalDAVRequests requests(CalDAVCredentials{CalDAVEndpoints("https://dav.example.org", "anne"), "pw"}, "Quorvane/1");

Date at(int64_t y, int m, int d) { return Date::fromSeconds(static_cast<double>(civil::daysFromCivil(y, m, d) * 86'400)); }

TEST(CalDAVRequests, GoldenBodiesAndHeaders) {
  const auto principal = requests.currentUserPrincipal();
  EXPECT_EQ(principal.url.string(), "https://dav.example.org/.well-known/caldav");
  EXPECT_EQ(principal.body.bytes().size(), 127u);
  EXPECT_EQ(principal.headers.at("Depth"), "0");
  EXPECT_EQ(principal.headers.at("Authorization"), "Basic YW5uZTpwdw==");
  EXPECT_EQ(principal.headers.at("User-Agent"), "Quorvane/1");
  EXPECT_EQ(principal.headers.at("Accept"), "application/xml, text/xml");
  EXPECT_EQ(principal.headers.at("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(rawValue(principal.method), "PROPFIND");

  EXPECT_EQ(requests.calendarHome("/principals/anne/")->body.bytes().size(), 162u);
  const auto collections = requests.collections("/cal/anne/");
  EXPECT_EQ(collections->body.bytes().size(), 403u);
  EXPECT_EQ(collections->headers.at("Depth"), "1");
  EXPECT_EQ(requests.objectsByPropfind("/cal/anne/work/")->body.bytes().size(), 148u);
  EXPECT_EQ(requests.calendarHome("https://evil.example.org/p/"), std::nullopt);

  const auto query = requests.objects("/cal/anne/work/", "vevent", at(2025, 1, 1), at(2025, 2, 1), true);
  EXPECT_EQ(query->body.bytes(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
            "  <d:prop>\n    <d:getetag/>\n    <c:calendar-data/>\n  </d:prop>\n  <c:filter>\n"
            "    <c:comp-filter name=\"VCALENDAR\">\n      <c:comp-filter name=\"VEVENT\">\n"
            "          <c:time-range start=\"20250101T000000Z\" end=\"20250201T000000Z\"/>\n"
            "      </c:comp-filter>\n    </c:comp-filter>\n  </c:filter>\n</c:calendar-query>");
  EXPECT_EQ(rawValue(query->method), "REPORT");
  const auto tasks = requests.objects("/cal/anne/work/", "VTODO", at(2025, 1, 1), at(2025, 2, 1), false)->body.bytes();
  EXPECT_EQ(tasks.find("time-range"), std::string::npos);
  EXPECT_EQ(tasks.find("calendar-data"), std::string::npos);
  EXPECT_EQ(requests.objects("/c/", "VEVENT", at(2025, 1, 1), std::nullopt, true)->body.bytes().find("time-range"),
            std::string::npos);
  EXPECT_NE(requests.objects("/c/", "A&\"B", std::nullopt, std::nullopt, true)->body.bytes().find("name=\"A&amp;&quot;B\""),
            std::string::npos);

  const auto multiget = requests.multiget("/cal/a#b/", {"/cal/a#b/x&y.ics", "/cal/a#b/été.ics"});
  EXPECT_EQ(multiget->url.string(), "https://dav.example.org/cal/a%23b/");
  EXPECT_EQ(multiget->body.bytes(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
            "  <d:prop>\n    <d:getetag/>\n    <c:calendar-data/>\n  </d:prop>\n"
            "    <d:href>/cal/a%23b/x&amp;y.ics</d:href>\n    <d:href>/cal/a%23b/%C3%A9t%C3%A9.ics</d:href>\n"
            "</c:calendar-multiget>");
  EXPECT_EQ(requests.multiget("/cal/", {}), std::nullopt);

  EXPECT_EQ(requests.syncCollection("/c/", std::nullopt)->body.bytes(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:sync-collection xmlns:d=\"DAV:\">\n  <d:sync-token/>\n"
            "  <d:sync-level>1</d:sync-level>\n  <d:prop><d:getetag/></d:prop>\n</d:sync-collection>");
  EXPECT_NE(requests.syncCollection("/c/", "a<b")->body.bytes().find("<d:sync-token>a&lt;b</d:sync-token>"), std::string::npos);
  EXPECT_NE(requests.syncCollection("/c/", "")->body.bytes().find("<d:sync-token></d:sync-token>"), std::string::npos);
  EXPECT_EQ(requests.syncCollection("/c/", "")->headers.at("Depth"), "0");
}

TEST(CalDAVRequests, WritesAndTheirConditions) {
  const auto update = requests.put("/c/x.ics", "BEGIN:VCALENDAR", "abc", false);
  EXPECT_EQ(update->headers.at("If-Match"), "\"abc\"");
  EXPECT_FALSE(update->headers.contains("If-None-Match"));
  EXPECT_EQ(update->headers.at("Content-Type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(update->body.bytes(), "BEGIN:VCALENDAR");
  const auto create = requests.put("/c/x.ics", "x", std::nullopt, true);
  EXPECT_EQ(create->headers.at("If-None-Match"), "*");
  EXPECT_FALSE(create->headers.contains("If-Match"));
  EXPECT_FALSE(requests.delete_("/c/x.ics", std::nullopt)->headers.contains("If-Match"));
  EXPECT_EQ(requests.delete_("/c/x.ics", "e1")->headers.at("If-Match"), "\"e1\"");
  EXPECT_EQ(requests.get("/c/x.ics")->body.kind(), HTTPRequest::Body::Kind::none);
  EXPECT_EQ(requests.get("/c/x.ics")->headers.size(), 3u);
  EXPECT_EQ(requests.get("/c/x.ics")->headers.at("Accept"), "text/calendar");
  // A header value that would end its line never reaches the transport.
  for (const char* etag : {"a\r\nX-Evil: 1", "a\nb", "a\rb"}) {
    EXPECT_EQ(requests.put("/c/x.ics", "x", etag, false), std::nullopt) << etag;
    EXPECT_EQ(requests.delete_("/c/x.ics", etag), std::nullopt) << etag;
  }
  EXPECT_EQ(requests.put("/c/x.ics", "x", std::string("a\0b", 3), false), std::nullopt);
  for (const char* path : {"https://other.example.org/c/x.ics", "c/x.ics", "/c/../x.ics"}) {
    EXPECT_EQ(requests.get(path), std::nullopt) << path;
    EXPECT_EQ(requests.put(path, "x", std::nullopt, true), std::nullopt) << path;
    EXPECT_EQ(requests.delete_(path, std::nullopt), std::nullopt) << path;
  }
}

TEST(CalDAVRequests, ObjectPaths) {
  EXPECT_EQ(CalDAVRequests::objectPath("/cal/work/", "a b/c@d:e"), "/cal/work/a-b-c-d-e.ics");
  EXPECT_EQ(CalDAVRequests::objectPath("/cal/work", "a b/c@d:e"), "/cal/work/a-b-c-d-e.ics");
  EXPECT_EQ(CalDAVRequests::objectPath("/c/", "Réunion_été-2025.~x"), "/c/Réunion_été-2025.~x.ics");
  EXPECT_EQ(CalDAVRequests::objectPath("/c/", "e\xCC\x81\xF0\x9F\x98\x80\xC5\xAD"), "/c/e\xCC\x81-\xC5\xAD.ics");
  const std::string long250 = [] {
    std::string text;
    for (int i = 0; i < 250; ++i) text += i % 2 ? "e\xCC\x81" : "a";
    return text;
  }();
  const std::string path = CalDAVRequests::objectPath("/c/", long250);
  EXPECT_EQ(graphemeClusters(path).size(), 3 + 200 + 4u);
  const std::string random = CalDAVRequests::objectPath("/c/", "");
  ASSERT_EQ(random.size(), 3 + 36 + 4u);
  EXPECT_NE(random, CalDAVRequests::objectPath("/c/", ""));
  for (char c : random.substr(3, 36)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
  for (int status : {400, 403, 405, 415, 501}) EXPECT_TRUE(CalDAVRequests::indicatesUnsupportedReport(status));
  for (int status : {404, 401, 207, 500}) EXPECT_FALSE(CalDAVRequests::indicatesUnsupportedReport(status));
}

}  // namespace
}  // namespace quorvane
