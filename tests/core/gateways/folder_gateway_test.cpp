/*
 * Drives a gateway that answers WebDAV requests from a local folder, and checks both its answers
 * and what is then on disk. A test builds a request on one fixed URL root, passes it to the
 * gateway, and compares status, headers, parsed entries and folder contents. A stored file first
 * waits under a hidden name, so a test that looks for it on disk must first call
 * makeChangesDurable, request a listing, a removal or a move, or end the gateway. The closing
 * tests take the same listing directly and through XML and require equal results.
 */
#include "core/gateways/folder_gateway.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "bridge/linux_checksum.h"
#include "core/common/file_system.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/webdav_multistatus.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;
using Method = HTTPRequest::Method;

// Paths are appended to this as they stand, so they must already be percent-encoded, and they
// carry their own leading slash. Without one the last segment grows: "2/sync" gives
// ".../files/folder2/sync", which one case below relies on.
const std::string kBase = "https://folder.invalid/remote.php/dav/files/folder";

HTTPRequest request(Method method, const std::string& path, HTTPHeaders headers = {},
                    HTTPRequest::Body body = HTTPRequest::Body::none()) {
  // The parsed URL is dereferenced unchecked, so a path given here has to form a parsable URL. Bad
  // URLs are tried only as header values, in the Destination of a move.
  return HTTPRequest(method, *Url::parse(kBase + path), std::move(headers), std::move(body));
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so without the sort the comparisons with literal lists
  // would depend on the file system.
  std::sort(out.begin(), out.end());
  return out;
}

// Sets access and modification time alike, and of a link itself rather than its target. Writing a
// file moves its time again, so call this after the last write. The ASSERT leaves only this helper
// on failure; the calling test goes on.
void setModificationTime(const fs::path& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives the tag as the gateway computes it from the file's attributes, without quotes. The ETag
// header carries it in quotes, so callers add them before comparing, while parsed listing entries
// hold it bare.
std::string etagOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return FolderGateway::entityTag(st);
}

// Gives each test a fresh temporary directory holding the served folder "sync" and a neighbour
// "outside" that requests must not reach. Member order matters: the gateway is built from dir,
// checksum and access, and being declared last it is destroyed first, while the directory still
// exists.
class FolderGatewayTest : public ::testing::Test {
 protected:
  FolderGatewayTest() {
    // Members are initialised before this body runs, so the gateway is constructed ahead of this
    // line. The folder has to exist by the first request, not at construction.
    fs::create_directories(dir / "sync");
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside/secret.txt", "secret");
  }

  // Lists through the XML answer. Parsing against the gateway's root path turns an href such as
  // /remote.php/dav/files/folder/sync/a.txt into the entry path /sync/a.txt. The status check is
  // not fatal, so a body with another status is still parsed.
  WebDAVMultistatus list(const std::string& path, const char* depth = "1") {
    const HTTPResponse response = gateway.send(request(Method::propfind, path, {{"Depth", depth}}));
    EXPECT_EQ(response.status, 207) << path;
    return WebDAVMultistatusParser::parse(response.body, FolderGateway::davRootPath);
  }

  int statusOf(Method method, const std::string& path, HTTPHeaders headers = {}) {
    return gateway.send(request(method, path, std::move(headers))).status;
  }

  TempDir dir;
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway{dir / "sync", checksum, access};
};

// A path that does not lead into the served folder gets 501, whether or not anything exists there:
// /missing is 501 here, while a missing name inside the folder, such as /sync/none, is 404 in the
// tests below. Dot segments are refused even where they would resolve inside, as in
// /sync/./a%20b.txt.
TEST_F(FolderGatewayTest, MapsOnlyPathsInsideTheSynchronisedFolder) {
  writeFile(dir / "sync/a b.txt", "x");
  writeFile(dir / "sync/sub/c.txt", "y");
  // A neighbour whose name begins with the served folder's name: comparing path text by prefix
  // alone would let /sync2 through.
  fs::create_directories(dir / "sync2");
  const std::pair<std::string, int> cases[] = {
      {"/sync", 207},
      {"/sync/", 207},
      {"//sync//sub//", 207},
      {"/sync/a%20b.txt", 207},
      {"/sync/sub%2Fc.txt", 207},  // decoded before it is split: sub/c.txt
      {"", 501},                   // the account root, which also holds what lies beside the folder
      {"/", 501},
      {"/outside", 501},
      {"/outside/secret.txt", 501},
      {"/sync2", 501},
      {"/sync/../outside/secret.txt", 501},
      {"/sync/%2e%2e/outside/secret.txt", 501},
      {"/sync/%2E%2E%2Foutside%2Fsecret.txt", 501},
      {"/sync/./a%20b.txt", 501},
      {"/sync/a%00b", 501},
      {"/sync/a%5Cb", 501},
      {"2/sync", 501},  // the root's letters followed by more
      {"/missing", 501},
  };
  // Depth 0 is enough here, since only the mapping of the path is tested and not what the folder
  // holds.
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(statusOf(Method::propfind, path, {{"Depth", "0"}}), expected) << path;
  // The root before the folder name must match too: another last segment in place of "folder" is
  // refused although the path ends in /sync.
  EXPECT_EQ(gateway.send(HTTPRequest(Method::propfind, *Url::parse("https://folder.invalid/remote.php/dav/files/jean/sync"),
                                     {}, HTTPRequest::Body::none()))
                .status,
            501);
  EXPECT_EQ(statusOf(Method::get, "/outside/secret.txt"), 501);
}

