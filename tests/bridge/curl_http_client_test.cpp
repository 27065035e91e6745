// CurlHTTPClient against a stand-in for the curl tool: a shell script that records its
// arguments and standard input and answers with prepared header and body files.
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/curl_http_client.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/http/sync_error.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::readFile;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using quorvane::testing::writeFile;
using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;

// The files beside the script steer it: reply-headers, reply-body, reply-size, exit-status and
// skip-stdin are each used only if present. What it saw goes into args, stdin, work-mode, uploaded
// and upload-mode, which the next run overwrites. The arguments are recorded first because the
// option loop shifts them away, and the exit comes last, so a failing status still leaves a header
// dump and a body behind.
constexpr const char* kStandIn = R"sh(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$here/args"
if [ ! -f "$here/skip-stdin" ]; then cat > "$here/stdin"; fi
out=""; dump=""; upload=""
while [ $# -gt 0 ]; do
  case "$1" in
    --output) out="$2"; shift ;;
    --dump-header) dump="$2"; shift ;;
    --data-binary) upload="${2#@}"; shift ;;
  esac
  shift
done
stat -c %a "$(dirname "$out")" > "$here/work-mode"
if [ -n "$upload" ]; then cp "$upload" "$here/uploaded"; stat -c %a "$upload" > "$here/upload-mode"; fi
if [ -f "$here/reply-headers" ]; then cp "$here/reply-headers" "$dump"; fi
if [ -f "$here/reply-body" ]; then cp "$here/reply-body" "$out"; fi
if [ -f "$here/reply-size" ]; then truncate -s "$(cat "$here/reply-size")" "$out"; fi
if [ -f "$here/exit-status" ]; then exit "$(cat "$here/exit-status")"; fi
exit 0
)sh";

// Throws instead of using an ASSERT, which cannot be used in a function that returns a value. A
// mistyped address thus fails the test before a request is built.
Url url(const char* text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

// Runs a client against the script in a fresh set of folders for each test. The members depend on
// one another in declaration order: tool is built from tools, tmpdir from temporary and client
// from tool, so they cannot be reordered freely.
class CurlStandIn : public ::testing::Test {
 protected:
  // The client already holds the path of the script, which exists only from here on. Without the
  // execute permission the tool could not be started.
  void SetUp() override {
    writeFile(tool, kStandIn);
    fs::permissions(tool, fs::perms::owner_all);
  }

  // Prepares the next runs of the script. Headers and exit status are rewritten on each call, but
  // a call without a body leaves an earlier reply-body in place, and reply-size is not touched at
  // all. Tests that need either of them gone remove the file themselves.
  void reply(std::string_view headers, std::optional<std::string_view> body = std::nullopt, int exitStatus = 0) {
    writeFile(tools / "reply-headers", headers);
    if (body) writeFile(tools / "reply-body", *body);
    writeFile(tools / "exit-status", std::to_string(exitStatus));
  }

  // Nothing deletes args between runs, so this answers whether the script has run at all in the
  // current test, not whether the last call started it.
  bool ran() const { return fs::exists(tools / "args"); }

  // Reads back one argument per line, as the script wrote them. An argument containing a line feed
  // would show up as two.
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(tools / "args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The value that follows `option` in the last argument list.
  std::string argumentAfter(const std::string& option) const {
    const auto args = arguments();
    // Comparing i + 1 with the size keeps the lookup of the value in range and also copes with an
    // empty list, where size() - 1 would wrap around. An option in last place counts as having no
    // value and gives an empty string.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == option) return args[i + 1];
    }
    return {};
  }

  // Looks at the direct entries of the folder only. rfind with position 0 can match nowhere but at
  // the start, which makes it a prefix test.
  static bool holdsWorkFolder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("quorvane-http-", 0) == 0) return true;
    }
    return false;
  }

  // Holds the script, its replies and its records. Tests also place download destinations here, so
  // that temporary is left to the work folders of send.
  TempDir tools;
  fs::path tool = tools / "curl";
  TempDir temporary;
  // Makes send create its work folder where a test can look for leftovers. A download is expected
  // to work beside its destination instead.
  ScopedEnv tmpdir{"TMPDIR", temporary.path().c_str()};
  CurlHTTPClient client{tool};
};

