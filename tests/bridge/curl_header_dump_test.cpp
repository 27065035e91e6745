/*
 * Checks how parseCurlHeaderDump turns the text of a curl header dump into a status and a map of
 * headers. A single table pairs dumps with the result expected of them, and one loop parses each
 * row and compares. A row without a status expects no result at all, so a dump is either read or
 * rejected as a whole.
 */
#include <gtest/gtest.h>

#include "bridge/curl_http_client.h"

namespace quorvane {
namespace {

struct DumpCase {
  const char* name;
  std::string dump;
  std::optional<int> status;  // nothing: unreadable
  HTTPHeaders headers;
};

TEST(CurlHeaderDump, KeepsOnlyTheLastResponse) {
  // Whatever starts with HTTP/ begins a new response, even without a blank line before it. In
  // "last status line without a code" the 200 is therefore already dropped when the bare HTTP/1.1
  // proves unreadable, and the parser must not fall back to it.
  const DumpCase cases[] = {
      {"interim 100 then 201", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nETag:   \"abc\"  \r\n\r\n", 201,
       {{"etag", "\"abc\""}}},
      {"HTTP/2 status line", "HTTP/2 200\r\ncontent-type: text/xml\r\n\r\n", 200, {{"content-type", "text/xml"}}},
      {"spaces and tabs around values", "HTTP/1.1 200 OK\r\nX-A: \t value with  inner spaces \t \r\nX-B:\t\r\nX-C:x\r\n",
       200, {{"x-a", "value with  inner spaces"}, {"x-b", ""}, {"x-c", "x"}}},
      {"no-break space is trimmed too", "HTTP/1.1 200 OK\r\nX-A:\xA0v\xA0\r\n", 200, {{"x-a", "v"}}},
      {"duplicate names keep the second", "HTTP/1.1 207 Multi-Status\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n", 207,
       {{"set-cookie", "b=2"}}},
      {"earlier response's headers are discarded",
       "HTTP/1.1 100 Continue\r\nX-Old: 1\r\nETag: old\r\n\r\nHTTP/1.1 204 No Content\r\nETag: new\r\n", 204,
       {{"etag", "new"}}},
      {"names lower-cased but not trimmed", "HTTP/1.1 200 OK\r\n Name : v\r\nDAV: 1, 2\r\n", 200,
       {{" name ", "v"}, {"dav", "1, 2"}}},
      {"value keeps colons after the first", "HTTP/1.1 200 OK\r\nLocation: https://h:8443/x\r\n", 200,
       {{"location", "https://h:8443/x"}}},
      {"folded continuation lines are ignored", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\n", 200, {{"x-a", "one"}}},
      {"bare line feeds and several spaces in the status line", "HTTP/1.1   404   Not Found\nX: 1\n", 404, {{"x", "1"}}},
      {"ISO 8859-1 bytes become UTF-8, names lower-cased",
       "HTTP/1.1 200 OK\r\nX-\xC9t\xE9: caf\xE9\r\n", 200, {{"x-\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"}}},
      {"byte 0x85 breaks a line", "HTTP/1.1 200 OK\x85X-A: 1\x85", 200, {{"x-a", "1"}}},
      {"lower-case http is a header-less line", "http/1.1 500 Oops\r\nHTTP/1.1 200 OK\r\n", 200, {}},
      {"last status line without a code", "HTTP/1.1 200 OK\r\nETag: x\r\nHTTP/1.1\r\n", std::nullopt, {}},
      {"last status line with a word for a code", "HTTP/1.1 200 OK\r\nHTTP/1.1 OK 200\r\n", std::nullopt, {}},
      {"a code with trailing letters", "HTTP/1.1 20x OK\r\n", std::nullopt, {}},
      {"no status line at all", "ETag: x\r\n", std::nullopt, {}},
      {"empty dump", "", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseCurlHeaderDump(c.dump);
    // Rows that expect a rejection end here, since there is no parsed result whose headers could
    // be compared.
    if (!c.status) {
      EXPECT_FALSE(parsed);
      continue;
    }
    // An ASSERT because the next lines dereference the result. It leaves the whole test, so later
    // rows are not tried after such a failure.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->status, *c.status);
    EXPECT_EQ(parsed->headers, c.headers);
  }
}

}  // namespace
}  // namespace quorvane
