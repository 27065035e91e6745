#include <gtest/gtest.h>

#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/xml_parse_error.h"

namespace quorvane {
namespace {

using Parser = WebDAVMultistatusParser;
const char* const kRoot = "/remote.php/dav/files/account";

// A PROPFIND answer as Nextcloud writes it: namespaces d/s/oc/nc, W/ ETags, oc:fileid,
// oc:checksums, a 404 propstat for what a folder lacks, absolute and relative hrefs.
const char* const kNextcloudListing = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" xmlns:oc="http://owncloud.org/ns" xmlns:nc="http://nextcloud.org/ns">
 <d:response>
  <d:href>/remote.php/dav/files/account/Quorvane/memos/</d:href>
  <d:propstat>
   <d:prop>
    <d:getetag>&quot;65f1c0a2d9e4b&quot;</d:getetag>
    <d:getlastmodified>Wed, 13 Mar 2024 10:00:02 GMT</d:getlastmodified>
    <d:resourcetype><d:collection/></d:resourcetype>
    <oc:fileid>00000412ocnca1b2</oc:fileid>
   </d:prop>
   <d:status>HTTP/1.1 200 OK</d:status>
  </d:propstat>
  <d:propstat>
   <d:prop>
    <d:getcontentlength/>
    <oc:checksums/>
   </d:prop>
   <d:status>HTTP/1.1 404 Not Found</d:status>
  </d:propstat>
 </d:response>
 <d:response>
  <d:href>https://cloud.example:8443/remote.php/dav/files/account/Quorvane/memos/Notes%20vocales/01HX.json</d:href>
  <d:propstat>
   <d:prop>
    <d:getetag>W/"5f-2"</d:getetag>
    <d:getcontentlength>1234</d:getcontentlength>
    <d:getlastmodified>Wed, 13 Mar 2024 10:00:01 GMT</d:getlastmodified>
    <d:resourcetype/>
    <oc:fileid>00000413ocnca1b2</oc:fileid>
    <oc:checksums><oc:checksum>SHA1:aa MD5:bb SHA256:cc</oc:checksum></oc:checksums>
   </d:prop>
   <d:status>HTTP/1.1 200 OK</d:status>
  </d:propstat>
 </d:response>
 <d:response>
  <d:href>/remote.php/dav/files/account/Quorvane/memos/a%2Fb.m4a</d:href>
  <d:propstat>
   <d:prop><d:getetag>"x"</d:getetag><d:getcontentlength>12</d:getcontentlength></d:prop>
   <d:status>HTTP/1.1 200 OK</d:status>
  </d:propstat>
 </d:response>
</d:multistatus>)";

TEST(WebDAVMultistatus, ReadsANextcloudListing) {
  const WebDAVMultistatus listing = Parser::parse(kNextcloudListing, kRoot);
  ASSERT_EQ(listing.entries.size(), 3u);

  WebDAVEntry folder;
  folder.href = "/remote.php/dav/files/account/Quorvane/memos/";
  folder.path = "/Quorvane/memos";
  folder.isCollection = true;
  folder.etag = "65f1c0a2d9e4b";
  folder.lastModified = "Wed, 13 Mar 2024 10:00:02 GMT";
  folder.fileID = "00000412ocnca1b2";
  EXPECT_EQ(listing.entries[0], folder);

  const WebDAVEntry& file = listing.entries[1];
  EXPECT_EQ(file.path, "/Quorvane/memos/Notes vocales/01HX.json");
  EXPECT_FALSE(file.isCollection);
  EXPECT_EQ(file.etag, "5f-2");
  EXPECT_EQ(file.contentLength, 1234);
  EXPECT_EQ(file.fileID, "00000413ocnca1b2");
  EXPECT_EQ(file.checksums, (std::map<std::string, std::string>{{"sha1", "aa"}, {"md5", "bb"}, {"sha256", "cc"}}));
  EXPECT_EQ(file.filename(), "01HX.json");

  // An encoded slash is decoded like any other byte and becomes a separator.
  EXPECT_EQ(listing.entries[2].path, "/Quorvane/memos/a/b.m4a");
  EXPECT_EQ(listing.entries[2].href, "/remote.php/dav/files/account/Quorvane/memos/a%2Fb.m4a");

  EXPECT_EQ(listing.syncToken, std::nullopt);
  EXPECT_EQ(listing.files().size(), 2u);
  EXPECT_TRUE(listing.deletedPaths().empty());
  // A trailing "/" on the root changes nothing.
  EXPECT_EQ(Parser::parse(kNextcloudListing, "/remote.php/dav/files/account/"), listing);
}

TEST(WebDAVMultistatus, ReadsASyncCollectionReport) {
  const char* body = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:oc="http://owncloud.org/ns">
 <d:response><d:href>/remote.php/dav/files/account/Q/memos/gone.json</d:href><d:status>HTTP/1.1 404 Not Found</d:status>
  <d:propstat><d:prop><d:getetag>"resurrected"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
 </d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/memos/new.json</d:href>
  <d:propstat><d:prop><d:getetag>"n1"</d:getetag><d:getcontentlength>+7</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
  <d:propstat><d:prop><d:getetag>"later"</d:getetag><d:getcontentlength>oops</d:getcontentlength></d:prop><d:status>HTTP/1.1 206 Partial</d:status></d:propstat>
  <d:propstat><d:prop><d:getetag>"ignored"</d:getetag></d:prop></d:propstat>
  <d:propstat><d:prop><d:getetag>"ignored"</d:getetag></d:prop><d:status>garbled</d:status></d:propstat>
 </d:response>
 <d:sync-token>http://sabre.io/ns/sync/42</d:sync-token>
</d:multistatus>)";
  const WebDAVMultistatus report = Parser::parse(body, kRoot);
  ASSERT_EQ(report.entries.size(), 2u);
  EXPECT_TRUE(report.entries[0].isDeleted);
  EXPECT_EQ(report.entries[0].etag, std::nullopt) << "a deleted response's propstats are not read";
  EXPECT_EQ(report.deletedPaths(), std::vector<std::string>{"/Q/memos/gone.json"});
  EXPECT_EQ(report.entries[1].etag, "later") << "a later applied propstat overwrites";
  EXPECT_EQ(report.entries[1].contentLength, 7) << "an unreadable length leaves the earlier one";
  EXPECT_EQ(report.syncToken, "http://sabre.io/ns/sync/42");
  EXPECT_EQ(Parser::parse("<d:multistatus xmlns:d='DAV:'><d:sync-token/></d:multistatus>", kRoot).syncToken, "");
}