// The order is part of the expectation, since the caller compares whole lists. The address is
// absent on purpose: "--config -" makes the tool read it, with the headers, from standard input.
std::vector<std::string> commonArguments(const std::string& method, const fs::path& work) {
  return {"--disable",       "--silent",  "--globoff", "--proto",       "=https",
          "--connect-timeout", "12",      "--max-time", "300",          "--request",
          method,            "--config",  "-",
          "--output",        (work / "response").string(), "--dump-header", (work / "headers").string()};
}

TEST_F(CurlStandIn, ArgumentListForEachBodyKindAndOperation) {
  writeFile(tools / "body.xml", "<propfind/>");
  struct Case {
    const char* name;
    Method method;
    Body body;
    bool download;
    std::vector<std::string> tail;  // after the common arguments; "@upload" stands for the upload file
  };
  const std::string file = (tools / "body.xml").string();
  // 134217728 is 128 × 1024 × 1024 bytes, a cap that the rows expect of send and not of download.
  // The file rows name the caller's own file, whereas the data rows expect a copy inside the work
  // folder.
  const Case cases[] = {
      {"send, no body", Method::get, Body::none(), false, {"--max-filesize", "134217728"}},
      {"send, data", Method::put, Body::data("x"), false, {"--max-filesize", "134217728", "--data-binary", "@upload"}},
      {"send, file", Method::propfind, Body::file(file), false,
       {"--max-filesize", "134217728", "--upload-file", file}},
      {"download, no body", Method::get, Body::none(), true, {}},
      {"download, data", Method::report, Body::data("<r/>"), true, {"--data-binary", "@upload"}},
      {"download, file", Method::post, Body::file(file), true, {"--upload-file", file}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply("HTTP/1.1 200 OK\r\n", "");
    // The escapes %20, %5B and %5D must come out on standard input exactly as written here,
    // neither decoded nor escaped a second time.
    const HTTPRequest request(c.method, url("https://h.example/dav/a%20b?x=%5B1%5D"), {}, c.body);
    const fs::path destination = tools / "downloaded";
    if (c.download) {
      client.download(request, destination);
    } else {
      client.send(request);
    }
    // The name of the work folder differs from call to call, so it is learned from the recorded
    // arguments and then used to build the expected list.
    const fs::path output = argumentAfter("--output");
    const fs::path work = output.parent_path();
    // Beside the destination, the finished body can be renamed into place without crossing file
    // systems, which the system's temporary folder could not promise.
    EXPECT_EQ(work.parent_path(), c.download ? tools.path() : temporary.path());
    // "quorvane-http-<pid>-<start>-<UUID>": the folder names the process that owns it.
    const std::string folderName = work.filename().string();
    const std::string owner = "quorvane-http-" + std::to_string(::getpid()) + "-";
    // 37 is the 36 characters of a UUID plus the hyphen before it, and the strict comparison
    // leaves at least one character for the start part. The ASSERT also protects the index
    // arithmetic below from a shorter name.
    ASSERT_GT(folderName.size(), owner.size() + 37u) << folderName;
    EXPECT_EQ(folderName.substr(0, owner.size()), owner);
    const std::string uuid = folderName.substr(folderName.size() - 36);
    EXPECT_EQ(folderName[folderName.size() - 37], '-');
    ASSERT_TRUE(Uuid::parse(uuid)) << folderName;
    // Parsing alone could accept other spellings, so the text is compared with its upper-case
    // form.
    EXPECT_EQ(Uuid::parse(uuid)->upperString(), uuid);

    auto expected = commonArguments(std::string(rawValue(c.method)), work);
    for (const auto& argument : c.tail) {
      expected.push_back(argument == "@upload" ? "@" + (work / "upload").string() : argument);
    }
    EXPECT_EQ(arguments(), expected);
    EXPECT_EQ(readFile(tools / "stdin"), "url = \"https://h.example/dav/a%20b?x=%5B1%5D\"\n");
    // The script noted the mode while it ran. By now the folder must be gone, so it could no
    // longer be inspected from here.
    EXPECT_EQ(readFile(tools / "work-mode"), "700\n");
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
}

TEST_F(CurlStandIn, RelativeUploadFileIsPassedAsAnAbsolutePath) {
  // "-" would make the tool read the body from standard input.
  reply("HTTP/1.1 201 Created\r\n");
  // The test creates no file of that name: the script records --upload-file but does not open its
  // value.
  client.send(HTTPRequest(Method::put, url("https://h/a"), {}, Body::file("-")));
  EXPECT_EQ(argumentAfter("--upload-file"), (fs::current_path() / "-").string());
}

TEST_F(CurlStandIn, DataBodyReachesTheToolByteForByteInAnOwnerOnlyFile) {
  reply("HTTP/1.1 201 Created\r\n");
  // The length is explicit because the literal starts with a zero byte, at which a plain C string
  // would end. It counts 4 control or high bytes, 14 printable characters and a line feed, 19 in
  // all.
  const std::string bytes("\0\xFF\r\nbinary --url x\n", 19);
  client.send(HTTPRequest(Method::put, url("https://h/a"), {}, Body::data(bytes)));
  EXPECT_EQ(readFile(tools / "uploaded"), bytes);
  EXPECT_EQ(readFile(tools / "upload-mode"), "600\n");
}

TEST_F(CurlStandIn, AddressAndHeadersGoOnStandardInputAndNeverIntoTheArguments) {
  reply("HTTP/1.1 201 Created\r\n", "");
  const HTTPHeaders headers{{"Authorization", "Basic YW5uZTpodW50ZXIy"},
                            {"Depth", "infinity"},
                            {"X-Token", "s3cr3t-t0ken"},
                            {"X-Café", "crème\tbrûlée\u00A0\"\\"}};
  // An upload session's address is a capability: whoever reads it may write the file.
  const std::string address = "https://h/up/session-7f3a9c?token=capacit%C3%A9";
  // Both operations are tried because each must keep the address and the headers away from the
  // argument list, which other processes on the machine can usually read.
  for (const bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "send");
    const HTTPRequest request(Method::put, url(address.c_str()), headers, Body::data("<x/>"));
    if (download) client.download(request, tools / "downloaded");
    else client.send(request);
    // The address comes first, then the headers sorted by name: X-Café precedes X-Token although
    // it was inserted after it. Inside the quotes a tab becomes \t, while a quote and a backslash
    // each gain a backslash. Accented letters and the no-break space stay as they are.
    EXPECT_EQ(readFile(tools / "stdin"),
              "url = \"" + address + "\"\n"
              "header = \"Authorization: Basic YW5uZTpodW50ZXIy\"\nheader = \"Depth: infinity\"\n"
              "header = \"X-Café: crème\\tbrûlée\u00A0\\\"\\\\\"\nheader = \"X-Token: s3cr3t-t0ken\"\n");
    // Searches for substrings, so a name or value embedded in a longer argument is found as well.
    for (const auto& argument : arguments()) {
      EXPECT_EQ(argument.find("session-7f3a9c"), std::string::npos) << argument;
      for (const auto& [name, value] : headers) {
        EXPECT_EQ(argument.find(value), std::string::npos) << argument;
        EXPECT_EQ(argument.find(name), std::string::npos) << argument;
      }
    }
  }
}

TEST_F(CurlStandIn, NoHeadersAndNoBodyWriteNothingAndPassNoBodyOption) {
  reply("HTTP/1.1 204 No Content\r\n");
  const HTTPResponse response = client.send(HTTPRequest(Method::delete_, url("https://h/a"), {}, Body::none()));
  // No reply body was prepared, so the script writes no output file, and the response must still
  // have an empty body.
  EXPECT_EQ(response, HTTPResponse(204, {}, ""));
  EXPECT_EQ(readFile(tools / "stdin"), "url = \"https://h/a\"\n");
  for (const auto& argument : arguments()) {
    EXPECT_NE(argument, "--upload-file");
    EXPECT_NE(argument, "--data-binary");
  }
}

TEST_F(CurlStandIn, HeaderWithALineBreakIsRefusedBeforeAnythingStarts) {
  // The breaks covered are carriage return, line feed, vertical tab, form feed and the UTF-8 forms
  // of U+0085, U+2028 and U+2029, in names as well as in values. With the first row passed on
  // unchanged, the text after the break could be taken for a second header.
  const std::pair<std::string, std::string> refused[] = {
      {"X-A", "v\r\nInjected: 1"}, {"X-A", "v\nx"},       {"X-A", "v\rx"},           {"X-A", "v\vx"},
      {"X-A", "v\fx"},             {"X-A", "v\xC2\x85x"}, {"X-A", "v\xE2\x80\xA8x"}, {"X-A", "v\xE2\x80\xA9x"},
      {"X-A\r\nB", "v"},           {"X-\xE2\x80\xA8", "v"}, {"X-A", "\n"},
  };
  for (const auto& [name, value] : refused) {
    SCOPED_TRACE(name + value);
    try {
      // A valid header goes along with the refused one, and there is a data body, so neither may
      // cause a file to be written or the tool to be started first.
      client.send(HTTPRequest(Method::get, url("https://h/a"), {{"Accept", "*/*"}, {name, value}}, Body::data("x")));
      ADD_FAILURE() << "accepted";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "En-tête HTTP invalide.");
    }
    try {
      client.download(HTTPRequest(Method::get, url("https://h/a"), {{name, value}}, Body::none()), tools / "d");
      ADD_FAILURE() << "accepted";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "En-tête HTTP invalide.");
    }
    // This holds only while no call in this test has started the script, which is why the accepted
    // request comes after the loop.
    EXPECT_FALSE(ran());
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
  // Nothing else is refused: tabs, no-break spaces, other separators and controls pass.
  reply("HTTP/1.1 200 OK\r\n");
  // The literals are split because a hex escape takes in every hex digit that follows: \xA0
  // directly before c would be read as one longer escape. The last character, U+2027, is the
  // direct neighbour of the refused U+2028.
  client.send(HTTPRequest(Method::get, url("https://h/a"),
                          {{"X-A", "a\tb\xC2\xA0" "c\xE2\x80\x8B" "d\x1F" "e\xE2\x80\xA7"}}, Body::none()));
  EXPECT_TRUE(ran());
}

