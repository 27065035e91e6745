#include <gtest/gtest.h>

#include <stdexcept>

#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace quorvane {
namespace {

using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;

Url url(const char* text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

TEST(HTTPRequestMethod, RawValuesRoundTripAndOnlyExactNamesParse) {
  const std::pair<Method, const char*> methods[] = {
      {Method::get, "GET"},           {Method::put, "PUT"},         {Method::post, "POST"},
      {Method::delete_, "DELETE"},    {Method::propfind, "PROPFIND"}, {Method::report, "REPORT"},
      {Method::mkcol, "MKCOL"},       {Method::move, "MOVE"},       {Method::patch, "PATCH"},
  };
  for (const auto& [method, name] : methods) {
    EXPECT_EQ(rawValue(method), name);
    EXPECT_EQ(methodFromRawValue(name), method);
  }
  for (const char* text : {"get", "Propfind", "HEAD", "OPTIONS", "COPY", "", "GET ", " GET"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(methodFromRawValue(text));
  }
}

TEST(HTTPRequest, EqualityLooksAtEveryFieldAndTheBodyCase) {
  const HTTPRequest base(Method::put, url("https://h/a"), {{"Depth", "1"}}, Body::data("x"));
  EXPECT_EQ(base, HTTPRequest(Method::put, url("https://h/a"), {{"Depth", "1"}}, Body::data("x")));
  EXPECT_NE(base, HTTPRequest(Method::post, url("https://h/a"), {{"Depth", "1"}}, Body::data("x")));
  EXPECT_NE(base, HTTPRequest(Method::put, url("https://h/b"), {{"Depth", "1"}}, Body::data("x")));
  EXPECT_NE(base, HTTPRequest(Method::put, url("https://h/a"), {{"depth", "1"}}, Body::data("x")));
  EXPECT_NE(base, HTTPRequest(Method::put, url("https://h/a"), {{"Depth", "1"}}, Body::data("y")));

  EXPECT_NE(Body::data(""), Body::none());
  EXPECT_NE(Body::data(""), Body::file(""));
  EXPECT_EQ(Body::none(), Body::none());
  EXPECT_EQ(Body::file("/tmp/a"), Body::file("/tmp/a"));
  EXPECT_NE(Body::file("/tmp/a"), Body::file("/tmp/b"));
  EXPECT_EQ(Body::data(std::string("a\0b", 3)), Body::data(std::string("a\0b", 3)));
  EXPECT_NE(Body::data(std::string("a\0b", 3)), Body::data(std::string("a\0c", 3)));
}

TEST(HTTPRequest, AddingHeadersReplacesExactNamesAndLeavesTheOriginal) {
  const HTTPRequest original(Method::propfind, url("https://h/dav/"), {{"Depth", "0"}, {"Accept", "*/*"}},
                             Body::file("/tmp/body.xml"));
  const HTTPRequest replaced = original.adding({{"Depth", "1"}});
  EXPECT_EQ(replaced.headers, (HTTPHeaders{{"Depth", "1"}, {"Accept", "*/*"}}));
  const HTTPRequest added = original.adding({{"depth", "infinity"}, {"Authorization", "Basic eA=="}});
  EXPECT_EQ(added.headers,
            (HTTPHeaders{{"Depth", "0"}, {"depth", "infinity"}, {"Accept", "*/*"}, {"Authorization", "Basic eA=="}}));
  EXPECT_EQ(added.method, original.method);
  EXPECT_EQ(added.url, original.url);
  EXPECT_EQ(added.body, original.body);
  EXPECT_EQ(original.headers, (HTTPHeaders{{"Depth", "0"}, {"Accept", "*/*"}}));
  EXPECT_EQ(original.adding({}), original);
}

TEST(HTTPResponse, IsSuccessExactlyFrom200To299) {
  for (int status : {200, 204, 207, 299}) EXPECT_TRUE(HTTPResponse(status, {}, "").isSuccess()) << status;
  for (int status : {0, 100, 199, 300, 304, 404, 500, -200}) EXPECT_FALSE(HTTPResponse(status, {}, "").isSuccess()) << status;
}

TEST(HTTPResponse, HeaderLookupPrefersTheExactNameThenIgnoresCase) {
  struct Case {
    HTTPHeaders headers;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"etag", "\"lower\""}}, "ETag", "\"lower\""},
      {{{"etag", "\"lower\""}, {"ETag", "\"exact\""}}, "ETag", "\"exact\""},
      {{{"ETAG", "\"upper\""}}, "etag", "\"upper\""},
      {{{"content-type", "text/xml"}}, "Content-Type", "text/xml"},
      {{{"etag", "x"}}, "E-Tag", std::nullopt},
      {{}, "ETag", std::nullopt},
      {{{"", "empty name"}}, "", "empty name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HTTPResponse(207, c.headers, "").header(c.name), c.expected);
  }
}

TEST(HTTPResponse, TextReplacesIllFormedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},                          // truncated at the end
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},              // one maximal subpart, one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(HTTPResponse(200, {}, body).text(), expected);
  }
}

TEST(HTTPResponse, EqualityLooksAtStatusHeadersAndBody) {
  const HTTPResponse base(200, {{"etag", "1"}}, "x");
  EXPECT_EQ(base, HTTPResponse(200, {{"etag", "1"}}, "x"));
  EXPECT_NE(base, HTTPResponse(201, {{"etag", "1"}}, "x"));
  EXPECT_NE(base, HTTPResponse(200, {{"ETag", "1"}}, "x"));
  EXPECT_NE(base, HTTPResponse(200, {{"etag", "1"}}, "y"));
}

}  // namespace
}  // namespace quorvane
