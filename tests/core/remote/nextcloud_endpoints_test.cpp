/*
 * Pins how a server address and a login turn into the URLs and headers the remote layer sends.
 * Construction checks the scheme, host and extra parts of the address and trims its trailing
 * slashes; the builders then append percent-encoded segments to what remains. Refusals come back
 * as SyncError values, compared whole where the quoted address matters. The credentials tests come
 * last because they wrap an endpoints object and add the Basic header. Nothing here touches the
 * network.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/http/sync_error.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/nextcloud_endpoints.h"

namespace quorvane {
namespace {

// Throws on text that does not parse, so a mistyped address in a test stops it with that text
// instead of dereferencing an empty optional.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

// Gives back the refusal itself so that callers can compare its case and address. ADD_FAILURE is
// used because gtest's fatal macros need a void function; cancelled() only fills the return value
// once the failure is recorded.
SyncError constructionError(const std::string& server) {
  try {
    NextcloudEndpoints(url(server), "a");
  } catch (const SyncError& error) {
    return error;
  }
  ADD_FAILURE() << server;
  return SyncError::cancelled();
}

TEST(NextcloudEndpoints, KeepsAnHTTPSServerWithoutTrailingSlashes) {
  // All trailing slashes go, not just one, while an inner path such as /nc stays. Scheme case and
  // port are kept as typed, so the text is trimmed rather than rewritten.
  EXPECT_EQ(NextcloudEndpoints(url("https://cloud.example///"), "a").server().string(), "https://cloud.example");
  EXPECT_EQ(NextcloudEndpoints(url("https://cloud.example/nc/"), "a").server().string(), "https://cloud.example/nc");
  EXPECT_EQ(NextcloudEndpoints(url("HTTPS://cloud.example:8443"), "a").server().string(), "HTTPS://cloud.example:8443");

  // The error quotes the address as it was given: its trailing slash is still there, so the
  // refusal does not report the trimmed form.
  EXPECT_EQ(constructionError("http://cloud.example/"), SyncError::insecureServerURL("http://cloud.example/"));
  EXPECT_EQ(constructionError("ftp://cloud.example"), SyncError::insecureServerURL("ftp://cloud.example"));
  // Both forms parse as URLs but name no host: one slash starts a path, and three slashes leave
  // the authority empty.
  EXPECT_EQ(constructionError("https:/nohost"), SyncError::invalidServerURL("https:/nohost"));
  EXPECT_EQ(constructionError("https:///x"), SyncError::invalidServerURL("https:///x"));
  // Anything that would swallow or redirect the paths appended to the address is refused.
  EXPECT_EQ(constructionError("https://h/?q=1"), SyncError::invalidServerURL("https://h/?q=1"));
  EXPECT_EQ(constructionError("https://h/#f"), SyncError::invalidServerURL("https://h/#f"));
  // Only the case is compared here, since the next line requires that the message does not repeat
  // the password.
  EXPECT_EQ(constructionError("https://u:secret@h/").errorCase(), SyncError::Case::invalidServerURL);
  EXPECT_EQ(std::string(constructionError("https://u:secret@h/").what()).find("secret"), std::string::npos);
}

TEST(NextcloudEndpoints, EveryURLOfTheAccount) {
  const NextcloudEndpoints endpoints(url("https://cloud.example/nc/"), "jean dupont@example.org");
  const std::string files = "https://cloud.example/nc/remote.php/dav/files/jean%20dupont@example.org";
  const std::string uploads = "https://cloud.example/nc/remote.php/dav/uploads/jean%20dupont@example.org";
  EXPECT_EQ(endpoints.filesRoot().string(), files);
  EXPECT_EQ(endpoints.uploadsRoot().string(), uploads);
  // An empty path and a lone slash both mean the account's root, which carries no trailing slash.
  EXPECT_EQ(endpoints.fileURL("").string(), files);
  EXPECT_EQ(endpoints.fileURL("/").string(), files);
  // A relative path gains its leading slash. Encoding # as %23 and ? as %3F keeps them in the
  // name; left bare they would start a fragment or a query.
  EXPECT_EQ(endpoints.fileURL("Quorvane/Médias/a b#1?.m4a").string(), files + "/Quorvane/M%C3%A9dias/a%20b%231%3F.m4a");
  // A session identifier is one segment, so its slash becomes %2F, whereas fileURL treats a slash
  // as a separator.
  EXPECT_EQ(endpoints.uploadSessionURL("t/1").string(), uploads + "/t%2F1");
  EXPECT_EQ(endpoints.uploadChunkURL("t1", "3").string(), uploads + "/t1/3");
  EXPECT_EQ(endpoints.uploadAssemblyURL("t1").string(), uploads + "/t1/.file");
  EXPECT_EQ(endpoints.destinationHeader("/x/y"), files + "/x/y");
  EXPECT_EQ(endpoints.capabilitiesURL().string(), "https://cloud.example/nc/ocs/v2.php/cloud/capabilities?format=json");
  EXPECT_EQ(endpoints.loginFlowStartURL().string(), "https://cloud.example/nc/index.php/login/v2");
}

TEST(NextcloudEndpoints, LoginNamesAreEncodedAsOneSegment) {
  // The colon, slash and percent sign are encoded, and the last row lists punctuation that must
  // pass through unchanged. Encoding more than that would alter the URLs compared elsewhere in
  // these tests.
  const std::pair<const char*, const char*> logins[] = {
      {"jean.dupont@example.org", "jean.dupont@example.org"},
      {"a b", "a%20b"},
      {"dom:user", "dom%3Auser"},
      {"a/b", "a%2Fb"},
      {"Zoë", "Zo%C3%AB"},
      {"100%", "100%25"},
      {"!$&'()*+,-.=@_~", "!$&'()*+,-.=@_~"},
  };
  for (const auto& [login, encoded] : logins) {
    SCOPED_TRACE(login);
    EXPECT_EQ(NextcloudEndpoints(url("https://h"), login).filesRoot().string(),
              std::string("https://h/remote.php/dav/files/") + encoded);
  }
}

TEST(NextcloudEndpoints, BuildersRefuseAddressesThatWouldReachAnotherResource) {
  const NextcloudEndpoints endpoints(url("https://h"), "a");
  // Dot segments are removed when a URL is resolved, so /Quorvane/.. would address the account's
  // root. They are refused at the start, middle and end of a path, for the request URL and the
  // Destination header alike.
  for (const char* path : {"/Quorvane/..", "..", "/a/./b", "/a/../../b"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(endpoints.fileURL(path), SyncError);
    EXPECT_THROW(endpoints.destinationHeader(path), SyncError);
  }
  EXPECT_THROW(endpoints.uploadSessionURL(".."), SyncError);
  EXPECT_THROW(endpoints.uploadChunkURL("t", "."), SyncError);
  // A login is a segment too: two dots in its place would climb out of the files collection.
  EXPECT_THROW(NextcloudEndpoints(url("https://h"), "..").fileURL("/x"), SyncError);
  try {
    endpoints.fileURL("/a/..");
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::invalidServerURL("https://h/remote.php/dav/files/a/a/.."));
  }
  // Dots inside a name are ordinary characters.
  EXPECT_EQ(endpoints.fileURL("/a..b/.hidden/...").string(), "https://h/remote.php/dav/files/a/a..b/.hidden/...");
}

// fileURL takes a root parsed once and appends the encoded path: the URL must be the one the
// whole text, formatted and parsed, gives, whatever the names.
TEST(NextcloudEndpoints, FileURLsAreTheFormattedTextParsed) {
  // The accounts vary what sits before the path: a trimmed slash, a port, a bracketed IPv6 host
  // and a login whose slash must be encoded.
  const std::pair<const char*, const char*> accounts[] = {
      {"https://cloud.example/nc/", "jean dupont@example.org"}, {"HTTPS://h:8443", "a"}, {"https://[::1]:9/x", "Zoë/1"}};
  const char* paths[] = {"", "/", "//", "memos", "/Quorvane/memos/", "a//b/", "Quorvane/Médias/a b#1?.m4a",
                         "/%41/%/100%", "/a:b/c@d/e;f=g", "/..a/a../...", "/ /\t/\\", "/x?y#z", "/[]{}<>\"|^`",
                         "/\u202e\u00a0\ufeff", "/entries/pages/0f0e0d0c-0b0a-4909-8807-060504030201/r.json"};
  for (const auto& [server, login] : accounts) {
    const NextcloudEndpoints endpoints(url(server), login);
    // Starts from the trimmed server, because the raw text may end in a slash that would be
    // doubled here.
    const std::string root = endpoints.server().string() + "/remote.php/dav/files/" +
                             NextcloudEndpoints::encodeSegment(login);
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(server) + " " + path);
      const Url built = endpoints.fileURL(path);
      const std::optional<Url> parsed = Url::parse(root + NextcloudEndpoints::encodePath(path));
      // Fatal, since the comparisons below dereference the parsed URL.
      ASSERT_TRUE(parsed);
      EXPECT_EQ(built.string(), parsed->string());
      // Equal text is not enough: a URL extended after parsing could hold the right string with a
      // host, path or query that no longer matches it. Each component is therefore compared as
      // well.
      EXPECT_EQ(built.host(), parsed->host());
      EXPECT_EQ(built.port(), parsed->port());
      EXPECT_EQ(built.path(), parsed->path());
      EXPECT_EQ(built.query(), parsed->query());
      EXPECT_EQ(built.fragment(), parsed->fragment());
      EXPECT_EQ(endpoints.destinationHeader(path), parsed->string());
    }
  }
  // Dot segments are still refused with the text that would have been sent.
  const NextcloudEndpoints endpoints(url("https://h/nc"), "a");
  for (const char* path : {"/.", "./x", "/a/../b", "//..//"}) {
    SCOPED_TRACE(path);
    try {
      endpoints.fileURL(path);
      ADD_FAILURE();
    } catch (const SyncError& error) {
      // The expected text calls encodePath on the same dotted path, so encodePath itself must let
      // dots through; the refusal belongs to fileURL.
      EXPECT_EQ(error, SyncError::invalidServerURL("https://h/nc/remote.php/dav/files/a" + NextcloudEndpoints::encodePath(path)));
    }
  }
}

TEST(NextcloudEndpoints, PathEncodingAndDecoding) {
  // Empty segments collapse, as in a//b/ giving /a/b. An empty path and a single slash give
  // nothing to append, but two slashes give one.
  const std::pair<const char*, const char*> paths[] = {
      {"memos", "/memos"}, {"/memos", "/memos"}, {"a//b/", "/a/b"}, {"//", "/"}, {"", ""}, {"/", ""},
      {"Médias", "/M%C3%A9dias"},
  };
  for (const auto& [path, encoded] : paths) EXPECT_EQ(NextcloudEndpoints::encodePath(path), encoded) << path;
  EXPECT_EQ(NextcloudEndpoints::decodePath("M%C3%A9dias"), "Médias");
  // Decoding falls back to the input when it cannot succeed: a percent sign without two digits
  // stays, and so does %FF, which is not valid UTF-8.
  EXPECT_EQ(NextcloudEndpoints::decodePath("100%"), "100%");
  EXPECT_EQ(NextcloudEndpoints::decodePath("%FF"), "%FF");
  EXPECT_EQ(NextcloudEndpoints::normalized(url("https://h//")).string(), "https://h");
}

TEST(NextcloudCredentials, BasicAuthorisationAndTheThreeAccountHeaders) {
  // The password holds a colon on purpose. Basic joins login and password with a colon and the
  // reader splits at the first one, so later colons belong to the password.
  const NextcloudCredentials credentials{NextcloudEndpoints(url("https://h"), "zoë@x"), "p:w"};
  EXPECT_EQ(credentials.authorizationHeader(), "Basic em/Dq0B4OnA6dw==");
  EXPECT_EQ(credentials.headers("UA/1"), (HTTPHeaders{{"Authorization", "Basic em/Dq0B4OnA6dw=="},
                                                      {"User-Agent", "UA/1"},
                                                      {"OCS-APIRequest", "true"}}));
  // An empty password still leaves the separator, so the encoded text is "a:".
  const NextcloudCredentials empty{NextcloudEndpoints(url("https://h"), "a"), ""};
  EXPECT_EQ(empty.authorizationHeader(), "Basic YTo=");

  // Credentials granted by a login flow go through the same endpoint construction: the slash is
  // trimmed, and a plain http server is refused even though the grant itself was well formed.
  const auto granted = NextcloudCredentials::from({url("https://h/nc/"), "a", "pw"});
  EXPECT_EQ(granted.endpoints.server().string(), "https://h/nc");
  EXPECT_THROW(NextcloudCredentials::from({url("http://h"), "a", "pw"}), SyncError);
}

}  // namespace
}  // namespace quorvane