TEST_F(CurlStandIn, AddressWithUserInformationNeverReachesTheCommandLine) {
  try {
    client.send(HTTPRequest(Method::get, url("https://anne:hunter2@h/a"), {}, Body::none()));
    ADD_FAILURE() << "accepted";
  } catch (const SyncError& error) {
    // This refusal is a SyncError, unlike the BridgeError for a bad header. Any other exception
    // type would leave the handler and fail the test.
    EXPECT_EQ(error, SyncError::invalidServerURL("adresse contenant des identifiants"));
  }
  EXPECT_FALSE(ran());
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

TEST_F(CurlStandIn, ExitStatusesBecomeFrenchMessages) {
  // Statuses 6 and 28 have messages of their own, and 35, 51 and 60 share the one about TLS. The
  // remaining rows expect the general message with the number filled in, up to 255, the highest
  // exit status a process can report.
  const std::pair<int, const char*> cases[] = {
      {6, "Serveur introuvable. Vérifiez son adresse et votre connexion."},
      {28, "Le serveur n’a pas répondu dans le délai prévu."},
      {35, "Impossible de vérifier la connexion TLS avec ce serveur."},
      {51, "Impossible de vérifier la connexion TLS avec ce serveur."},
      {60, "Impossible de vérifier la connexion TLS avec ce serveur."},
      {7, "Échec du transfert réseau (curl 7)."},
      {1, "Échec du transfert réseau (curl 1)."},
      {63, "Échec du transfert réseau (curl 63)."},
      {255, "Échec du transfert réseau (curl 255)."},
  };
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    // A readable dump and a body change nothing once the tool failed.
    reply("HTTP/1.1 200 OK\r\n", "partial", status);
    writeFile(tools / "old", "old");
    for (const bool download : {false, true}) {
      try {
        const HTTPRequest request(Method::get, url("https://h/a"), {}, Body::data("x"));
        download ? client.download(request, tools / "old") : client.send(request);
        ADD_FAILURE() << "no failure";
      } catch (const BridgeError& error) {
        EXPECT_EQ(error.reason(), message);
      }
    }
    // The script had already copied "partial" to the output when it exited, so this fails if the
    // body is moved into place before the exit status is examined.
    EXPECT_EQ(readFile(tools / "old"), "old");
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
}

TEST_F(CurlStandIn, SendReturnsTheLastResponseWithItsBody) {
  reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nETag: \"v2\"\r\nContent-Length: 5\r\n\r\n", "hello");
  const HTTPResponse response = client.send(HTTPRequest(Method::put, url("https://h/a"), {}, Body::data("hello")));
  // Only the headers of the 201 remain, with lower-cased names and with the quotes of the ETag
  // kept as part of its value.
  EXPECT_EQ(response, HTTPResponse(201, {{"etag", "\"v2\""}, {"content-length", "5"}}, "hello"));

  // An empty body: the tool may write no file at all.
  reply("HTTP/1.1 404 Not Found\r\n");
  // The reply above was given without a body, which leaves "hello" from the first half in place.
  fs::remove(tools / "reply-body");
  EXPECT_EQ(client.send(HTTPRequest(Method::get, url("https://h/b"), {}, Body::none())), HTTPResponse(404, {}, ""));
}

