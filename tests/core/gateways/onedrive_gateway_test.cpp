/*
 * Drives OneDriveGateway with WebDAV requests and checks both the WebDAV-style answers it gives
 * and the Graph requests it sends to obtain them. A scripted HTTP client plays Graph: replies are
 * queued before the call and consumed in order, the handler takes over when the queue is empty,
 * and each request is recorded for later assertions. Token and sleeper doubles record refresh
 * flags and waits, so authentication and throttling are checked without real time passing. Because
 * replies are positional, a change in the number or order of Graph requests shifts every later
 * answer and shows up as a wrong status or request count.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/cancellation.h"
#include "core/gateways/onedrive_gateway.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/webdav_requests.h"
#include "onedrive_scripted_client.h"

namespace quorvane {
namespace {

using onedrive_testing::OneDriveCountingTokens;
using onedrive_testing::OneDriveRecordingSleeper;
using onedrive_testing::OneDriveScriptedClient;
using onedrive_testing::reply;
using onedrive_testing::url;
using Method = HTTPRequest::Method;

// The address prefix of the fake account. What follows it is the percent-encoded vault path, so
// kFiles + "/memos" stands for "/memos".
const std::string kFiles = "https://onedrive.gateway.invalid/remote.php/dav/files/onedrive";
// The path part of kFiles. The multistatus parser needs it to turn an href such as
// "/remote.php/dav/files/onedrive/memos/" back into "/memos".
const std::string kDAVRoot = "/remote.php/dav/files/onedrive";
// The Graph address of the vault root. Deeper items are written as this, then ":/path:", then an
// optional suffix, which is why the expected addresses below contain two colons.
const std::string kApp = "https://graph.example/v1.0/me/drive/special/approot";
const std::string kListing = "?$select=id,name,eTag,size,lastModifiedDateTime,folder,file";

// Runs the call and hands back the SyncError it threw, so that a test can compare the whole error
// and not just its type. Any other exception type escapes and fails the test by itself. A call
// that throws nothing records a failure, and the cancelled error is returned merely because the
// function must return something.
template <class Call>
SyncError syncFailure(Call call) {
  try {
    call();
  } catch (const SyncError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return SyncError::cancelled();
}

// One gateway with its own doubles. The doubles are declared before the gateway because members
// are initialised in declaration order and the gateway's constructor receives them; moving the
// gateway up would hand it objects not yet constructed. The retry limit defaults to 3, which
// permits four attempts at a throttled request.
struct Gateway {
  explicit Gateway(int retries = 3) : gateway(http, tokens, url("https://graph.example/v1.0/"), retries, sleeper) {}

  OneDriveScriptedClient http;
  OneDriveCountingTokens tokens;
  OneDriveRecordingSleeper sleeper;
  OneDriveGateway gateway;
  // The builder a synchronisation run would use on the gateway's fake account.
  WebDAVRequests webdav{OneDriveGateway::endpoints(), OneDriveGateway::credentials(), "Quorvane Linux/1.2.0"};

  // Sends a request with exactly the headers given. Tests use it in place of the webdav builder
  // when they need a missing, misspelt or unusual header, or a method the builder would not
  // produce.
  HTTPResponse send(Method method, const std::string& target, HTTPHeaders headers = {},
                    HTTPRequest::Body body = HTTPRequest::Body::none()) {
    return gateway.send(HTTPRequest(method, url(target), std::move(headers), std::move(body)));
  }
};

TEST(OneDriveGateway, FakeAccount) {
  EXPECT_EQ(OneDriveGateway::endpoints().filesRoot().path(), kDAVRoot);
  EXPECT_EQ(OneDriveGateway::credentials().appPassword, "");
  Gateway g;
  EXPECT_EQ(g.gateway.graph(), "https://graph.example/v1.0");
  OneDriveScriptedClient http;
  OneDriveCountingTokens tokens;
  OneDriveRecordingSleeper sleeper;
  // A plain HTTP base is refused in the constructor, before any request could carry a token over
  // it.
  EXPECT_THROW(OneDriveGateway(http, tokens, url("http://graph.example/v1.0"), 1, sleeper), SyncError);
}

// The mapping looks at the path alone: another host and port give the same vault path, while a
// different area or account below remote.php gives none.
TEST(OneDriveGateway, VaultPaths) {
  // Trailing slashes are dropped, so the root becomes the empty string and not "/". The prefix
  // must end at a segment boundary, hence "onedrivex" is outside. Escapes are decoded before the
  // dot-segment check, which is how "%2E%2E" is caught as well as "..".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {kFiles, ""},
      {kFiles + "/", ""},
      {kFiles + "//", ""},
      {kFiles + "/memos/2024/", "/memos/2024"},
      {kFiles + "/a%20b/c%3Ad", "/a b/c:d"},
      {"https://elsewhere.example:8443" + kDAVRoot + "/x", "/x"},
      {kFiles + "x", std::nullopt},
      {kFiles + "x/y", std::nullopt},
      {"https://onedrive.gateway.invalid/remote.php/dav/uploads/onedrive/t1/1", std::nullopt},
      {"https://onedrive.gateway.invalid/remote.php/dav/files/other/x", std::nullopt},
      // Dot segments would climb out of the application folder once a client resolves them.
      {kFiles + "/../secret", std::nullopt},
      {kFiles + "/a/%2E%2E/%2E%2E/b", std::nullopt},
      {kFiles + "/./a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(OneDriveGateway::vaultPath(url(text)), expected);
  }
}

// The root has no colon form and takes the query directly. In other paths a space and a colon are
// escaped, the latter because a bare colon would end the path part of the Graph address; "&", "+"
// and the apostrophe stay as they are, and "é" becomes its two UTF-8 bytes, %C3%A9.
TEST(OneDriveGateway, GraphAddressesOfVaultPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", kApp + kListing},
      {"/a b/c:d", kApp + ":/a%20b/c%3Ad:" + kListing},
      {"/é&+'x", kApp + ":/%C3%A9&+'x:" + kListing},
      {"/memos/2024", kApp + ":/memos/2024:" + kListing},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    Gateway g;
    // A 404 on the item ends the listing after a single request, so the recorded addresses hold
    // just the one under test.
    g.http.replies.push_back(reply(404));
    EXPECT_EQ(g.gateway.send(g.webdav.propfind(path, WebDAVRequests::Depth::one)).status, 404);
    EXPECT_EQ(g.http.urls(), std::vector<std::string>{expected});
  }
}

// These answers are decided from the request alone. The queue is left empty throughout, and the
// last assertion confirms that the client was never called.
TEST(OneDriveGateway, RefusalsNeedNoGraphRequest) {
  Gateway g;
  const std::string outside[] = {kFiles + "x/a", "https://h.example/remote.php/dav/uploads/onedrive/t/1",
                                 "https://h.example/index.php", kFiles + "/../x"};
  // The path is judged before the method: outside the vault even REPORT and MOVE answer 501,
  // although inside it they answer 415 and 400.
  for (const std::string& target : outside)
    for (Method method : {Method::get, Method::put, Method::delete_, Method::propfind, Method::mkcol, Method::move,
                          Method::report, Method::post, Method::patch}) {
      SCOPED_TRACE(target);
      EXPECT_EQ(g.send(method, target), reply(501));
    }
  EXPECT_EQ(g.send(Method::report, kFiles + "/memos"), reply(415));
  EXPECT_EQ(g.send(Method::post, kFiles + "/memos"), reply(501));
  EXPECT_EQ(g.gateway.send(g.webdav.recalculateChecksum("/a", "sha256")), reply(501));
  // MOVE needs a Destination that parses as a URL and lies in the same vault. Absent, foreign and
  // unparsable values all answer 400.
  EXPECT_EQ(g.send(Method::move, kFiles + "/a"), reply(400));
  EXPECT_EQ(g.send(Method::move, kFiles + "/a", {{"Destination", "https://h.example/remote.php/dav/files/other/b"}}),
            reply(400));
  EXPECT_EQ(g.send(Method::move, kFiles + "/a", {{"Destination", "not a url"}}), reply(400));
  // The request's header name is matched exactly, so a lower-case "destination" counts as absent.
  EXPECT_EQ(g.send(Method::move, kFiles + "/a", {{"destination", kFiles + "/b"}}), reply(400));
  // The root already exists and has no parent to create it in, so MKCOL on it is refused with 405.
  EXPECT_EQ(g.send(Method::mkcol, kFiles + "/"), reply(405));
  // Downloads accept GET alone. A DELETE is turned away with 501 before the destination path,
  // which could not be created anyway, matters.
  EXPECT_EQ(g.gateway.download(g.webdav.delete_("/a"), "/nonexistent/x"), reply(501));
  EXPECT_EQ(g.gateway.download(HTTPRequest(Method::get, url(kFiles + "x"), {}, HTTPRequest::Body::none()), "/x"),
            reply(501));
  EXPECT_TRUE(g.http.requests.empty());
}

// A round trip: Graph JSON becomes a multistatus body, which the parser used for real WebDAV
// answers then reads. It takes two Graph requests, one for the folder itself and one for its
// children.
TEST(OneDriveGateway, ListingReadsBackThroughTheMultistatusParser) {
  Gateway g;
  // The Graph name "approot" must not appear in the result; the first entry takes its path from
  // the request, which makes it "/".
  g.http.replies.push_back(reply(200, R"({"id":"ROOT","name":"approot","folder":{"childCount":4}})"));
  // Of the seven values, four are listed. The one without a name, the one whose name is a number
  // and the bare string are skipped without failing the listing. The fractional size 12.9 is cut
  // to 12, and the weak marker W/ is removed from the ETag.
  g.http.replies.push_back(reply(200, R"({"value":[
      {"id":"F1","name":"memos","eTag":"\"{F1},3\"","size":10,"lastModifiedDateTime":"2024-05-01T10:00:00Z","folder":{}},
      {"id":"A&1","name":"a b:c.m4a","eTag":"W/\"{A1},2\"","size":12.9,"lastModifiedDateTime":"2024-05-02T08:30:00Z","file":{}},
      {"name":"bare","file":{}},
      {"id":"X","file":{}},
      {"id":"Y","name":7},
      "odd",
      {"name":"n&<>\"'.json","size":18446744073709551615}
  ]})"));
  const HTTPResponse answer = g.gateway.send(g.webdav.propfind("/", WebDAVRequests::Depth::one));
  ASSERT_EQ(answer.status, 207);
  EXPECT_EQ(answer.headers, (HTTPHeaders{{"Content-Type", "application/xml; charset=utf-8"}}));
  // Children are asked for in pages of up to 1000, with the same field selection as the item.
  EXPECT_EQ(g.http.urls(), (std::vector<std::string>{kApp + kListing, kApp + "/children" + kListing + "&$top=1000"}));
  for (const HTTPRequest& request : g.http.requests) {
    // Only the bearer token: the account's Basic authorisation and WebDAV headers stay behind.
    EXPECT_EQ(request.headers, (HTTPHeaders{{"Authorization", "Bearer cached"}}));
    EXPECT_EQ(request.body, HTTPRequest::Body::none());
  }

  // Using a two-argument predicate makes a failure print both the body and the expected start.
  EXPECT_PRED2([](const std::string& body, const std::string& start) { return body.starts_with(start); }, answer.body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">"
            "<d:response><d:href>");
  // The complete element of one file, fixing order and escaping: the href is percent-encoded and
  // has no trailing slash, the resource type is empty, and "&" in the identifier becomes "&amp;".
  EXPECT_NE(answer.body.find("<d:response><d:href>/remote.php/dav/files/onedrive/a%20b%3Ac.m4a</d:href><d:propstat><d:prop>"
                             "<d:resourcetype/><d:getetag>\"{A1},2\"</d:getetag><d:getcontentlength>12</d:getcontentlength>"
                             "<d:getlastmodified>2024-05-02T08:30:00Z</d:getlastmodified><oc:fileid>A&amp;1</oc:fileid>"
                             "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"),
            std::string::npos)
      << answer.body;

  const WebDAVMultistatus listing = WebDAVMultistatusParser::parse(answer.body, kDAVRoot);
  // Five entries: the folder itself first, then the four usable children in Graph's order.
  ASSERT_EQ(listing.entries.size(), 5u);
  const WebDAVEntry& root = listing.entries[0];
  EXPECT_EQ(root.path, "/");
  // A collection's href ends with a slash while its parsed path does not. The root is the
  // exception, since its path is the slash itself.
  EXPECT_EQ(root.href, "/remote.php/dav/files/onedrive/");
  EXPECT_TRUE(root.isCollection);
  EXPECT_EQ(root.fileID, "ROOT");

  const WebDAVEntry& memos = listing.entries[1];
  EXPECT_EQ(memos.path, "/memos");
  EXPECT_EQ(memos.href, "/remote.php/dav/files/onedrive/memos/");
  EXPECT_TRUE(memos.isCollection);
  EXPECT_FALSE(memos.etag);  // folders carry no ETag and no length
  EXPECT_FALSE(memos.contentLength);

  const WebDAVEntry& audio = listing.entries[2];
  EXPECT_EQ(audio.path, "/a b:c.m4a");
  EXPECT_FALSE(audio.isCollection);
  EXPECT_EQ(audio.etag, "{A1},2");
  EXPECT_EQ(audio.contentLength, 12);
  EXPECT_EQ(audio.lastModified, "2024-05-02T08:30:00Z");
  EXPECT_EQ(audio.fileID, "A&1");

  // Fields missing in Graph's answer stay absent and do not become empty strings or zero. A name
  // is all an item needs to be listed.
  const WebDAVEntry& bare = listing.entries[3];
  EXPECT_EQ(bare.path, "/bare");
  EXPECT_FALSE(bare.etag);
  EXPECT_FALSE(bare.contentLength);
  EXPECT_FALSE(bare.lastModified);
  EXPECT_FALSE(bare.fileID);

  // The name holds every character XML treats specially, so equality here shows that escaping and
  // parsing cancel out.
  EXPECT_EQ(listing.entries[4].path, "/n&<>\"'.json");
  EXPECT_FALSE(listing.entries[4].contentLength);  // beyond the 64-bit range
}

// Depth 0 stops after the item. Depth 1, infinity and no header at all each list one level, so
// infinity does not recurse. A file never leads to a children request, whatever the depth.
TEST(OneDriveGateway, Depths) {
  const std::string folder = R"({"id":"F","name":"memos","folder":{}})";
  const std::string file = R"({"id":"A","name":"a.json","eTag":"e","size":3,"file":{}})";
  const std::string children = R"({"value":[{"id":"C","name":"c","file":{}}]})";
  struct Case {
    std::string path;
    std::optional<std::string> depth;
    std::vector<std::string> replies;
    // The expected number of entries, counting the requested item itself: a folder with one child
    // gives 2.
    size_t elements;
  };
  const Case cases[] = {
      {"/memos", "0", {folder}, 1},          {"/memos", "1", {folder, children}, 2},
      {"/memos", "infinity", {folder, children}, 2}, {"/memos", std::nullopt, {folder, children}, 2},
      {"/a.json", "1", {file}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth.value_or("none"));
    Gateway g;
    for (const std::string& body : c.replies) g.http.replies.push_back(reply(200, body));
    HTTPHeaders headers;
    if (c.depth) headers["Depth"] = *c.depth;
    const HTTPResponse answer = g.send(Method::propfind, kFiles + c.path, headers);
    ASSERT_EQ(answer.status, 207);
    const auto listing = WebDAVMultistatusParser::parse(answer.body, kDAVRoot);
    EXPECT_EQ(listing.entries.size(), c.elements);
    EXPECT_EQ(listing.entries[0].path, c.path);
    if (c.elements == 2) {
      EXPECT_EQ(listing.entries[1].path, c.path + "/c");
    }
    // An equal count means that each queued reply was used and no extra request was made, in
    // particular none for the children at depth 0 or of a file.
    EXPECT_EQ(g.http.requests.size(), c.replies.size());
  }
}

// A folder with several pages is gathered by following each page's link until it is absent or
// null. The entries of all pages are joined, in order, behind the folder's own.
TEST(OneDriveGateway, ListingFollowsNextLinksOnTheGraphOriginOnly) {
  // The same origin as the base address although spelt differently: host case does not matter and
  // 443 is the default HTTPS port. The link is then sent exactly as received, not rewritten.
  const std::string page2 = "https://GRAPH.example:443/v1.0/me/drive/items/F/children?$skiptoken=p2";
  const std::string page3 = "https://graph.example/v1.0/me/drive/items/F/children?$skiptoken=p3";
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"id":"F","folder":{}})"));
  g.http.replies.push_back(reply(200, R"({"value":[{"name":"1"}],"@odata.nextLink":")" + page2 + "\"}"));
  g.http.replies.push_back(reply(200, R"({"value":[{"name":"2"},{"name":"3"}],"@odata.nextLink":")" + page3 + "\"}"));
  // A null link ends the listing just as a missing one does.
  g.http.replies.push_back(reply(200, R"({"value":[{"name":"4"}],"@odata.nextLink":null})"));
  const HTTPResponse answer = g.send(Method::propfind, kFiles + "/d");
  ASSERT_EQ(answer.status, 207);
  std::vector<std::string> paths;
  for (const WebDAVEntry& entry : WebDAVMultistatusParser::parse(answer.body, kDAVRoot).entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d", "/d/1", "/d/2", "/d/3", "/d/4"}));
  // Request 0 is the item and request 1 the first page, so the followed links begin at index 2.
  EXPECT_EQ(g.http.urls().at(2), page2);
  EXPECT_EQ(g.http.urls().at(3), page3);
  EXPECT_EQ(g.http.requests.at(3).headers, (HTTPHeaders{{"Authorization", "Bearer cached"}}));

  // A failing later page answers its status and nothing of what was gathered.
  for (const auto& [status, expected] : {std::pair{404, 404}, std::pair{413, 507}, std::pair{500, 500}}) {
    Gateway f;
    f.http.replies.push_back(reply(200, R"({"id":"F","folder":{}})"));
    f.http.replies.push_back(reply(200, R"({"value":[{"name":"1"}],"@odata.nextLink":")" + page3 + "\"}"));
    f.http.replies.push_back(reply(status, "{}"));
    EXPECT_EQ(f.send(Method::propfind, kFiles + "/d"), reply(expected));
  }

  // A link elsewhere would receive the bearer token: the listing fails before sending to it.
  const std::string foreign[] = {"https://graph.example.evil/v1.0/x", "http://graph.example/v1.0/x",
                                 "https://graph.example:8443/v1.0/x", "https://other.example/v1.0/x",
                                 "https://user@other.example/v1.0/x", "not a link", "/v1.0/relative"};
  // Each link differs from the Graph origin in one respect: a longer host that merely starts the
  // same, the scheme, the port, the host, a user part, or not being an absolute address at all.
  // Comparing by text prefix would let the first one through.
  for (const std::string& link : foreign) {
    SCOPED_TRACE(link);
    Gateway f;
    f.http.replies.push_back(reply(200, R"({"id":"F","folder":{}})"));
    f.http.replies.push_back(reply(200, R"({"value":[],"@odata.nextLink":")" + link + "\"}"));
    EXPECT_EQ(syncFailure([&] { f.send(Method::propfind, kFiles + "/d"); }),
              SyncError::malformedResponse("adresse OneDrive invalide"));
    // The item and the first page, and nothing after them.
    EXPECT_EQ(f.http.requests.size(), 2u);
  }
}

// Two kinds of failure are kept apart. Valid JSON that is not an object raises a
// malformed-response SyncError, whereas text that is not JSON lets the decoder's own error
// through. The first rule holds for the item, for a children page and for GET alike.
TEST(OneDriveGateway, UnreadableGraphBodies) {
  Gateway g;
  g.http.replies.push_back(reply(200, "[]"));
  EXPECT_EQ(syncFailure([&] { g.send(Method::propfind, kFiles + "/d"); }),
            SyncError::malformedResponse("réponse OneDrive illisible"));
  g.http.replies.push_back(reply(200, "<html>"));
  EXPECT_THROW(g.send(Method::propfind, kFiles + "/d"), json::DecodingError);
  g.http.replies.push_back(reply(200, R"({"id":"F","folder":{}})"));
  g.http.replies.push_back(reply(200, "\"page\""));
  EXPECT_EQ(syncFailure([&] { g.send(Method::propfind, kFiles + "/d"); }),
            SyncError::malformedResponse("réponse OneDrive illisible"));
  g.http.replies.push_back(reply(200, "null"));
  EXPECT_EQ(syncFailure([&] { g.send(Method::get, kFiles + "/a"); }), SyncError::malformedResponse("réponse OneDrive illisible"));
}

// GET first reads the item, to learn whether it is a file and which ETag it has, then fetches the
// content. The ETag in the answer comes from the item, and the content's own headers, such as
// Content-Type, are not passed on.
TEST(OneDriveGateway, GetReadsTheItemThenItsContent) {
  Gateway g;
  // The leading space and the weak marker are both removed: ` W/"{A},4"` is answered as `"{A},4"`,
  // under ETag and OC-ETag.
  g.http.replies.push_back(reply(200, R"({"id":"A","eTag":" W/\"{A},4\"","file":{},"size":5})"));
  g.http.replies.push_back(reply(200, "hello", {{"Content-Type", "audio/mp4"}}));
  const HTTPResponse answer = g.gateway.send(g.webdav.get("/memos/a b.json"));
  EXPECT_EQ(answer, reply(200, "hello", {{"ETag", "\"{A},4\""}, {"OC-ETag", "\"{A},4\""}}));
  EXPECT_EQ(g.http.urls(), (std::vector<std::string>{kApp + ":/memos/a%20b.json:?$select=id,eTag,file,folder,size",
                                                      kApp + ":/memos/a%20b.json:/content"}));

  // A folder answers 405 without a content request. Graph's 413 becomes 507, other failures keep
  // their status, and in each failure the body is dropped. An item without an ETag still delivers
  // its content, with no ETag headers.
  const std::tuple<std::vector<HTTPResponse>, HTTPResponse> cases[] = {
      {{reply(200, R"({"id":"F","folder":{}})")}, reply(405)},
      {{reply(404, R"({"error":{}})")}, reply(404)},
      {{reply(413)}, reply(507)},
      {{reply(200, R"({"id":"A"})"), reply(200, "x")}, reply(200, "x")},
      {{reply(200, R"({"id":"A","eTag":"e"})"), reply(404, "gone")}, reply(404)},
      {{reply(200, R"({"id":"A","eTag":"e"})"), reply(507, "full")}, reply(507)},
  };
  for (const auto& [replies, expected] : cases) {
    Gateway f;
    f.http.replies.assign(replies.begin(), replies.end());
    EXPECT_EQ(f.send(Method::get, kFiles + "/a"), expected);
  }
}

// Content may be served from another host through redirects. The token goes along while the
// address is still on Graph and is left out as soon as it is not, because a redirect target
// elsewhere has no claim to it.
TEST(OneDriveGateway, ContentRedirectsAreFollowedOverHTTPSAndTheTokenStaysWithGraph) {
  const HTTPResponse item = reply(200, R"({"id":"A","eTag":"\"e\"","file":{}})");
  const auto to = [](const std::string& location) { return reply(302, "", {{"Location", location}}); };
  const std::string elsewhere = "https://files.example/d/A?tempauth=secret";
  // In the loop case six redirects are queued after the item. The first content request and five
  // followed redirects use them up, and the sixth redirect is answered with an error, so at most
  // five are followed. Plain HTTP or a missing Location fails at once, without another request.
  const struct {
    const char* name;
    std::vector<HTTPResponse> replies;
    std::optional<std::string> body;                 // none: a malformed-response error
    std::vector<bool> authorized;                    // whether each request after the item's carried the token
  } cases[] = {
      {"to another host", {item, to(elsewhere), reply(200, "bytes")}, "bytes", {true, false}},
      {"through Graph first", {item, to(kApp + ":/b:/content"), to(elsewhere), reply(200, "bytes")}, "bytes",
       {true, true, false}},
      {"to plain HTTP", {item, to("http://files.example/d/A")}, std::nullopt, {true}},
      {"without an address", {item, reply(302)}, std::nullopt, {true}},
      {"in a loop", {item, to(elsewhere), to(elsewhere), to(elsewhere), to(elsewhere), to(elsewhere), to(elsewhere)},
       std::nullopt, {true, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway g;
    g.http.replies.assign(c.replies.begin(), c.replies.end());
    if (c.body) {
      EXPECT_EQ(g.gateway.send(g.webdav.get("/memos/a.json")).body, *c.body);
    } else {
      EXPECT_EQ(syncFailure([&] { g.gateway.send(g.webdav.get("/memos/a.json")); }).errorCase(),
                SyncError::Case::malformedResponse);
    }
    std::vector<bool> authorized;
    // Starts at 1 to leave out the item request, which goes to Graph in every case.
    for (size_t i = 1; i < g.http.requests.size(); ++i)
      authorized.push_back(g.http.requests[i].headers.contains("Authorization"));
    EXPECT_EQ(authorized, c.authorized);
  }
}

// A download makes the same two requests as GET, but the content goes to the destination file and
// the returned body is empty.
TEST(OneDriveGateway, DownloadStoresTheContentInTheDestination) {
  testing::TempDir dir;
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"id":"A","eTag":"\"e1\"","file":{}})"));
  g.http.replies.push_back(reply(200, "audio bytes"));
  const auto destination = dir / "scratch";
  EXPECT_EQ(g.gateway.download(g.webdav.get("/memos/a.m4a"), destination),
            reply(200, "", {{"ETag", "\"e1\""}, {"OC-ETag", "\"e1\""}}));
  EXPECT_EQ(testing::readFile(destination), "audio bytes");
  EXPECT_EQ(g.http.downloads, std::vector<std::filesystem::path>{destination});
  EXPECT_EQ(g.http.requests.at(1).headers, (HTTPHeaders{{"Authorization", "Bearer cached"}}));

  // When the content request fails, its error text must not end up in the destination: no file
  // exists afterwards and the body is dropped.
  Gateway f;
  f.http.replies.push_back(reply(200, R"({"id":"A","file":{}})"));
  f.http.replies.push_back(reply(403, "denied"));
  EXPECT_EQ(f.gateway.download(f.webdav.get("/memos/b.m4a"), dir / "other"), reply(403));
  EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// A small PUT is one Graph request. Whether Graph says 200 or 201 the answer is 201, with ETag
// headers if the returned item has an ETag and none otherwise.
TEST(OneDriveGateway, SimplePut) {
  const std::string item = R"({"id":"A","eTag":"\"{A},7\"","size":3})";
  const HTTPHeaders etag{{"ETag", "\"{A},7\""}, {"OC-ETag", "\"{A},7\""}};
  // The headers given by the caller, Graph's reply, the conflict behaviour expected in the
  // address, the conditional headers expected to be forwarded, and the final answer.
  struct Case {
    HTTPHeaders headers;
    HTTPResponse graph;
    std::string behavior;
    HTTPHeaders sentConditions;
    HTTPResponse expected;
  };
  // Exactly "If-None-Match: *" selects "fail", and with it Graph's 409 means that the name is
  // taken, so it is reported as 412. Any other value or spelling leaves "replace", and then 409
  // stays 409. If-Match is forwarded in quotes: e-1 gains them, while a value already quoted is
  // unchanged.
  const Case cases[] = {
      {{}, reply(201, item), "replace", {}, reply(201, "", etag)},
      {{{"If-None-Match", "*"}}, reply(200, item), "fail", {}, reply(201, "", etag)},
      {{{"If-None-Match", "*"}}, reply(409, "{}"), "fail", {}, reply(412)},
      {{{"If-None-Match", "\"x\""}}, reply(409, "{}"), "replace", {}, reply(409)},
      {{{"if-none-match", "*"}}, reply(409, "{}"), "replace", {}, reply(409)},
      {{{"If-Match", "e-1"}}, reply(412, "{}"), "replace", {{"If-Match", "\"e-1\""}}, reply(412)},
      {{{"If-Match", "\"e-1\""}}, reply(200, R"({"id":"A"})"), "replace", {{"If-Match", "\"e-1\""}}, reply(201)},
      {{{"If-Match", "W/\"e\""}, {"If-None-Match", "*"}}, reply(409), "fail", {{"If-Match", "\"W/\"e\"\""}}, reply(412)},
      {{}, reply(413, "{}"), "replace", {}, reply(507)},
      {{}, reply(507, "{}"), "replace", {}, reply(507)},
      {{}, reply(423, "{}"), "replace", {}, reply(423)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph.status);
    Gateway g;
    g.http.replies.push_back(c.graph);
    HTTPHeaders headers = c.headers;
    // Neither of these reaches Graph. The content type is replaced by application/octet-stream and
    // the checksum header is dropped, as the comparison of the sent headers shows.
    headers["Content-Type"] = "application/json; charset=utf-8";
    headers["OC-Checksum"] = "SHA256:00";
    EXPECT_EQ(g.send(Method::put, kFiles + "/n/a:b.json", headers, HTTPRequest::Body::data("{ }")), c.expected);
    ASSERT_EQ(g.http.requests.size(), 1u);
    const HTTPRequest& sent = g.http.requests[0];
    EXPECT_EQ(sent.method, Method::put);
    EXPECT_EQ(sent.url.string(), kApp + ":/n/a%3Ab.json:/content?@microsoft.graph.conflictBehavior=" + c.behavior);
    HTTPHeaders expectedHeaders = c.sentConditions;
    expectedHeaders["Content-Type"] = "application/octet-stream";
    expectedHeaders["Authorization"] = "Bearer cached";
    EXPECT_EQ(sent.headers, expectedHeaders);
    EXPECT_EQ(sent.body, HTTPRequest::Body::data("{ }"));
  }
}

// Reproducible test bytes. Multiplying by 31 varies neighbouring bytes, and i / 4096 moves each
// 4096-byte block on by one: byte 0 is 0, byte 1 is 31 and byte 4096 is 1. The sequence starts
// over after 1,048,576 bytes.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
  return bytes;
}

// On a different host from Graph, so chunks sent here must go without the bearer token. The query
// is part of the address and must be kept.
const std::string kUploadURL = "https://upload.example/up/session-1?tempauth=abc";

// The limit is inclusive: 4 * 1024 * 1024 = 4,194,304 bytes still go in a single PUT, and
// 4,194,305 open an upload session.
TEST(OneDriveGateway, FourMebibytesGoInOnePutAndOneByteMoreOpensASession) {
  Gateway g;
  g.http.replies.push_back(reply(201, R"({"id":"A","eTag":"e"})"));
  const std::string limit = pattern(4'194'304);
  EXPECT_EQ(g.gateway.send(g.webdav.putData("/big", limit, std::nullopt, false)).status, 201);
  ASSERT_EQ(g.http.requests.size(), 1u);
  EXPECT_EQ(g.http.requests[0].body.bytes().size(), 4'194'304u);

  Gateway s;
  s.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  s.http.replies.push_back(reply(201, R"({"id":"A","eTag":"\"s\""})"));
  const std::string more = pattern(4'194'305);
  // With an ETag and create-only both requested, the conditions travel on the session's creation:
  // If-Match as a header and "fail" in the JSON body, where a simple PUT would have it in the
  // address. The chunk itself carries neither.
  EXPECT_EQ(s.gateway.send(s.webdav.putData("/big", more, "e-0", true)),
            reply(201, "", {{"ETag", "\"s\""}, {"OC-ETag", "\"s\""}}));
  ASSERT_EQ(s.http.requests.size(), 2u);
  const HTTPRequest& create = s.http.requests[0];
  EXPECT_EQ(create.method, Method::post);
  EXPECT_EQ(create.url.string(), kApp + ":/big:/createUploadSession");
  EXPECT_EQ(create.headers, (HTTPHeaders{{"Authorization", "Bearer cached"},
                                         {"Content-Type", "application/json"},
                                         {"If-Match", "\"e-0\""}}));
  EXPECT_EQ(create.body.bytes(), R"({"item":{"@microsoft.graph.conflictBehavior":"fail"}})");
  const HTTPRequest& chunk = s.http.requests[1];
  EXPECT_EQ(chunk.method, Method::put);
  EXPECT_EQ(chunk.url.string(), kUploadURL);
  // The end of a range is inclusive, so 4,194,305 bytes are numbered 0 to 4194304. There is no
  // Authorization header.
  EXPECT_EQ(chunk.headers, (HTTPHeaders{{"Content-Length", "4194305"}, {"Content-Range", "bytes 0-4194304/4194305"}}));
  EXPECT_EQ(chunk.body.bytes(), more);
}

// A file is cut into chunks of 10,485,760 bytes. 26,214,400 bytes make two full chunks and a last
// one of 5,242,880, each with its own Content-Range. The ETag of the final 201 is the one
// answered.
TEST(OneDriveGateway, FileOfTwoAndAHalfChunks) {
  testing::TempDir dir;
  const size_t size = 26'214'400;
  const std::string bytes = pattern(size);
  testing::writeFile(dir / "audio.m4a", bytes);

  Gateway g;
  g.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  // 202 means that the session expects more. Other tests answer a chunk with an empty object and
  // the upload goes on, so nextExpectedRanges is not required.
  g.http.replies.push_back(reply(202, R"({"nextExpectedRanges":["10485760-"]})"));
  g.http.replies.push_back(reply(202, R"({"nextExpectedRanges":["20971520-"]})"));
  g.http.replies.push_back(reply(201, R"({"id":"A","eTag":"\"{A},1\""})"));
  const HTTPRequest request = g.webdav.put("/memos/2024/05/a.m4a", dir / "audio.m4a", size, std::nullopt, std::nullopt);
  EXPECT_EQ(g.gateway.send(request), reply(201, "", {{"ETag", "\"{A},1\""}, {"OC-ETag", "\"{A},1\""}}));

  ASSERT_EQ(g.http.requests.size(), 4u);
  EXPECT_EQ(g.http.requests[0].body.bytes(), R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})");
  const std::tuple<size_t, size_t, std::string> chunks[] = {
      {0, 10'485'760, "bytes 0-10485759/26214400"},
      {10'485'760, 10'485'760, "bytes 10485760-20971519/26214400"},
      {20'971'520, 5'242'880, "bytes 20971520-26214399/26214400"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const auto& [offset, length, range] = chunks[i];
    const HTTPRequest& sent = g.http.requests[i + 1];
    EXPECT_EQ(sent.url.string(), kUploadURL);
    EXPECT_EQ(sent.headers, (HTTPHeaders{{"Content-Length", std::to_string(length)}, {"Content-Range", range}}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(sent.body.bytes() == bytes.substr(offset, length)) << "chunk " << i;
  }
}

TEST(OneDriveGateway, FailedChunkAbandonsTheSession) {
  // A chunk carries no bearer token, so a 401 there is a refusal like any other, not a reason
  // to refresh.
  for (const auto& [status, expected] :
       {std::pair{500, 500}, std::pair{413, 507}, std::pair{416, 416}, std::pair{401, 401}}) {
    Gateway g;
    g.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
    g.http.replies.push_back(reply(202, "{}"));
    g.http.replies.push_back(reply(status, "{}"));
    // Answers the fourth request, the DELETE of the session, with a failure. The error must be
    // swallowed, so that the caller still gets the status of the failed chunk.
    g.http.handler = [](const HTTPRequest&) -> HTTPResponse { throw BridgeError("hors ligne"); };
    // 12,000,000 bytes make two chunks, 10,485,760 and 1,514,240. The first is accepted and the
    // second fails, which gives four requests: creation, two chunks and the DELETE.
    EXPECT_EQ(g.gateway.send(g.webdav.putData("/big", pattern(12'000'000), std::nullopt, false)), reply(expected));
    ASSERT_EQ(g.http.requests.size(), 4u);
    EXPECT_EQ(g.http.requests[3].method, Method::delete_);
    EXPECT_EQ(g.http.requests[3].url.string(), kUploadURL);
    EXPECT_TRUE(g.http.requests[3].headers.empty());
    // One token for creating the session, without a forced refresh. Chunks and the DELETE ask for
    // none.
    EXPECT_EQ(g.tokens.calls, std::vector<bool>{false});
  }

  // The session itself refused: answered like a simple PUT.
  Gateway c;
  c.http.replies.push_back(reply(409, R"({"error":{"code":"nameAlreadyExists"}})"));
  // Create-only is requested by the last argument, which is why the 409 turns into 412.
  EXPECT_EQ(c.gateway.send(c.webdav.putData("/big", pattern(5'000'000), std::nullopt, true)), reply(412));
  c.http.replies.push_back(reply(507, "{}"));
  EXPECT_EQ(c.gateway.send(c.webdav.putData("/big", pattern(5'000'000), std::nullopt, false)), reply(507));
}

// An answer of 200 is not enough to start sending: the upload address must be present, a string,
// and an absolute HTTPS address.
TEST(OneDriveGateway, UnusableUploadSessions) {
  const std::pair<std::string, SyncError> cases[] = {
      {R"({})", SyncError::malformedResponse("session d'envoi OneDrive sans adresse")},
      {R"({"uploadUrl":7})", SyncError::malformedResponse("session d'envoi OneDrive sans adresse")},
      {R"({"uploadUrl":"not an address"})", SyncError::malformedResponse("adresse OneDrive invalide")},
      // Chunks carry the file itself: never over plain HTTP.
      {R"({"uploadUrl":"http://upload.example/up/s"})", SyncError::malformedResponse("adresse OneDrive invalide")},
      {R"([])", SyncError::malformedResponse("réponse OneDrive illisible")},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    Gateway g;
    g.http.replies.push_back(reply(200, body));
    EXPECT_EQ(syncFailure([&] { g.gateway.send(g.webdav.putData("/big", pattern(5'000'000), std::nullopt, false)); }),
              expected);
    // Just the creation request. No chunk is sent, and with no usable address there is nothing to
    // delete.
    EXPECT_EQ(g.http.requests.size(), 1u);
  }
}

TEST(OneDriveGateway, FileShrinkingDuringTheSession) {
  testing::TempDir dir;
  const auto path = dir / "audio.m4a";
  testing::writeFile(path, pattern(15'000'000));
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  // Runs when the first chunk arrives and cuts the file from 15,000,000 to 12,000,000 bytes. The
  // second chunk should hold 4,514,240 bytes, but 1,514,240 are left after offset 10,485,760.
  g.http.handler = [&](const HTTPRequest&) {
    std::filesystem::resize_file(path, 12'000'000);
    return reply(202, "{}");
  };
  EXPECT_EQ(syncFailure([&] { g.gateway.send(g.webdav.put("/a.m4a", path, 15'000'000, std::nullopt, std::nullopt)); }),
            SyncError::malformedResponse("fichier modifié pendant l'envoi"));
  // The creation and the first chunk. The short chunk is not sent, since its bytes would not match
  // the range announced for it, and the error leaves without a DELETE.
  EXPECT_EQ(g.http.requests.size(), 2u);
}

// A file below the session limit is read into memory and sent as a data body, the same form a PUT
// of bytes takes.
TEST(OneDriveGateway, SmallFileBodyAndMissingFile) {
  testing::TempDir dir;
  testing::writeFile(dir / "small", "abc");
  Gateway g;
  g.http.replies.push_back(reply(201, R"({"eTag":"e"})"));
  EXPECT_EQ(g.gateway.send(g.webdav.put("/s", dir / "small", 3, std::nullopt, "e0")).status, 201);
  EXPECT_EQ(g.http.requests.at(0).body, HTTPRequest::Body::data("abc"));
  EXPECT_EQ(g.http.requests.at(0).headers.at("If-Match"), "\"e0\"");
  // No reply is queued for this call: the file fails to open before anything is sent.
  EXPECT_THROW(g.gateway.send(g.webdav.put("/s", dir / "missing", 3, std::nullopt, std::nullopt)), FileSystemError);

  // A file that cannot be measured is sized by the request; a large one then fails to open.
  Gateway s;
  s.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  EXPECT_THROW(s.gateway.send(s.webdav.put("/s", dir / "missing", 9'000'000, std::nullopt, std::nullopt)),
               FileSystemError);
  // The session was created from the declared 9,000,000 bytes before the file was opened, so one
  // request is on record and no chunk followed.
  EXPECT_EQ(s.http.urls(), std::vector<std::string>{kApp + ":/s:/createUploadSession"});
}

TEST(OneDriveGateway, CancellationStopsTheUploadBeforeTheNextChunk) {
  CancellationToken token;
  CancellationScope scope(token);
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  // Cancels while the first of two chunks is being answered. That chunk completes normally, and
  // the cancellation is noticed before the second.
  g.http.handler = [&](const HTTPRequest&) {
    token.cancel();
    return reply(202, "{}");
  };
  EXPECT_THROW(g.gateway.send(g.webdav.putData("/big", pattern(12'000'000), std::nullopt, false)), CancellationError);
  // Creation and first chunk. Unlike a refused chunk, a cancellation leaves as an exception and
  // sends no DELETE for the session.
  EXPECT_EQ(g.http.requests.size(), 2u);
}

// MKCOL becomes a POST to the children of the parent folder, with the new name in the JSON body.
// Creating "/memos/2024" posts the name "2024" below "/memos".
TEST(OneDriveGateway, MakeCollection) {
  // Graph's 404 means that the parent is missing, which WebDAV reports as 409, and Graph's 409
  // means that the name is taken, which WebDAV reports as 405. Mixing up the two would make a
  // caller create parents that already exist.
  const std::pair<int, int> statuses[] = {{201, 201}, {200, 201}, {404, 409}, {409, 405}, {413, 507},
                                          {507, 507}, {403, 403}, {500, 500}};
  for (const auto& [graph, expected] : statuses) {
    Gateway g;
    g.http.replies.push_back(reply(graph, R"({"id":"N"})"));
    EXPECT_EQ(g.gateway.send(g.webdav.makeCollection("/memos/2024")), reply(expected));
    const HTTPRequest& sent = g.http.requests.at(0);
    EXPECT_EQ(sent.method, Method::post);
    EXPECT_EQ(sent.url.string(), kApp + ":/memos:/children");
    EXPECT_EQ(sent.headers, (HTTPHeaders{{"Authorization", "Bearer cached"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(sent.body.bytes(), R"({"name":"2024","folder":{},"@microsoft.graph.conflictBehavior":"fail"})");
  }
  // For a top-level folder the parent is the root, which is addressed without colons. The name
  // goes into the body unescaped, space included.
  Gateway top;
  top.http.replies.push_back(reply(201, "{}"));
  EXPECT_EQ(top.gateway.send(top.webdav.makeCollection("/a b")), reply(201));
  EXPECT_EQ(top.http.urls(), std::vector<std::string>{kApp + "/children"});
  EXPECT_EQ(top.http.requests[0].body.bytes(), R"({"name":"a b","folder":{},"@microsoft.graph.conflictBehavior":"fail"})");
}

// DELETE addresses the item with a closing colon and no query. Both 200 and 204 from Graph answer
// 204, 413 becomes 507, and the rest pass through. If-Match is quoted when the caller left the
// quotes out.
TEST(OneDriveGateway, Delete) {
  const std::tuple<std::optional<std::string>, int, std::optional<std::string>, int> cases[] = {
      {std::nullopt, 204, std::nullopt, 204}, {"e-1", 204, "\"e-1\"", 204},  {"\"e-1\"", 200, "\"e-1\"", 204},
      {"e-1", 412, "\"e-1\"", 412},           {std::nullopt, 404, std::nullopt, 404},
      {std::nullopt, 413, std::nullopt, 507}, {std::nullopt, 507, std::nullopt, 507},
  };
  for (const auto& [ifMatch, graph, sentIfMatch, expected] : cases) {
    Gateway g;
    g.http.replies.push_back(reply(graph));
    HTTPHeaders headers;
    if (ifMatch) headers["If-Match"] = *ifMatch;
    EXPECT_EQ(g.send(Method::delete_, kFiles + "/memos/a%20b.json", headers), reply(expected));
    const HTTPRequest& sent = g.http.requests.at(0);
    EXPECT_EQ(sent.method, Method::delete_);
    EXPECT_EQ(sent.url.string(), kApp + ":/memos/a%20b.json:");
    HTTPHeaders expectedHeaders{{"Authorization", "Bearer cached"}};
    if (sentIfMatch) expectedHeaders["If-Match"] = *sentIfMatch;
    EXPECT_EQ(sent.headers, expectedHeaders);
  }
}

// A move takes two requests: the first finds the identifier of the destination's parent folder,
// the second patches the source with that identifier and the new name. An existing item at the
// destination is replaced.
TEST(OneDriveGateway, Move) {
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"id":"TRASH-ID","folder":{}})"));
  g.http.replies.push_back(reply(200, R"({"id":"A"})"));
  EXPECT_EQ(g.gateway.send(g.webdav.move("/memos/a.json", "/.trash/2024-05-01/a:1.json")), reply(201));
  ASSERT_EQ(g.http.requests.size(), 2u);
  EXPECT_EQ(g.http.requests[0].url.string(), kApp + ":/.trash/2024-05-01:?$select=id,folder");
  const HTTPRequest& patch = g.http.requests[1];
  EXPECT_EQ(patch.method, Method::patch);
  EXPECT_EQ(patch.url.string(), kApp + ":/memos/a.json:?@microsoft.graph.conflictBehavior=replace");
  EXPECT_EQ(patch.headers, (HTTPHeaders{{"Authorization", "Bearer cached"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(patch.body.bytes(), R"({"parentReference":{"id":"TRASH-ID"},"name":"a:1.json"})");

  // One reply means that the parent lookup failed and no PATCH was sent. A missing parent is
  // reported as 409, as WebDAV does for MKCOL. Failures of the PATCH keep their status, apart from
  // 413, which becomes 507.
  const std::tuple<std::vector<HTTPResponse>, int> cases[] = {
      {{reply(404)}, 409},
      {{reply(409)}, 409},
      {{reply(413)}, 507},
      {{reply(507)}, 507},
      {{reply(500)}, 500},
      {{reply(200, R"({"id":"P"})"), reply(413)}, 507},
      {{reply(200, R"({"id":"P"})"), reply(412)}, 412},
      {{reply(200, R"({"id":"P"})"), reply(200, "{}")}, 201},
  };
  for (const auto& [replies, expected] : cases) {
    Gateway f;
    f.http.replies.assign(replies.begin(), replies.end());
    EXPECT_EQ(f.gateway.send(f.webdav.move("/a", "/b/c")), reply(expected));
  }

  // Without an identifier the PATCH would have no valid target, so the move fails after the
  // lookup.
  Gateway n;
  n.http.replies.push_back(reply(200, R"({"name":"b","folder":{}})"));
  EXPECT_EQ(syncFailure([&] { n.gateway.send(n.webdav.move("/a", "/b/c")); }),
            SyncError::malformedResponse("dossier OneDrive sans identifiant"));
}

// 429 and 503 are retried, other failures such as 500 are not. Retry-After is read as seconds and
// held between 0 and 30, so 120 waits 30 and -4 waits 0.
TEST(OneDriveGateway, ThrottledRequestsWaitAsAskedUpToThirtySeconds) {
  struct Case {
    std::vector<HTTPResponse> replies;
    std::vector<double> waits;
    int status;
  };
  const auto item = reply(200, R"({"id":"F"})");
  // The header name is matched without regard to case, and spaces around the number are ignored. A
  // date, "inf" or no header falls back to two seconds times the attempt: 2, 4, 6. With three
  // retries the fourth throttled reply is returned as it stands.
  const Case cases[] = {
      {{reply(429, "", {{"Retry-After", "120"}}), item}, {30}, 207},
      {{reply(429, "", {{"retry-after", "1.5"}}), item}, {1.5}, 207},
      {{reply(503, "", {{"Retry-After", " 7 "}}), item}, {7}, 207},
      {{reply(429, "", {{"Retry-After", "-4"}}), item}, {0}, 207},
      {{reply(429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), item}, {2}, 207},
      {{reply(429, "", {{"Retry-After", "inf"}}), item}, {2}, 207},
      {{reply(503), reply(503), reply(503), item}, {2, 4, 6}, 207},
      {{reply(503), reply(429), reply(503), reply(429)}, {2, 4, 6}, 429},
      {{reply(500)}, {}, 500},
  };
  for (const Case& c : cases) {
    Gateway g;
    g.http.replies.assign(c.replies.begin(), c.replies.end());
    // Depth 0 keeps the exchange to the item request, so each queued reply belongs to an attempt
    // at that one request.
    EXPECT_EQ(g.send(Method::propfind, kFiles + "/a", {{"Depth", "0"}}).status, c.status);
    EXPECT_EQ(g.sleeper.waits, c.waits);
    EXPECT_TRUE(g.http.replies.empty());
  }

  // With a limit of 0 the first throttled reply is final, even when it names a wait.
  Gateway none(0);
  none.http.replies.push_back(reply(429, "", {{"Retry-After", "1"}}));
  EXPECT_EQ(none.send(Method::delete_, kFiles + "/a"), reply(429));
  EXPECT_TRUE(none.sleeper.waits.empty());
}

TEST(OneDriveGateway, ThrottledChunksAreRetriedWithoutToken) {
  Gateway g;
  g.http.replies.push_back(reply(200, R"({"uploadUrl":")" + kUploadURL + "\"}"));
  g.http.replies.push_back(reply(503, "", {{"Retry-After", "3"}}));
  g.http.replies.push_back(reply(201, R"({"eTag":"e"})"));
  EXPECT_EQ(g.gateway.send(g.webdav.putData("/big", pattern(5'000'000), std::nullopt, false)).status, 201);
  EXPECT_EQ(g.sleeper.waits, std::vector<double>{3});
  // The repeated chunk has the same range and length as the first attempt, and still no token.
  EXPECT_EQ(g.http.requests.at(2).headers, g.http.requests.at(1).headers);
  EXPECT_EQ(g.tokens.calls, std::vector<bool>{false});
}

// A 401 asks the provider for a token again, this time with the refresh flag set, and repeats the
// request once. A second 401 means that the credentials no longer work and is raised as an error.
// A 403 is an answer about the item and causes no refresh.
TEST(OneDriveGateway, OneTokenRefreshOnUnauthorized) {
  Gateway g;
  g.http.replies.push_back(reply(401));
  g.http.replies.push_back(reply(204));
  EXPECT_EQ(g.send(Method::delete_, kFiles + "/a"), reply(204));
  EXPECT_EQ(g.tokens.calls, (std::vector<bool>{false, true}));
  EXPECT_EQ(g.http.requests.at(0).headers.at("Authorization"), "Bearer cached");
  EXPECT_EQ(g.http.requests.at(1).headers.at("Authorization"), "Bearer fresh1");

  Gateway twice;
  twice.http.replies.push_back(reply(401));
  twice.http.replies.push_back(reply(401));
  EXPECT_EQ(syncFailure([&] { twice.send(Method::delete_, kFiles + "/a"); }), SyncError::credentialsRevoked());
  EXPECT_EQ(twice.http.requests.size(), 2u);

  Gateway forbidden;
  forbidden.http.replies.push_back(reply(403));
  EXPECT_EQ(forbidden.send(Method::delete_, kFiles + "/a"), reply(403));
  EXPECT_EQ(forbidden.tokens.calls, std::vector<bool>{false});

  // Throttling on both sides of the refresh: at most twice the retry limit in waits.
  Gateway busy(1);
  busy.http.replies.assign({reply(429), reply(401), reply(503), reply(204)});
  EXPECT_EQ(busy.send(Method::delete_, kFiles + "/a"), reply(204));
  EXPECT_EQ(busy.sleeper.waits, (std::vector<double>{2, 2}));
  // The provider is asked before every attempt, retries included: twice before the refresh and
  // twice after it. The retry count starts afresh with the new token, which is why both throttled
  // replies are retried under a limit of 1.
  EXPECT_EQ(busy.tokens.calls, (std::vector<bool>{false, false, true, true}));
}

// An error from the token provider reaches the caller unchanged. It is raised before the request
// is sent, so the client records nothing.
TEST(OneDriveGateway, ProviderErrorsPassThrough) {
  class FailingTokens final : public AccessTokenProvider {
   public:
    std::string accessToken(bool) override { throw SyncError::credentialsRevoked(); }
  } tokens;
  OneDriveScriptedClient http;
  OneDriveRecordingSleeper sleeper;
  OneDriveGateway gateway(http, tokens, url("https://graph.example/v1.0"), 3, sleeper);
  EXPECT_THROW(gateway.send(HTTPRequest(Method::get, url(kFiles + "/a"), {}, HTTPRequest::Body::none())), SyncError);
  EXPECT_TRUE(http.requests.empty());
}

// Exercises the real sleeper. A negative duration returns normally, and a thread whose token is
// already cancelled gets an exception in place of a thirty-second wait.
TEST(OneDriveGateway, MonotonicSleeperEndsOnCancellation) {
  OneDriveGateway::MonotonicSleeper sleeper;
  sleeper.sleep(0.001);
  sleeper.sleep(-1);
  CancellationToken token;
  CancellationScope scope(token);
  token.cancel();
  EXPECT_THROW(sleeper.sleep(30), CancellationError);
}

}  // namespace
}  // namespace quorvane