TEST(WebDAVMultistatus, PropertiesFollowTheFirstElementAndIgnoreEmptyOnes) {
  const char* body = R"(<multistatus><response><href>/remote.php/dav/files/account/f</href>
  <propstat><status>HTTP/1.1 200 OK</status><prop>
   <getetag/><getcontentlength></getcontentlength><fileid/>
   <checksums>SHA1:direct<checksum>SHA1:ab MD5:cd</checksum><checksum>sha1:ef noColon :x y:</checksum></checksums>
  </prop></propstat></response></multistatus>)";
  const WebDAVEntry entry = Parser::parse(body, kRoot).entries.at(0);
  EXPECT_EQ(entry.etag, std::nullopt);
  EXPECT_EQ(entry.contentLength, std::nullopt);
  EXPECT_EQ(entry.fileID, std::nullopt);
  EXPECT_EQ(entry.checksums, (std::map<std::string, std::string>{{"sha1", "ef"}, {"md5", "cd"}}));
}

TEST(WebDAVMultistatus, DropsEntriesWhosePathCouldReachAnotherResource) {
  const char* body = R"(<d:multistatus xmlns:d="DAV:">
 <d:response><d:href>/remote.php/dav/files/account/Q/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/..</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/%2E%2E/other</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/a%2F..%2F..%2Fx</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/./x</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/nul%00x</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/dav/files/account/Q/a..b/.hidden</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";
  const WebDAVMultistatus listing = Parser::parse(body, kRoot);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].path, "/Q");
  EXPECT_EQ(listing.entries[1].path, "/Q/a..b/.hidden");
}

TEST(WebDAVMultistatus, RefusesWhatIsNotAMultistatus) {
  const std::pair<const char*, std::string> malformed[] = {
      {"<d:error xmlns:d='DAV:'/>", "élément « multistatus » attendu, « error » reçu"},
      {"<multistatus><response><href></href></response></multistatus>", "réponse sans « href »"},
      {"<multistatus><response><propstat/></response></multistatus>", "réponse sans « href »"},
      // Responses are read as the scanner reaches them; the faults still show in the order of
      // the document as a whole: the root before its responses, the first faulty response.
      {"<error><response><propstat/></response></error>", "élément « multistatus » attendu, « error » reçu"},
      {"<multistatus><response><href>/remote.php/dav/files/account/a</href></response><response><href/></response>"
       "<response><propstat/></response></multistatus>",
       "réponse sans « href »"},
  };
  for (const auto& [body, text] : malformed) {
    SCOPED_TRACE(body);
    try {
      Parser::parse(body, kRoot);
      ADD_FAILURE();
    } catch (const SyncError& error) {
      EXPECT_EQ(error, SyncError::malformedResponse(text));
    }
  }
  EXPECT_THROW(Parser::parse("<multistatus>", kRoot), XMLParseError);
  // A faulty response ahead of a fault of the document: the document's is the one said.
  EXPECT_THROW(Parser::parse("<multistatus><response><propstat/></response><a></b></multistatus>", kRoot),
               XMLParseError);
  try {
    Parser::parse("\xc3(", kRoot);
    ADD_FAILURE();
  } catch (const XMLParseError& error) {
    EXPECT_EQ(error, XMLParseError::notUTF8());
  }
}