// Each case starts from an absent or an "old" target, sends the same PUT, and checks status,
// bytes, tags and the absence of leftovers. If-None-Match counts only as "*"; If-Match is compared
// after dropping surrounding spaces, the quotes and a W/ prefix. If-Match on a missing file fails
// with 412.
TEST_F(FolderGatewayTest, PutConditions) {
  const fs::path target = dir / "sync/f.txt";
  struct Case {
    const char* name;
    bool exists;
    HTTPHeaders headers;
    int expected;
  };
  // Stands in the table for a tag that depends on the modification time and so is unknown until
  // the case has written its file. The loop below swaps it in: with "old" on disk, W/"__current__"
  // becomes W/"3-..." followed by the time.
  const std::string current = "__current__";
  const Case cases[] = {
      {"new file, If-None-Match *", false, {{"If-None-Match", "*"}}, 201},
      {"existing file, If-None-Match *", true, {{"If-None-Match", "*"}}, 412},
      {"existing file, other If-None-Match ignored", true, {{"If-None-Match", "\"abc\""}}, 201},
      {"existing file, weak quoted If-Match", true, {{"If-Match", "W/\"" + current + "\""}}, 201},
      {"existing file, quoted If-Match", true, {{"If-Match", " \"" + current + "\" "}}, 201},
      {"existing file, other If-Match", true, {{"If-Match", "\"1-2\""}}, 412},
      {"new file, If-Match", false, {{"If-Match", "\"1-2\""}}, 412},
      {"existing file, no condition", true, {}, 201},
      {"lower-case header names are other headers", true, {{"if-none-match", "*"}}, 201},
  };
  for (const Case& c : cases) {
    // Removes what the previous case stored, so that the exists flag alone decides the starting
    // state.
    fs::remove(target);
    if (c.exists) writeFile(target, "old");
    HTTPHeaders headers = c.headers;
    for (auto& [name, value] : headers)
      if (const size_t at = value.find(current); at != std::string::npos) value.replace(at, current.size(), etagOf(target));
    const HTTPResponse response =
        gateway.send(request(Method::put, "/sync/f.txt", headers, HTTPRequest::Body::data("new")));
    // A stored file waits under a hidden name until this call; without it the reads below would
    // still find "old" or no file. After a 412 nothing waits, and the call has to leave the folder
    // as it was.
    gateway.makeChangesDurable();
    EXPECT_EQ(response.status, c.expected) << c.name;
    if (c.expected == 201) {
      EXPECT_EQ(readFile(target), "new") << c.name;
      EXPECT_EQ(response.header("ETag"), "\"" + etagOf(target) + "\"") << c.name;
      EXPECT_EQ(response.header("OC-ETag"), response.header("ETag")) << c.name;
    } else {
      // A refused condition answers with the bare status, so no tag of the current file is given
      // away with it.
      EXPECT_TRUE(response.headers.empty() && response.body.empty()) << c.name;
      if (c.exists) EXPECT_EQ(readFile(target), "old") << c.name;
      else EXPECT_FALSE(fs::exists(target)) << c.name;
    }
    // The whole folder is compared, not just the target, so a temporary file left by a stored or
    // refused PUT would show up here.
    EXPECT_EQ(names(dir / "sync"), (c.exists || c.expected == 201 ? std::vector<std::string>{"f.txt"} : std::vector<std::string>{}))
        << c.name;
  }

  // Parents are never created; a file in the way of a parent is no folder.
  EXPECT_EQ(gateway.send(request(Method::put, "/sync/no/f.txt", {}, HTTPRequest::Body::data("x"))).status, 409);
  // f.txt exists at this point because the last case of the loop ended with 201.
  EXPECT_EQ(gateway.send(request(Method::put, "/sync/f.txt/g.txt", {}, HTTPRequest::Body::data("x"))).status, 409);

  // A file body is copied and left in place; an empty body gives an empty file.
  writeFile(dir / "source.bin", std::string(100'000, 'z'));
  // 100,000 bytes make a partial copy visible in the comparison below, which a file of a few bytes
  // might not.
  EXPECT_EQ(gateway.send(request(Method::put, "/sync/big.bin", {}, HTTPRequest::Body::file(dir / "source.bin"))).status, 201);
  EXPECT_EQ(gateway.send(request(Method::put, "/sync/empty", {}, HTTPRequest::Body::none())).status, 201);
  gateway.makeChangesDurable();
  EXPECT_EQ(readFile(dir / "sync/big.bin"), std::string(100'000, 'z'));
  EXPECT_TRUE(fs::exists(dir / "source.bin"));
  EXPECT_EQ(fs::file_size(dir / "sync/empty"), 0u);

  // A failed write throws and leaves no temporary file behind.
  EXPECT_THROW(gateway.send(request(Method::put, "/sync/lost.bin", {}, HTTPRequest::Body::file(dir / "absent.bin"))),
               FileSystemError);
  EXPECT_EQ(names(dir / "sync"), (std::vector<std::string>{"big.bin", "empty", "f.txt"}));
}

// Follows stored files from their hidden name to their final one. Between the two, the gateway has
// to answer from the waiting file, and each event that publishes it is tried in turn: a listing, a
// removal, a move, an explicit call and the gateway's end.
TEST_F(FolderGatewayTest, StoredFilesTakeTheirNamesOnlyOnceDurable) {
  const auto put = [&](const std::string& path, const char* bytes, HTTPHeaders headers = {}) {
    return gateway.send(request(Method::put, path, std::move(headers), HTTPRequest::Body::data(bytes)));
  };
  // Collects the names that mark a waiting upload, so that an empty result means that everything
  // was published or cleaned up.
  const auto hidden = [&] {
    std::vector<std::string> out;
    for (const std::string& name : names(dir / "sync"))
      if (name.starts_with(".quorvane-") && name.ends_with(".part")) out.push_back(name);
    return out;
  };

  // Waiting under a hidden name, yet read back, replaced and conditioned on as the stored file.
  const HTTPResponse stored = put("/sync/a.txt", "one");
  ASSERT_EQ(stored.status, 201);
  EXPECT_FALSE(fs::exists(dir / "sync/a.txt"));
  // The upload waits inside the served folder itself, not in a separate temporary directory.
  EXPECT_EQ(hidden().size(), 1u);
  const HTTPResponse read = gateway.send(request(Method::get, "/sync/a.txt"));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "one");
  EXPECT_EQ(read.header("ETag"), stored.header("ETag"));
  // The download path finds the waiting file too, and reports the same tag as the PUT did, so a
  // client may compare the two.
  const HTTPResponse copied = gateway.download(request(Method::get, "/sync/a.txt"), dir / "copy");
  EXPECT_EQ(copied.status, 200);
  EXPECT_EQ(copied.header("ETag"), stored.header("ETag"));
  EXPECT_EQ(readFile(dir / "copy"), "one");
  EXPECT_EQ(put("/sync/a.txt", "two", {{"If-None-Match", "*"}}).status, 412);
  // The tag of the first store is accepted although a.txt has no name on disk yet, so the
  // condition is judged on the waiting version. The If-None-Match just above fails for the same
  // reason.
  const HTTPResponse replaced = put("/sync/a.txt", "two", {{"If-Match", *stored.header("ETag")}});
  EXPECT_EQ(replaced.status, 201);

  // A listing, a removal or a move first gives every waiting file its name.
  EXPECT_EQ(put("/sync/b.txt", "bee").status, 201);
  std::map<std::string, std::optional<std::string>> listed;
  // The request made by list() is what publishes a.txt and b.txt, so the two reads below must come
  // after it.
  for (const WebDAVEntry& entry : list("/sync").entries) listed[entry.path] = entry.etag;
  EXPECT_EQ(readFile(dir / "sync/a.txt"), "two");
  EXPECT_EQ(readFile(dir / "sync/b.txt"), "bee");
  EXPECT_EQ(listed["/sync/a.txt"], WebDAVMultistatusParser::normalizeETag(*replaced.header("ETag")));
  // The tag sent with the PUT still fits the file after it took its name. If publishing changed
  // its size or modification time, clients would see a change they had not made.
  EXPECT_EQ("\"" + etagOf(dir / "sync/a.txt") + "\"", replaced.header("ETag"));
  EXPECT_TRUE(hidden().empty());
  EXPECT_EQ(put("/sync/c.txt", "sea").status, 201);
  // c.txt was only waiting when the removal arrived, and 204 shows that it was found. A gateway
  // that looked only at the names on disk would answer 404.
  EXPECT_EQ(statusOf(Method::delete_, "/sync/c.txt"), 204);
  EXPECT_EQ(put("/sync/d.txt", "dee").status, 201);
  EXPECT_EQ(statusOf(Method::move, "/sync/d.txt", {{"Destination", kBase + "/sync/e.txt"}}), 201);
  EXPECT_EQ(readFile(dir / "sync/e.txt"), "dee");
  EXPECT_EQ(names(dir / "sync"), (std::vector<std::string>{"a.txt", "b.txt", "e.txt"}));

  // A file that turned up at a new file's name meanwhile is not replaced: the publication fails
  // and leaves no temporary behind.
  EXPECT_EQ(put("/sync/f.txt", "ours", {{"If-None-Match", "*"}}).status, 201);
  // Written straight to disk behind the gateway's back, after its condition was checked and before
  // the waiting file takes the name.
  writeFile(dir / "sync/f.txt", "theirs");
  EXPECT_THROW(gateway.makeChangesDurable(), FileSystemError);
  EXPECT_EQ(readFile(dir / "sync/f.txt"), "theirs");
  EXPECT_TRUE(hidden().empty());

  // Whatever still waits when the gateway goes takes its name. (Another folder: a second gateway
  // on this one would wait for the first to end.)
  fs::create_directories(dir / "other");
  {
    // The first path segment is the name of the folder served, so this gateway answers under
    // /other. The inner scope ends it before the folder is inspected.
    FolderGateway other(dir / "other", checksum, access);
    EXPECT_EQ(other.send(request(Method::put, "/other/g.txt", {}, HTTPRequest::Body::data("gee"))).status, 201);
    EXPECT_FALSE(fs::exists(dir / "other/g.txt"));
  }
  EXPECT_EQ(readFile(dir / "other/g.txt"), "gee");
  EXPECT_EQ(names(dir / "other"), std::vector<std::string>{"g.txt"});
}

// A run that sends thousands of files before it records any (every note of a large journal)
// does not keep them all waiting: the store that makes the bound takes every waiting file to
// its name, and the stores after it wait again.
TEST_F(FolderGatewayTest, StoredFilesWaitingInNumbersTakeTheirNames) {
  // The index names each file and is also its content, so a file published under another's name
  // would be noticed.
  fs::create_directories(dir / "sync/many");
  const auto put = [&](size_t index) {
    const std::string name = "/sync/many/" + std::to_string(index) + ".md";
    return gateway.send(request(Method::put, name, {}, HTTPRequest::Body::data(std::to_string(index)))).status;
  };
  // Splits the folder by whether a name is that of a waiting upload; the two counts together cover
  // every file in it.
  const auto count = [&](bool hidden) {
    size_t found = 0;
    for (const std::string& name : names(dir / "sync/many")) found += FolderGateway::isUploadPartName(name) == hidden;
    return found;
  };
  // Runs through index maximumWaitingFiles - 2, which makes one store fewer than the bound, so
  // that all of them must still be waiting.
  for (size_t index = 0; index + 1 < FolderGateway::maximumWaitingFiles; ++index) ASSERT_EQ(put(index), 201);
  EXPECT_EQ(count(true), FolderGateway::maximumWaitingFiles - 1);
  EXPECT_EQ(count(false), 0u);
  // This store makes the count equal to the bound, and it is itself published with the others: no
  // hidden name remains afterwards.
  ASSERT_EQ(put(FolderGateway::maximumWaitingFiles - 1), 201);
  EXPECT_EQ(count(true), 0u);
  EXPECT_EQ(count(false), FolderGateway::maximumWaitingFiles);
  EXPECT_EQ(readFile(dir / "sync/many/17.md"), "17");
  ASSERT_EQ(put(FolderGateway::maximumWaitingFiles), 201);
  EXPECT_EQ(count(true), 1u);
  // One file waits again while 4.md already has its name, so reads have to work in both states at
  // once.
  const HTTPResponse read = gateway.send(request(Method::get, "/sync/many/4.md"));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "4");
}

// Two gateways on one folder may not run side by side: the constructor of the second blocks until
// the first is destroyed. The first is held by pointer so that it can be ended in the middle of
// the test.
TEST_F(FolderGatewayTest, ASecondGatewayOnTheFolderWaitsForTheFirstToEnd) {
  fs::create_directories(dir / "shared");
  auto first = std::make_unique<FolderGateway>(dir / "shared", checksum, access);
  EXPECT_EQ(first->send(request(Method::put, "/shared/a.txt", {}, HTTPRequest::Body::data("one"))).status, 201);
  fs::create_directory_symlink(dir / "shared", dir / "shared-link");
  std::atomic<bool> entered{false};
  std::thread second([&] {
    // Reached through a link and a trailing separator, it is still the same folder.
    FolderGateway gateway(dir / "shared-link/", checksum, access);
    // Set only once the constructor has returned, so the flag tells whether the second gateway got
    // in.
    entered = true;
    EXPECT_EQ(gateway.send(request(Method::get, "/shared-link/a.txt")).body, "one");
  });
  // Gives the thread time to reach the constructor and, if nothing held it there, to pass it and
  // set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(entered);
  first.reset();  // publishes a.txt, then lets the second in
  // The join must follow the reset: while the first gateway lives, the thread stays blocked in its
  // constructor and the join would not return.
  second.join();
  EXPECT_TRUE(entered);
  // The lock wrote nothing into the folder.
  EXPECT_EQ(names(dir / "shared"), std::vector<std::string>{"a.txt"});
}

TEST_F(FolderGatewayTest, ListingOrderMarkersAndPlaceholders) {
  // The accented literals are split because a hex escape takes every hex digit that follows:
  // "\x81b" would be read as one escape instead of a byte and the letter b.
  for (const char* name : {"b.txt", "a.txt", ".DS_Store", "._a.txt", ".quorvane-1234.part", ".photo.jpg.icloud",
                           ".quorvane-notes.txt", ".x.icloud", "..icloud", "desktop.ini", "Thumbs.db", ".stfolder",
                           ".~lock.odt#", ".syncthing.a.tmp", "e\xCC\x81" "b", "\xC3\xA9" "a"})
    writeFile(dir / "sync" / name, "12345");
  fs::create_directories(dir / "sync/dir");
  const WebDAVMultistatus listing = list("/sync");
  std::vector<std::string> paths;
  for (const WebDAVEntry& entry : listing.entries) paths.push_back(entry.path);
  // Placeholders sort by their name on disk: photo.jpg stands where .photo.jpg.icloud belongs,
  // before .quorvane-notes.txt. The last two names do not follow raw bytes, which would put 0x65
  // before 0xC3; composed and decomposed accents are ordered as the same letter, so a comes before
  // b.
  EXPECT_EQ(paths, (std::vector<std::string>{"/sync", "/sync/..icloud", "/sync/photo.jpg", "/sync/.quorvane-notes.txt",
                                              "/sync/x", "/sync/a.txt", "/sync/b.txt", "/sync/dir",
                                              "/sync/\xC3\xA9" "a", "/sync/e\xCC\x81" "b"}));
  for (const WebDAVEntry& entry : listing.entries) {
    if (entry.path == "/sync" || entry.path == "/sync/dir") {
      EXPECT_TRUE(entry.isCollection) << entry.path;
      // Folders carry neither tag nor length, so a client cannot conclude from them that the
      // contents are unchanged.
      EXPECT_FALSE(entry.etag || entry.contentLength) << entry.path;
      EXPECT_EQ(entry.href.back(), '/');
    } else if (entry.path == "/sync/photo.jpg" || entry.path == "/sync/x") {
      EXPECT_FALSE(entry.isCollection);
      // The content of a placeholder is not there, so the size on disk would mislead: no length is
      // given, and the "p-" prefix keeps its tag apart from the size-and-time tags of real files.
      EXPECT_EQ(entry.etag.value_or("").substr(0, 2), "p-") << entry.path;
      EXPECT_FALSE(entry.contentLength) << entry.path;
    } else {
      EXPECT_FALSE(entry.isCollection);
      EXPECT_EQ(entry.contentLength, 5) << entry.path;
      // substr(5) drops the leading "/sync", so "/sync/a.txt" becomes "sync/a.txt" below the
      // temporary directory.
      EXPECT_EQ(entry.etag, etagOf(dir / ("sync" + entry.path.substr(5)))) << entry.path;
    }
  }

  // A file lists itself alone, whatever the depth; depth 0 on a folder lists only the folder.
  EXPECT_EQ(list("/sync/a.txt").entries.size(), 1u);
  EXPECT_EQ(list("/sync", "0").entries.size(), 1u);
  // The subfolder dir is empty, so the count equals that of the depth 1 listing: the ten paths
  // compared above.
  EXPECT_EQ(list("/sync", "infinity").entries.size(), 10u);
  EXPECT_EQ(statusOf(Method::propfind, "/sync/none"), 404);
}

TEST_F(FolderGatewayTest, ReferencesAreEncodedAndEscaped) {
  writeFile(dir / "sync/R&D <1>.txt", "x");
  const HTTPResponse response = gateway.send(request(Method::propfind, "/sync", {{"Depth", "1"}}));
  // Two layers are at work. Percent-encoding turns the space, < and > into %20, %3C and %3E but
  // leaves &, which is legal in a path; XML escaping then turns that & into &amp;.
  EXPECT_NE(response.body.find("<d:href>/remote.php/dav/files/folder/sync/R&amp;D%20%3C1%3E.txt</d:href>"),
            std::string::npos)
      << response.body;
  // 68 is the length of the expected text: 38 characters of XML declaration and 30 of root
  // element, with no line break between them.
  EXPECT_EQ(response.body.substr(0, 68), R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)");
  // The folder comes first in its own listing, so back() is the file. Parsing has to undo both
  // layers and return the original name.
  EXPECT_EQ(WebDAVMultistatusParser::parse(response.body, FolderGateway::davRootPath).entries.back().path,
            "/sync/R&D <1>.txt");
}

TEST_F(FolderGatewayTest, EntityTag) {
  writeFile(dir / "sync/a", "12345");
  // The exact time would end in 456789. A double near 1.77 × 10⁹ seconds moves in steps of about
  // 0.24 microseconds, which makes the fraction about .123456955; after multiplying by 10⁹ the
  // steps are 256 wide, and the nearest value ends in 457024. Computing this in integers would
  // change every tag clients have recorded.
  setModificationTime(dir / "sync/a", 1'772'625'600, 123'456'789);
  // (seconds since 2001 + 978307200) × 10⁹ in double precision.
  EXPECT_EQ(etagOf(dir / "sync/a"), "5-1772625600123457024");
  writeFile(dir / "sync/b", "abcde");
  setModificationTime(dir / "sync/b", 1'772'625'600, 123'456'789);
  // Different bytes and names but equal size and time give the same tag, so the content is not
  // read to make one. The cases below show that a change of either size or time is enough to
  // change it.
  EXPECT_EQ(etagOf(dir / "sync/b"), etagOf(dir / "sync/a"));
  setModificationTime(dir / "sync/b", 1'772'625'601, 123'456'789);
  EXPECT_NE(etagOf(dir / "sync/b"), etagOf(dir / "sync/a"));
  writeFile(dir / "sync/b", "abcdef");
  setModificationTime(dir / "sync/b", 1'772'625'600, 123'456'789);
  EXPECT_NE(etagOf(dir / "sync/b"), etagOf(dir / "sync/a"));
  const HTTPResponse get = gateway.send(request(Method::get, "/sync/a"));
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "12345");
  EXPECT_EQ(get.header("ETag"), "\"5-1772625600123457024\"");
  EXPECT_EQ(get.header("OC-ETag"), get.header("ETag"));
}

// Walks the methods through their success and failure answers on one folder. The steps build on
// each other, with files moved, deleted and rewritten along the way, so a step cannot be reordered
// without checking what the later ones expect to find.
TEST_F(FolderGatewayTest, Statuses) {
  writeFile(dir / "sync/a.txt", "a");
  writeFile(dir / "sync/b.txt", "b");
  EXPECT_EQ(statusOf(Method::get, "/sync/missing"), 404);
  // A folder exists but has no bytes to give, so GET answers for it as for a missing file.
  EXPECT_EQ(statusOf(Method::get, "/sync"), 404);

  EXPECT_EQ(statusOf(Method::mkcol, "/sync/d"), 201);
  EXPECT_EQ(statusOf(Method::mkcol, "/sync/d"), 405);
  EXPECT_EQ(statusOf(Method::mkcol, "/sync/a.txt"), 405);
  // As with PUT, a missing parent is 409 and is not created on the way.
  EXPECT_EQ(statusOf(Method::mkcol, "/sync/x/y"), 409);
  EXPECT_EQ(statusOf(Method::mkcol, "/sync/a.txt/y"), 409);
  // A failing mkdir is that failure, not "exists".
  EXPECT_THROW(statusOf(Method::mkcol, "/sync/" + std::string(300, 'n')), FileSystemError);
  // Removes the served folder itself. MKCOL may make it again, although DELETE and a move of that
  // folder are refused in a later test.
  fs::remove_all(dir / "sync");
  EXPECT_EQ(statusOf(Method::mkcol, "/sync"), 201);
  writeFile(dir / "sync/a.txt", "a");
  writeFile(dir / "sync/b.txt", "b");

  const std::string destination = kBase + "/sync/b.txt";
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt"), 400);
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"Destination", "not a url"}}), 400);
  // A destination outside the served folder is a bad header, hence 400, whereas the same place as
  // a request path gives 501.
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"Destination", kBase + "/outside/a.txt"}}), 400);
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"destination", destination}}), 400);
  EXPECT_EQ(statusOf(Method::move, "/sync/none", {{"Destination", destination}}), 404);
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"Destination", kBase + "/sync/no/b.txt"}}), 409);
  // Moving a file onto itself is refused before anything is touched; the read below makes sure
  // that it was not removed as its own old target.
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"Destination", kBase + "/sync/a.txt"}}), 403);
  EXPECT_EQ(readFile(dir / "sync/a.txt"), "a");
  // b.txt exists here, so this move replaces it, and the answer is 201 all the same.
  EXPECT_EQ(statusOf(Method::move, "/sync/a.txt", {{"Destination", destination}}), 201);
  EXPECT_EQ(readFile(dir / "sync/b.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "sync/a.txt"));

  // The folder d went with the earlier remove_all and e was never made, so this relies on
  // writeFile creating missing parents. The result is a nested tree for the recursive DELETE
  // below.
  writeFile(dir / "sync/d/e/f.txt", "f");
  EXPECT_EQ(statusOf(Method::delete_, "/sync/none"), 404);
  // The condition is judged before the removal, so b.txt survives and the next request, with the
  // matching tag in its weak form, can delete it.
  EXPECT_EQ(statusOf(Method::delete_, "/sync/b.txt", {{"If-Match", "\"1-1\""}}), 412);
  EXPECT_EQ(statusOf(Method::delete_, "/sync/b.txt", {{"If-Match", "W/\"" + etagOf(dir / "sync/b.txt") + "\""}}), 204);
  EXPECT_EQ(statusOf(Method::delete_, "/sync/d"), 204);
  EXPECT_EQ(names(dir / "sync"), std::vector<std::string>{});

  writeFile(dir / "sync/h.txt", "abc");
  const HTTPResponse hash = gateway.send(request(Method::patch, "/sync/h.txt", {{"X-Recalculate-Hash", "sha256"}}));
  EXPECT_EQ(hash.status, 204);
  EXPECT_EQ(hash.header("OC-Checksum"), "SHA256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The header value is matched with regard to case: only "sha256" is taken, although the answer
  // spells it SHA256.
  EXPECT_EQ(statusOf(Method::patch, "/sync/h.txt", {{"X-Recalculate-Hash", "SHA256"}}), 501);
  EXPECT_EQ(statusOf(Method::patch, "/sync/h.txt"), 501);
  EXPECT_EQ(statusOf(Method::patch, "/sync", {{"X-Recalculate-Hash", "sha256"}}), 404);
  EXPECT_EQ(statusOf(Method::report, "/sync"), 415);
  EXPECT_EQ(statusOf(Method::post, "/sync/h.txt"), 501);

  // The destination already holds other bytes, so the download has to replace the file and not
  // append to it or refuse it.
  writeFile(dir / "copy", "old");
  const HTTPResponse copied = gateway.download(request(Method::get, "/sync/h.txt"), dir / "copy");
  EXPECT_EQ(copied.status, 200);
  EXPECT_TRUE(copied.body.empty());
  EXPECT_EQ(copied.header("ETag"), "\"" + etagOf(dir / "sync/h.txt") + "\"");
  EXPECT_EQ(readFile(dir / "copy"), "abc");
  EXPECT_EQ(gateway.download(request(Method::get, "/sync/none"), dir / "copy").status, 404);
  EXPECT_EQ(gateway.download(request(Method::get, "/sync"), dir / "copy").status, 404);
  EXPECT_EQ(gateway.download(request(Method::put, "/sync/h.txt"), dir / "copy").status, 501);
  EXPECT_EQ(gateway.download(request(Method::get, "/outside/secret.txt"), dir / "copy").status, 501);
  // Four failed downloads went to this same destination, and it still holds the bytes of the one
  // that succeeded.
  EXPECT_EQ(readFile(dir / "copy"), "abc");
}

// Links and a named pipe inside the served folder must not lead requests out of it or block them.
// Reading, removing or moving away through a link answers 404, as if it were absent. Writing to or
// below one answers 409.
TEST_F(FolderGatewayTest, ConfinedToTheSynchronisedFolder) {
  fs::create_directory_symlink(dir / "outside", dir / "sync/evil");
  fs::create_symlink(dir / "outside/secret.txt", dir / "sync/link.txt");
  writeFile(dir / "sync/a.txt", "a");
  // Opening a pipe for reading normally waits until a writer appears, so the GET on it below also
  // shows that such a file is turned away without waiting.
  ASSERT_EQ(::mkfifo((dir / "sync/fifo").c_str(), 0600), 0);

  // Links and special files are not listed and are as good as absent.
  std::vector<std::string> paths;
  for (const WebDAVEntry& entry : list("/sync").entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/sync", "/sync/a.txt"}));
  const auto body = [](const char* bytes) { return HTTPRequest::Body::data(bytes); };
  const std::string into = kBase + "/sync/evil/a.txt";
  struct Case {
    HTTPRequest request;
    int expected;
  };
  const Case cases[] = {
      {request(Method::propfind, "/sync/evil"), 404},
      {request(Method::propfind, "/sync/evil/secret.txt"), 404},
      {request(Method::get, "/sync/evil/secret.txt"), 404},
      {request(Method::get, "/sync/link.txt"), 404},
      {request(Method::get, "/sync/fifo"), 404},
      {request(Method::patch, "/sync/evil/secret.txt", {{"X-Recalculate-Hash", "sha256"}}), 404},
      {request(Method::put, "/sync/evil/new.txt", {}, body("x")), 409},
      {request(Method::put, "/sync/evil/secret.txt", {}, body("x")), 409},
      {request(Method::put, "/sync/link.txt", {}, body("x")), 409},
      {request(Method::mkcol, "/sync/evil/new"), 409},
      {request(Method::delete_, "/sync/evil/secret.txt"), 404},
      {request(Method::delete_, "/sync/evil"), 404},
      {request(Method::delete_, "/sync/link.txt"), 404},
      {request(Method::move, "/sync/evil/secret.txt", {{"Destination", kBase + "/sync/got.txt"}}), 404},
      {request(Method::move, "/sync/link.txt", {{"Destination", kBase + "/sync/got.txt"}}), 404},
      {request(Method::move, "/sync/a.txt", {{"Destination", into}}), 409},
      {request(Method::move, "/sync/a.txt", {{"Destination", kBase + "/sync/link.txt"}}), 409},
      // The folder itself and the account root are never deleted or moved.
      {request(Method::delete_, "/sync"), 403},
      {request(Method::delete_, ""), 501},
      {request(Method::move, "/sync", {{"Destination", kBase + "/sync/x"}}), 403},
      {request(Method::move, "/sync/a.txt", {{"Destination", kBase + "/sync"}}), 403},
      {request(Method::move, "/sync/a.txt", {{"Destination", kBase}}), 400},
  };
  // The cases share one folder and none of them may change it: several move a.txt, which must
  // still be there for the next. The checks after the loop confirm that the links, a.txt and the
  // outside file are as before.
  for (const Case& c : cases) EXPECT_EQ(gateway.send(c.request).status, c.expected) << c.request.url.string();
  EXPECT_EQ(gateway.download(request(Method::get, "/sync/evil/secret.txt"), dir / "copy").status, 404);
  EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(readFile(dir / "outside/secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(dir / "sync/evil"));
  EXPECT_TRUE(fs::is_symlink(dir / "sync/link.txt"));
  EXPECT_EQ(readFile(dir / "sync/a.txt"), "a");
}

// fetch must answer like GET but return the bytes in its own body field, bounded by a limit.
// Missing paths, folders, links and pipes are 404, and a path outside the folder or another method
// is 501.
TEST_F(FolderGatewayTest, FetchReadsStraightIntoMemoryAsGetAnswers) {
  writeFile(dir / "sync/a.txt", "abc");
  fs::create_directories(dir / "sync/folder");
  fs::create_directory_symlink(dir / "outside", dir / "sync/evil");
  fs::create_symlink(dir / "outside/secret.txt", dir / "sync/link.txt");
  ASSERT_EQ(::mkfifo((dir / "sync/fifo").c_str(), 0600), 0);
  const fs::path scratch = dir / "scratch";
  const std::string etag = "\"" + etagOf(dir / "sync/a.txt") + "\"";
  struct Case {
    Method method;
    std::string path;
    // The limit is inclusive: the three bytes of a.txt fit a limit of 3. With 2 the status stays
    // 200, tooLarge is set and no body is given, not even a shortened one.
    int64_t limit;
    int status;
    std::optional<std::string> body;
    bool tooLarge;
  };
  const Case cases[] = {
      {Method::get, "/sync/a.txt", 3, 200, "abc", false},
      {Method::get, "/sync/a.txt", 2, 200, std::nullopt, true},
      {Method::get, "/sync/missing.txt", 10, 404, std::nullopt, false},
      {Method::get, "/sync/a.txt/below", 10, 404, std::nullopt, false},
      {Method::get, "/sync/folder", 10, 404, std::nullopt, false},
      {Method::get, "/sync", 10, 404, std::nullopt, false},
      {Method::get, "/sync/link.txt", 10, 404, std::nullopt, false},
      {Method::get, "/sync/evil/secret.txt", 10, 404, std::nullopt, false},
      {Method::get, "/sync/fifo", 10, 404, std::nullopt, false},
      {Method::get, "/outside/secret.txt", 10, 501, std::nullopt, false},
      {Method::propfind, "/sync/a.txt", 10, 501, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const HTTPClient::Fetched fetched = gateway.fetch(request(c.method, c.path), scratch, c.limit);
    EXPECT_EQ(fetched.response.status, c.status) << c.path;
    EXPECT_EQ(fetched.body, c.body) << c.path;
    EXPECT_EQ(fetched.tooLarge, c.tooLarge) << c.path;
    // The bytes belong in fetched.body only, so the response's own body stays empty.
    EXPECT_TRUE(fetched.response.body.empty()) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(fetched.response.header("ETag"), etag) << c.path;
    }
  }
  EXPECT_EQ(gateway.send(request(Method::get, "/sync/a.txt")).header("ETag"), etag);
  // The gateway reads the file directly, so the path passed in for a temporary file is never
  // created.
  EXPECT_FALSE(fs::exists(scratch));

  // A stored file still waiting for its name is read where it waits, as GET reads it.
  ASSERT_EQ(gateway.send(request(Method::put, "/sync/new.txt", {}, HTTPRequest::Body::data("new"))).status, 201);
  EXPECT_EQ(gateway.fetch(request(Method::get, "/sync/new.txt"), scratch, 10).body, "new");
  EXPECT_TRUE(gateway.fetch(request(Method::get, "/sync/new.txt"), scratch, 2).tooLarge);
  // Reading did not publish the file: it still has no name on disk after both fetches.
  EXPECT_FALSE(fs::exists(dir / "sync/new.txt"));
  EXPECT_EQ(readFile(dir / "outside/secret.txt"), "secret");
}

// Covers the clean-up of uploads that an ended process left behind. Being in a recorded folder,
// having the full upload name and being older than this process are all needed for removal when
// the record is read; the cases each change one of these.
TEST_F(FolderGatewayTest, UploadsLeftByAKilledProcessAreRemovedFromTheFoldersItRecorded) {
  const std::string part = ".quorvane-0123ABCD-0000-4000-8000-00000000ABCD.part";
  // An hour back, to lie before the start of this process, which is how leftovers are told from
  // uploads now in progress.
  const time_t hourAgo = ::time(nullptr) - 3600;
  fs::create_directories(dir / "sync/memos/2026/12");
  fs::create_directories(dir / "sync/Notes");
  fs::create_directories(dir / "sync/Journal");
  fs::create_directory_symlink(dir / "outside", dir / "sync/lien");
  const struct {
    std::string label;
    fs::path file;
    bool old, removed;
  } cases[] = {
      {"an upload of an earlier process in a recorded folder", dir / "sync/memos/2026/12" / part, true, true},
      {"one at the top of the folder", dir / "sync" / part, true, true},
      {"one in a folder not recorded", dir / "sync/Journal" / part, true, false},
      {"one made since this process started", dir / "sync/Notes" / part, false, false},
      {"a file of the user's in a recorded folder", dir / "sync/Notes/.quorvane-note.part", true, false},
      {"one behind a link the record names", dir / "outside" / part, true, false},
  };
  for (const auto& c : cases) {
    writeFile(c.file, "partial");
    // Must come after the write above, which would set the time to now and make the file look like
    // a current upload.
    if (c.old) setModificationTime(c.file, hourAgo, 0);
  }
  const fs::path record = dir / "state-uploads";
  // The record has one folder per line, relative to the served folder, and the empty line is the
  // served folder itself. A link, a path climbing out and a folder that no longer exists are
  // passed over; the first two both point at the outside folder, whose file must survive.
  writeFile(record, "memos/2026/12\n\nNotes\nlien\n../outside\nmanquant/dossier\n");

  // Reads the old record, removes the leftovers it leads to and then the record itself, before a
  // new one is started at the same path.
  gateway.recordUploadsIn(record);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.label;
  EXPECT_FALSE(fs::exists(record));

  // This process's uploads are recorded by folder, once each, until the gateway is done.
  for (const char* path : {"/sync/Notes/a.md", "/sync/Notes/b.md", "/sync/c.txt"}) {
    EXPECT_EQ(gateway.send(request(Method::put, path, {}, HTTPRequest::Body::data("x"))).status, 201) << path;
  }
  // a.md adds "Notes", b.md adds nothing because its folder is already recorded, and c.txt adds
  // the empty line for the top of the folder.
  EXPECT_EQ(readFile(record), "Notes\n\n");

  // A listing removes the leftovers it meets where no record led, never a user's file of that
  // look, and this gateway's own uploads come out of it under their names.
  for (const char* folder : {"/sync/Journal", "/sync/Notes"}) list(folder);
  EXPECT_FALSE(fs::exists(dir / "sync/Journal" / part));
  // It begins and ends like an upload and is old enough, but lacks the long identifier in the
  // middle, so it counts as the user's.
  EXPECT_TRUE(fs::exists(dir / "sync/Notes/.quorvane-note.part"));
  gateway.makeChangesDurable();
  EXPECT_EQ(readFile(dir / "sync/Notes/a.md"), "x");
  EXPECT_EQ(readFile(dir / "sync/Notes/b.md"), "x");
}

// The record exists only while uploads may need cleaning up. Ending the gateway gives a.txt its
// name and then leaves nothing for a later process to look for, so the record goes too.
TEST(FolderGateway, TheRecordOfUploadsIsGoneWithTheGateway) {
  TempDir dir;
  fs::create_directories(dir / "sync");
  LinuxChecksum checksum;
  PlainFolderAccess access;
  {
    FolderGateway gateway(dir / "sync", checksum, access);
    gateway.recordUploadsIn(dir / "record");
    EXPECT_EQ(gateway.send(request(Method::put, "/sync/a.txt", {}, HTTPRequest::Body::data("x"))).status, 201);
    EXPECT_TRUE(fs::exists(dir / "record"));
  }
  EXPECT_FALSE(fs::exists(dir / "record"));
  EXPECT_EQ(names(dir / "sync"), std::vector<std::string>{"a.txt"});
}

// The served folder may itself be a link, unlike the links inside it, which are not followed. Its
// name in request paths is that of the link, "linked", and not that of the target.
TEST(FolderGateway, SynchronisedFolderReachedThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "real", dir / "elsewhere/linked");
  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway(dir / "elsewhere/linked", checksum, access);
  EXPECT_EQ(gateway.syncedFolderName(), "linked");
  EXPECT_EQ(gateway.send(request(Method::put, "/linked/a.txt", {}, HTTPRequest::Body::data("a"))).status, 201);
  gateway.makeChangesDurable();
  EXPECT_EQ(readFile(dir / "real/a.txt"), "a");
  EXPECT_EQ(gateway.send(request(Method::get, "/linked/a.txt")).body, "a");
}

// The access object is told before a file is read and before a folder is listed, so it can make
// the content available or refuse by throwing. The recorded calls fix both their order and the
// requests that make none.
TEST(FolderGateway, AccessHooksRunBeforeReadingAndListing) {
  struct Recording final : SyncedFolderAccess {
    std::vector<std::string> calls;
    void prepareForReading(const fs::path& url) override { calls.push_back("read " + url.filename().string()); }
    void prepareForListing(const fs::path& url) override {
      // Recorded before the throw, so the refused listing still appears in the expected calls.
      calls.push_back("list " + url.filename().string());
      if (url.filename() == "offline") throw Error("offline");
    }
  };
  TempDir dir;
  writeFile(dir / "sync/a.txt", "a");
  fs::create_directories(dir / "sync/offline");
  LinuxChecksum checksum;
  Recording access;
  FolderGateway gateway(dir / "sync", checksum, access);
  gateway.send(request(Method::get, "/sync/a.txt"));
  gateway.send(request(Method::propfind, "/sync", {{"Depth", "1"}}));
  // Depth 0 describes only the folder and does not look inside, so it adds no call to the record.
  gateway.send(request(Method::propfind, "/sync", {{"Depth", "0"}}));
  // The hook's error leaves send as an exception and is not turned into a status. The request has
  // no Depth header and is still treated as a listing.
  EXPECT_THROW(gateway.send(request(Method::propfind, "/sync/offline")), Error);
  EXPECT_EQ(access.calls, (std::vector<std::string>{"read a.txt", "list sync", "list offline"}));
}


// What a listing answers, whichever way it was taken: a status and the entries read from it, or
// the error it threw.
struct Answered {
  int status = 0;
  std::vector<WebDAVEntry> entries;
  std::string error;
  // Compares status, entries in order, and error text, so two listings count as equal only if all
  // of them agree.
  friend bool operator==(const Answered&, const Answered&) = default;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Answered. It
// makes a failed comparison print the entries instead of raw bytes.
void PrintTo(const Answered& answered, std::ostream* out) {
  *out << answered.status << " " << answered.error;
  for (const WebDAVEntry& entry : answered.entries)
    *out << "\n  " << entry.href << " | " << entry.path << " | " << entry.isCollection << " | "
         << entry.etag.value_or("-") << " | " << entry.contentLength.value_or(-1);
}

// Takes the listing by way of XML. A refusal leaves the entries empty, and an exception becomes
// text, so failures can be compared with the other way as well.
Answered throughMultistatus(FolderGateway& gateway, const HTTPRequest& propfind) {
  Answered answered;
  try {
    const HTTPResponse response = gateway.send(propfind);
    answered.status = response.status;
    if (response.isSuccess())
      answered.entries = WebDAVMultistatusParser::parse(response.body, FolderGateway::davRootPath).entries;
  } catch (const std::exception& error) {
    answered.error = error.what();
  }
  return answered;
}

// Takes the same listing without XML. When the gateway declines, the error text is one the XML way
// does not set itself, so the comparison fails instead of passing on two empty results. The status
// is copied before the listing is moved into the reader.
Answered throughDirectListing(FolderGateway& gateway, const HTTPRequest& propfind) {
  Answered answered;
  try {
    std::optional<HTTPClient::FolderListing> listing = gateway.listFolder(propfind);
    if (!listing) {
      answered.error = "no direct listing";
      return answered;
    }
    answered.status = listing->status;
    if (listing->status == 207)
      answered.entries = WebDAVMultistatusParser::read(std::move(*listing), FolderGateway::davRootPath).entries;
  } catch (const std::exception& error) {
    answered.error = error.what();
  }
  return answered;
}

// The two ways of listing must agree on everything a client can see, so that it may use either. A
// change to naming, filtering, order or tags in one of them has to be made in the other too.
TEST_F(FolderGatewayTest, DirectListingAnswersWhatTheMultistatusAnswers) {
  // Names that need escaping in a reference or in XML, refused names, a name that is not UTF-8,
  // links, a special file, markers, placeholders, a stale upload, a folder and a file no one may
  // read (readable all the same when the tests run as root: both ways must then list them).
  for (const char* name : {"a b.txt", "100%.txt", "R&D <1>.txt", "quote'\".md", "#hash?.md", "e\xCC\x81" "b",
                           "\xC3\xA9" "a", "\x01" "control", "back\\slash", "\xC2\x85" "c1", "\xFF\xFE" "raw",
                           ".DS_Store", ".quorvane-0A1B2C3D-0000-4000-8000-000000000000.part", ".photo.jpg.icloud",
                           "..icloud", "+plus=.txt"})
    writeFile(dir / "sync" / name, "12345");
  fs::create_directories(dir / "sync/sub dir/é");
  writeFile(dir / "sync/sub dir/é/note [1].md", "note");
  fs::create_directories(dir / "sync/locked");
  // Written before the mode of the folder is cleared, since a folder without permissions takes no
  // new file from an ordinary user. The mode is given back at the end of the test so that the
  // temporary directory can be removed.
  writeFile(dir / "sync/locked/inside.txt", "x");
  writeFile(dir / "sync/unreadable.txt", "x");
  ::chmod((dir / "sync/locked").c_str(), 0);
  ::chmod((dir / "sync/unreadable.txt").c_str(), 0);
  fs::create_directory_symlink(dir / "outside", dir / "sync/evil");
  fs::create_symlink(dir / "outside/secret.txt", dir / "sync/link.txt");
  ASSERT_EQ(::mkfifo((dir / "sync/fifo").c_str(), 0600), 0);
  // A stored file still waiting for its name is listed under it both ways.
  ASSERT_EQ(statusOf(Method::put, "/sync/stored.txt"), 201);

  // Mixes folders, a file, links, a pipe, missing paths and paths outside the served folder, so
  // that refusals are compared as well as successes.
  const std::vector<std::string> paths = {"/sync",       "/sync/sub%20dir", "/sync/sub%20dir/%C3%A9", "/sync/locked",
                                          "/sync/a%20b.txt", "/sync/evil",  "/sync/link.txt",        "/sync/fifo",
                                          "/sync/none",  "/sync/none/deeper", "/outside",            "/sync/%2E%2E/outside",
                                          ""};
  const auto compareAll = [&](const std::string& when) {
    for (const std::string& path : paths) {
      const HTTPRequest propfind = request(Method::propfind, path, {{"Depth", "1"}});
      const Answered xml = throughMultistatus(gateway, propfind);
      EXPECT_EQ(throughDirectListing(gateway, propfind), xml) << when << ": " << path;
    }
  };
  compareAll("as made");
  // Comparing the two ways cannot notice an entry that both leave out, or an error that both give;
  // the fixed count does.
  EXPECT_EQ(throughDirectListing(gateway, request(Method::propfind, "/sync", {{"Depth", "1"}})).entries.size(), 16u);

  // A file edited in place: its folder's own attributes may stay as they were, its entry not.
  const std::string before = etagOf(dir / "sync/a b.txt");
  writeFile(dir / "sync/a b.txt", "edited in place, longer");
  setModificationTime(dir / "sync/a b.txt", 1'900'000'000, 123'456'789);
  // Had the tag stayed the same, the second round would pass even with a stale listing, so the
  // test stops here in that case.
  ASSERT_NE(etagOf(dir / "sync/a b.txt"), before);
  compareAll("after an edit in place");

  // Only a depth-1 PROPFIND has a direct listing: the rest is sent.
  EXPECT_FALSE(gateway.listFolder(request(Method::propfind, "/sync", {{"Depth", "0"}})));
  EXPECT_FALSE(gateway.listFolder(request(Method::propfind, "/sync")));
  EXPECT_FALSE(gateway.listFolder(request(Method::get, "/sync/a%20b.txt", {{"Depth", "1"}})));
  ::chmod((dir / "sync/locked").c_str(), 0700);
}

// A client that only sends: the explorer then reads every listing from the gateway's XML.
class SendOnly final : public HTTPClient {
 public:
  // Only a reference is kept, so inner must outlive this object. listFolder is not forwarded, so a
  // caller gets the base class's answer to it and not the gateway's.
  explicit SendOnly(HTTPClient& inner) : inner_(inner) {}
  HTTPResponse send(const HTTPRequest& request) override { return inner_.send(request); }
  HTTPResponse download(const HTTPRequest& request, const fs::path& destination) override {
    return inner_.download(request, destination);
  }

 private:
  HTTPClient& inner_;
};

// Runs the same walk twice, once on the gateway and once behind a client without direct listings,
// and requires the same folders, entries and number of requests.
TEST_F(FolderGatewayTest, WalkThroughDirectListingsTakesWhatTheMultistatusWalkTakes) {
  // Enough folders that the walk hands several to each task.
  for (int folder = 0; folder < 300; ++folder) {
    const fs::path entry = dir / "sync/entries" / ("entry " + std::to_string(folder));
    fs::create_directories(entry / "media");
    writeFile(entry / "revision.json", std::to_string(folder));
  }
  // The link must not be walked: following it would add a visited path and break the count below.
  fs::create_directory_symlink(dir / "outside", dir / "sync/entries/evil");
  const NextcloudEndpoints& endpoints = FolderGateway::endpoints();
  const WebDAVRequests requests(endpoints, FolderGateway::credentials(), "UA");
  const auto walk = [&](HTTPClient& client, int64_t* requestCount) {
    // Written by the visitor without a lock, so this relies on the explorer making its calls to
    // the visitor one at a time.
    std::map<std::string, std::vector<WebDAVEntry>> visited;
    const CollectionExplorer explorer(client, requests, std::string(FolderGateway::davRootPath), nullptr, 6);
    *requestCount = explorer.explore(
        {"/sync", "/sync/none"}, std::nullopt, [](const std::string& path) { return path; },
        [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
          std::vector<std::string> children;
          // emplace reports false for a path already present, so this also checks that no folder
          // is visited twice. The missing /sync/none arrives without a listing and is stored as an
          // empty one.
          EXPECT_TRUE(visited.emplace(path, listing.value_or(std::vector<WebDAVEntry>{})).second) << path;
          // The returned paths are what the walk visits next. A listing includes the folder
          // itself, which has to be left out or the walk would be sent back to it again.
          for (const WebDAVEntry& entry : listing.value_or(std::vector<WebDAVEntry>{}))
            if (entry.isCollection && entry.path != path) children.push_back(entry.path);
          return children;
        });
    return visited;
  };
  int64_t directCount = 0, sentCount = 0;
  SendOnly sendOnly(gateway);
  const auto direct = walk(gateway, &directCount);
  // Two starting paths, one of them missing, then /sync/entries, then 300 entry folders with a
  // media folder each: 2 + 1 + 600 = 603.
  EXPECT_EQ(direct.size(), 2u + 1u + 300u * 2u);
  // One request for each visited path, the missing one included, so no folder is asked for twice.
  EXPECT_EQ(directCount, static_cast<int64_t>(direct.size()));
  EXPECT_EQ(walk(sendOnly, &sentCount), direct);
  EXPECT_EQ(sentCount, directCount);
}

}  // namespace
}  // namespace quorvane
