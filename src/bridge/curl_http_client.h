// CurlHTTPClient: the transport that reaches real servers, by running the curl tool once per
// exchange with every setting on its command line, the request headers on its standard input
// and the response written to files in a private work folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/http/http_client.h"

namespace quorvane {

class CurlHTTPClient final : public HTTPClient {
 public:
  // The product always runs this tool; only tests pass a stand-in.
  static constexpr std::string_view kToolPath = "/usr/bin/curl";
  // The largest body send() takes into memory (128 MiB).
  static constexpr std::uint64_t kSendBodyLimit = 134217728;

  explicit CurlHTTPClient(std::filesystem::path tool = std::filesystem::path(kToolPath));

  // One exchange; the whole body comes back in memory, at most kSendBodyLimit bytes. The work
  // folder lies in the system temporary folder (TMPDIR honoured). Throws:
  // - SyncError::invalidServerURL when the URL carries user information, which would put a
  //   password on the tool's command line;
  // - BridgeError "En-tête HTTP invalide." for a header name or value holding a line break,
  //   before anything is created or started;
  // - BridgeError with the tool's failure in French (unknown host, time-out, TLS, any other
  //   exit status, a body over the limit as "curl 63");
  // - BridgeError "Le serveur a renvoyé une réponse HTTP illisible." when no status can be read;
  // - FileSystemError (or std::filesystem::filesystem_error for the temporary folder) for the
  //   work folder, the files and a tool that cannot be started.
  // Any HTTP status is a result, not an error.
  HTTPResponse send(const HTTPRequest& request) override;

  // One exchange whose success body (200 to 299) is renamed onto `destination`, replacing a file
  // there; for any other status the destination is untouched. The returned body is empty. No
  // size limit. The work folder lies beside the destination (same file system, so the rename
  // is atomic), whose folder must exist. Throws as send() does, and FileSystemError("rename")
  // when the body cannot be put in place.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override;

  // One run of the tool, over one connection, carries a request and every one after it whose
  // body is a file of a length its headers announce ("Content-Length"): the tool reads such a
  // body from a named pipe that this process opens only once the answer before was settled and
  // prepare() has run, and until then it waits, having sent nothing. Any other request starts
  // a new run. Each run gets the URLs, options and headers on its standard input, never on its
  // command line, and its own work folder in the system temporary folder. A settle that returns
  // false, or an exception, ends the running tool before it sends anything more. Throws as
  // send() does, a refused address or header before anything starts.
  void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override;

 private:
  HTTPResponse transfer(const HTTPRequest& request, const std::optional<std::filesystem::path>& destination);
  // The run that starts at requests[first]; the index of the first request it did not carry,
  // or requests.size() when the series stopped.
  size_t sendRun(const std::vector<HTTPRequest>& requests, size_t first, const Prepare& prepare, const Settle& settle);

  std::filesystem::path tool_;
};

// The last response's status and headers from the tool's header dump, read as ISO 8859-1 (each
// byte one character, returned as UTF-8). A status line ("HTTP/…") starts a new response and
// discards the headers before it; header names are lower-cased, values trimmed of spaces and
// tabs; a later header replaces an earlier one of the same name; lines without ":" are
// ignored. Nothing when there is no status line or the last one has no readable status.
struct CurlHeaderDump {
  int status = 0;
  HTTPHeaders headers;
};
std::optional<CurlHeaderDump> parseCurlHeaderDump(std::string_view dump);

}  // namespace quorvane