TEST(WebDAVMultistatus, HrefsThatDoNotDecodeAreUsedAsSent) {
  const WebDAVEntry entry =
      Parser::parse("<multistatus><response><href>%zz</href></response></multistatus>", kRoot).entries.at(0);
  EXPECT_EQ(entry.href, "%zz");
  EXPECT_EQ(entry.path, "%zz");
  EXPECT_EQ(Parser::parse("<multistatus><response><href>/remote.php/dav/files/account/a+b%C3%A9</href></response></multistatus>", kRoot)
                .entries.at(0)
                .path,
            "/a+bé");
}

TEST(WebDAVMultistatus, RelativePaths) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/remote.php/dav/files/account/", kRoot, "/"},
      {"/remote.php/dav/files/account", kRoot, "/"},
      {"/remote.php/dav/files/account/Notes vocales/a.json", kRoot, "/Notes vocales/a.json"},
      {"https://h:8443/remote.php/dav/files/account/x/", kRoot, "/x"},
      {"https://h:8443", kRoot, "https://h:8443"},
      {"/elsewhere/y/", kRoot, "/elsewhere/y"},
      {"/a///", "", "/a"},
      {"///", "", "/"},
      {"/remote.php/dav/files/account/x/", "/remote.php/dav/files/account/", "/x"},
  };
  for (const auto& [reference, root, expected] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(Parser::relativePath(reference, root), expected);
  }
}

TEST(WebDAVMultistatus, StatusLinesETagsAndChecksums) {
  const std::pair<const char*, std::optional<int64_t>> statuses[] = {
      {"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 200", 200}, {"OK", std::nullopt},
      {"HTTP/1.1  +207  Multi", 207},  {"", std::nullopt},     {"HTTP/1.1\t200", std::nullopt},
  };
  for (const auto& [line, code] : statuses) EXPECT_EQ(Parser::statusCode(line), code) << line;

  const std::pair<const char*, const char*> etags[] = {
      {"\"abc\"", "abc"}, {"W/\"abc\"", "abc"}, {"abc", "abc"},       {" \t\"abc\"\u00a0", "abc"},
      {"w/\"abc\"", "w/\"abc"}, {"W/ \"abc\"", " \"abc"}, {"\"", ""}, {"\"\"", ""},
  };
  for (const auto& [raw, normal] : etags) EXPECT_EQ(Parser::normalizeETag(raw), normal) << raw;

  EXPECT_EQ(Parser::parseChecksums("SHA1:aa MD5:bb SHA256:cc"),
            (std::map<std::string, std::string>{{"sha1", "aa"}, {"md5", "bb"}, {"sha256", "cc"}}));
  EXPECT_EQ(Parser::parseChecksums("\n ADLER32:a:b\u2003sha1:1 SHA1:2 "),
            (std::map<std::string, std::string>{{"adler32", "a:b"}, {"sha1", "2"}}));
}

TEST(WebDAVEntry, JSONFormRoundTripsAndLeavesOutAbsentMembers) {
  WebDAVEntry entry;
  entry.href = "/remote.php/dav/files/a/x";
  entry.path = "/x";
  EXPECT_EQ(json::write(entry.toJSON(), json::Style::compactEscaped),
            R"({"href":"\/remote.php\/dav\/files\/a\/x","path":"\/x","isCollection":false,"checksums":{},"isDeleted":false})");
  entry.etag = "e";
  entry.contentLength = 5;
  entry.lastModified = "d";
  entry.fileID = "7";
  entry.checksums = {{"sha1", "aa"}};
  entry.isCollection = true;
  const json::Value parsed = json::parse(json::write(entry.toJSON(), json::Style::compactEscaped));
  EXPECT_EQ(WebDAVEntry::fromJSON(json::Reader(parsed)), entry);

  for (const char* missing : {"href", "path", "isCollection", "checksums", "isDeleted"}) {
    json::Value broken = parsed;
    broken.erase(missing);
    EXPECT_THROW(WebDAVEntry::fromJSON(json::Reader(broken)), json::DecodingError) << missing;
  }
  json::Value minimal = json::parse(R"({"href":"h","path":"/","isCollection":true,"isDeleted":false,"checksums":{},"extra":1})");
  EXPECT_EQ(WebDAVEntry::fromJSON(json::Reader(minimal)).etag, std::nullopt);
}

}  // namespace
}  // namespace quorvane