TEST_F(CurlStandIn, SendRefusesABodyOverTheCapWithoutReadingIt) {
  // The script exits with 0 and only makes the output file this large, so the client itself has to
  // notice the size. It then reports the same message as for a tool that stopped with status 63.
  // The file is extended by truncate, without writing the bytes one by one.
  for (const std::uint64_t size : {CurlHTTPClient::kSendBodyLimit + 1, CurlHTTPClient::kSendBodyLimit * 4}) {
    SCOPED_TRACE(size);
    reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n");
    writeFile(tools / "reply-size", std::to_string(size));
    try {
      client.send(HTTPRequest(Method::get, url("https://h/big"), {}, Body::none()));
      ADD_FAILURE() << "accepted";
    } catch (const BridgeError& error) {
      EXPECT_EQ(error.reason(), "Échec du transfert réseau (curl 63).");
    }
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
  }
  // Exactly at the cap is still a response.
  writeFile(tools / "reply-size", std::to_string(CurlHTTPClient::kSendBodyLimit));
  // Headers and exit status still come from the last round of the loop, so the size is all that
  // differs from the refused cases.
  EXPECT_EQ(client.send(HTTPRequest(Method::get, url("https://h/big"), {}, Body::none())).body.size(),
            CurlHTTPClient::kSendBodyLimit);
}

