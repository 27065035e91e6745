#include "core/calendar/caldav_endpoints.h"

#include <gtest/gtest.h>

#include "core/calendar/caldav_records.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

TEST(CalDAVEndpoints, CreationTable) {
  struct Case {
    const char* server;
    const char* origin;
    const char* discovery;
  };
  const Case cases[] = {
      {"HTTPS://dav.example.org", "https://dav.example.org", "https://dav.example.org/.well-known/caldav"},
      {"https://dav.example.org/", "https://dav.example.org", "https://dav.example.org/.well-known/caldav"},
      {"https://dav.example.org:8443/dav/?x=1#frag", "https://dav.example.org:8443", "https://dav.example.org:8443/dav/?x=1"},
      {"https://anne:secret@dav.example.org/dav/", "https://dav.example.org", "https://dav.example.org/dav/"},
  };
  for (const auto& c : cases) {
    const CalDAVEndpoints endpoints(c.server, " anne ");
    EXPECT_EQ(endpoints.origin().string(), c.origin) << c.server;
    EXPECT_EQ(endpoints.discoveryURL().string(), c.discovery) << c.server;
    EXPECT_EQ(endpoints.loginName(), " anne ");
  }
  EXPECT_EQ(CalDAVEndpoints("https://h", "a").wellKnownURL().string(), "https://h/.well-known/caldav");

  const std::pair<const char*, SyncError> failures[] = {
      {"http://dav.example.org", SyncError::insecureServerURL("http://dav.example.org")},
      {"dav.example.org/path", SyncError::invalidServerURL("dav.example.org/path")},
      {"https:///nohost", SyncError::invalidServerURL("https:///nohost")},
      {"", SyncError::invalidServerURL("")},
  };
  for (const auto& [server, error] : failures) {
    try {
      CalDAVEndpoints(server, "a");
      ADD_FAILURE() << server;
    } catch (const SyncError& thrown) {
      EXPECT_EQ(thrown, error) << server << " → " << thrown.what();
    }
  }
}

TEST(CalDAVEndpoints, HrefsStayOnTheConfiguredServer) {
  const CalDAVEndpoints plain("https://Dav.Example.org", "a"), withPort("https://dav.example.org:8443", "a");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" \t/cal/home/\n", "https://Dav.Example.org/cal/home/"},
      {"https://DAV.example.org/cal/x/", "https://DAV.example.org/cal/x/"},
      {"https://dav.example.org:443/cal/", std::nullopt},  // an explicit port on one side only
      {"http://dav.example.org/cal/", std::nullopt},
      {"https://other.example.org/cal/", std::nullopt},
      {"work/", std::nullopt},
      {"//other.example.org/cal/", std::nullopt},
      {"", std::nullopt},
      {"https://u:p@dav.example.org/cal/", std::nullopt},  // user information
      {"/cal/../secret/", std::nullopt},
      {"/cal/%2E%2E/secret/", std::nullopt},
      {"/cal/a%2Fb/", std::nullopt},  // an encoded "/" could not be addressed again as one segment
      {"/cal/a%23b/", "https://Dav.Example.org/cal/a%23b/"},
  };
  for (const auto& [href, url] : cases) {
    const auto resolved = plain.url(href);
    EXPECT_EQ(resolved ? std::optional<std::string>(resolved->string()) : std::nullopt, url) << href;
  }
  EXPECT_EQ(withPort.url("https://dav.example.org/cal/"), std::nullopt);
  EXPECT_EQ(withPort.url("https://dav.example.org:8443/cal/")->string(), "https://dav.example.org:8443/cal/");
}

TEST(CalDAVEndpoints, PathsAreStoredDecodedAndAddressedEncoded) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://h/cal/my%20work/", "/cal/my work"},
      {"/cal/my%20work/", "/cal/my work/"},
      {"https://h/", "/"},
      {"/cal/a%23b/", "/cal/a#b/"},
      {"/cal/%C3%A9t%C3%A9.ics", "/cal/été.ics"},
      {"/cal/100%/", "/cal/100%/"},  // an invalid escape stays as written
      {"event.ics", std::nullopt},
      {"  ", std::nullopt},
      {"https://u@h/cal/", std::nullopt},
      {"/cal/./x", std::nullopt},
      {"/cal/a%2Fb.ics", std::nullopt},
      {"https://h/cal/%2e%2e/", std::nullopt},
  };
  for (const auto& [href, path] : cases) EXPECT_EQ(CalDAVEndpoints::path(href), path) << href;

  const CalDAVEndpoints endpoints("https://h", "a");
  EXPECT_EQ(endpoints.urlForPath("/cal/a#b/")->string(), "https://h/cal/a%23b/");
  EXPECT_EQ(endpoints.urlForPath("/cal/my work/été?.ics")->string(), "https://h/cal/my%20work/%C3%A9t%C3%A9%3F.ics");
  EXPECT_EQ(endpoints.urlForPath("/cal/100%/")->string(), "https://h/cal/100%25/");
  EXPECT_EQ(endpoints.urlForPath("cal/x"), std::nullopt);
  EXPECT_EQ(endpoints.urlForPath("/cal/../x"), std::nullopt);
  // What is stored comes back as the same resource.
  for (const char* href : {"/cal/a%23b/", "/cal/my%20work/x.ics", "/cal/%C3%A9t%C3%A9.ics"}) {
    EXPECT_EQ(endpoints.urlForPath(*CalDAVEndpoints::path(href))->string(), std::string("https://h") + href);
  }
}

TEST(CalDAVCredentials, BasicAuthorization) {
  const CalDAVEndpoints endpoints("https://h", "anne:x");
  EXPECT_EQ((CalDAVCredentials{endpoints, "pass"}).authorizationHeader(), "Basic YW5uZTp4OnBhc3M=");
  EXPECT_EQ((CalDAVCredentials{CalDAVEndpoints("https://h", "anne"), ""}).authorizationHeader(), "Basic YW5uZTo=");
}

TEST(CalDAVCollection, AcceptsAndJSON) {
  CalDAVCollection collection{"/cal/work/", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt};
  EXPECT_TRUE(collection.accepts("vtodo"));
  collection.components = {"VEVENT"};
  EXPECT_TRUE(collection.accepts("vevent"));
  EXPECT_FALSE(collection.holdsTasks());
  EXPECT_EQ(json::write(collection.encode(), json::Style::compactSorted),
            R"({"components":["VEVENT"],"isWritable":false,"path":"/cal/work/"})");
  const auto bare = json::parse(R"({"path":"/p","components":["VTODO","VTODO"],"isWritable":true,"color":null,"x":1})");
  const auto decoded = CalDAVCollection::decode(json::Reader(bare));
  EXPECT_EQ(decoded, (CalDAVCollection{"/p", std::nullopt, std::nullopt, {"VTODO"}, true, std::nullopt, std::nullopt}));
  CalDAVCollection full{"/p", "Travail", "#FF0000", {"VEVENT", "VTODO"}, true, "tok", "ctag"};
  const auto again = json::parse(json::write(full.encode(), json::Style::compactSorted));
  EXPECT_EQ(CalDAVCollection::decode(json::Reader(again)), full);
  const auto missing = json::parse(R"({"path":"/p","components":[]})");
  EXPECT_THROW(CalDAVCollection::decode(json::Reader(missing)), json::DecodingError);
}

}  // namespace
}  // namespace quorvane