TEST_F(CurlStandIn, FetchStopsAtTheLimitWhetherTheLengthWasAnnouncedOrNot) {
  const struct {
    const char* name;
    const char* headers;
    std::optional<std::string> body;
    std::optional<int> grownTo;  // the body as a file of that many bytes
    int exitStatus;
    int status;
    // Nothing is expected both for a body over the limit and for an error status. The fields
    // status and tooLarge tell the two apart.
    std::optional<std::string> expected;
    bool tooLarge;
  } cases[] = {
      {"within the limit", "HTTP/1.1 200 OK\r\n", "0123456789", std::nullopt, 0, 200, "0123456789", false},
      // The tool stops a body whose announced length is over its --max-filesize (status 63).
      {"announced over", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n", std::nullopt, std::nullopt, 63, 200,
       std::nullopt, true},
      // It cannot stop one whose length was not announced: the read does.
      {"unannounced over", "HTTP/1.1 200 OK\r\n", "", 2'000'000, 0, 200, std::nullopt, true},
      {"an error over", "HTTP/1.1 404 Not Found\r\nContent-Length: 2147483648\r\n", std::nullopt, std::nullopt, 63,
       404, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Since reply does not clear these files, an earlier row would otherwise lend its body or size
    // to the next one. Removing a file that is absent is not an error.
    for (const char* name : {"reply-body", "reply-size"}) fs::remove(tools / name);
    reply(c.headers, c.body, c.exitStatus);
    if (c.grownTo) writeFile(tools / "reply-size", std::to_string(*c.grownTo));
    const fs::path scratch = tools / "scratch";
    // The limit of 10 equals the length of "0123456789", so the first row sits exactly on the
    // limit and must be accepted.
    const HTTPClient::Fetched fetched =
        client.fetch(HTTPRequest(Method::get, url("https://h/memos/a.json"), {}, Body::none()), scratch, 10);
    EXPECT_EQ(argumentAfter("--max-filesize"), "10");
    EXPECT_EQ(fetched.response.status, c.status);
    EXPECT_EQ(fetched.body, c.expected);
    // Status 63 alone does not decide this: with a 200 it means too large, while with a 404 the
    // error response takes precedence and the flag stays false.
    EXPECT_EQ(fetched.tooLarge, c.tooLarge);
    // The scratch path must be free again after each outcome, including the one where the read
    // gives up partway.
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
}

TEST_F(CurlStandIn, DownloadReplacesTheDestinationOnlyOnSuccess) {
  const fs::path destination = tools / "memo.m4a";
  struct Case {
    const char* headers;
    bool replaced;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", true},          {"HTTP/1.1 206 Partial Content\r\n", true},
      {"HTTP/1.1 304 Not Modified\r\n", false}, {"HTTP/1.1 404 Not Found\r\n", false},
      {"HTTP/1.1 500 Internal Server Error\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // Written anew in each round, because a round that succeeded has left "new bytes" behind.
    writeFile(destination, "old bytes");
    reply(c.headers, "new bytes");
    const HTTPResponse response = client.download(HTTPRequest(Method::get, url("https://h/a"), {}, Body::none()), destination);
    // The body of a download is not returned in the response, not even for an error status whose
    // page is dropped.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(readFile(destination), c.replaced ? "new bytes" : "old bytes");
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
  // No destination yet: a success creates it, a failure status does not.
  fs::remove(destination);
  reply("HTTP/1.1 404 Not Found\r\n", "error page");
  EXPECT_EQ(client.download(HTTPRequest(Method::get, url("https://h/a"), {}, Body::none()), destination).status, 404);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(CurlStandIn, FileSystemFailuresPassThroughAndLeaveNoWorkFolder) {
  const HTTPRequest request(Method::get, url("https://h/a"), {}, Body::none());

  // A success without a body file cannot be put in place.
  reply("HTTP/1.1 200 OK\r\n");
  fs::remove(tools / "reply-body");
  try {
    client.download(request, tools / "dest");
    ADD_FAILURE() << "no failure";
  } catch (const FileSystemError& error) {
    // The script reported success but wrote no output, so the missing file shows only when the
    // client tries to move it into place.
    EXPECT_EQ(error.operation(), "rename");
    EXPECT_TRUE(error.isNotFound());
  }
  EXPECT_FALSE(holdsWorkFolder(tools.path()));

  // A destination that is a folder.
  reply("HTTP/1.1 200 OK\r\n", "x");
  fs::create_directory(tools / "folder");
  writeFile(tools / "folder" / "inside", "kept");
  // A file cannot be renamed over a directory. The folder must survive with its contents instead
  // of being cleared to make room.
  EXPECT_THROW(client.download(request, tools / "folder"), FileSystemError);
  EXPECT_EQ(readFile(tools / "folder" / "inside"), "kept");
  EXPECT_FALSE(holdsWorkFolder(tools.path()));

  // Missing parents of the destination are not created.
  try {
    client.download(request, tools / "missing" / "dest");
    ADD_FAILURE() << "no failure";
  } catch (const FileSystemError& error) {
    EXPECT_TRUE(error.isNotFound());
  }
  EXPECT_FALSE(fs::exists(tools / "missing"));

  // A tool that wrote no header dump.
  fs::remove(tools / "reply-headers");
  // A dump that does not exist is a file system failure, whereas one that exists but cannot be
  // read as HTTP gives a BridgeError.
  EXPECT_THROW(client.send(request), FileSystemError);
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));

  // A tool that cannot be started.
  CurlHTTPClient missingTool(tools / "no-such-tool");
  try {
    missingTool.send(request);
    ADD_FAILURE() << "no failure";
  } catch (const FileSystemError& error) {
    // There is no exit status to translate when the process never began, so the failure names the
    // operation instead of a curl number.
    EXPECT_EQ(error.operation(), "start");
  }
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
}

TEST_F(CurlStandIn, UnreadableHeaderDumpFails) {
  // Three ways to be unreadable: no text, no status line, and a last status line without a code
  // after a good one. The script exits with 0 each time, so the dump alone causes the failure.
  for (const char* dump : {"", "garbage\r\n", "HTTP/1.1 200 OK\r\nHTTP/1.1\r\n"}) {
    SCOPED_TRACE(dump);
    reply(dump, "body");
    writeFile(tools / "dest", "old");
    for (const bool download : {false, true}) {
      try {
        const HTTPRequest request(Method::get, url("https://h/a"), {}, Body::none());
        download ? client.download(request, tools / "dest") : client.send(request);
        ADD_FAILURE() << "no failure";
      } catch (const BridgeError& error) {
        EXPECT_EQ(error.reason(), "Le serveur a renvoyé une réponse HTTP illisible.");
      }
    }
    // The old bytes survive only if the status is known before the downloaded body is moved into
    // place.
    EXPECT_EQ(readFile(tools / "dest"), "old");
    EXPECT_FALSE(holdsWorkFolder(temporary.path()));
    EXPECT_FALSE(holdsWorkFolder(tools.path()));
  }
}

TEST_F(CurlStandIn, ToolThatNeverReadsItsInputNeitherKillsUsNorPassesForSuccess) {
  // More header bytes than a pipe holds, to a tool that exits without reading them.
  writeFile(tools / "skip-stdin", "");
  // 1 << 20 is 1,048,576 bytes, far above the 65,536 that a Linux pipe usually holds, so the
  // client is still writing when the script exits. Writing to the broken pipe raises SIGPIPE,
  // which by default would end the test process.
  const HTTPRequest request(Method::get, url("https://h/a"), {{"X-Big", std::string(1 << 20, 'a')}}, Body::none());
  reply("HTTP/1.1 200 OK\r\n", "x", 0);
  // Exit status and header dump both look like a success. The call must fail all the same, because
  // the tool cannot have received the complete headers.
  EXPECT_THROW(client.send(request), FileSystemError);
  EXPECT_FALSE(holdsWorkFolder(temporary.path()));
  // A failing exit status wins over the lost input.
  reply("HTTP/1.1 200 OK\r\n", "x", 7);
  try {
    client.send(request);
    ADD_FAILURE() << "no failure";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.reason(), "Échec du transfert réseau (curl 7).");
  }
}

}  // namespace
}  // namespace quorvane
