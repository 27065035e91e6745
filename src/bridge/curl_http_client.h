// CurlHTTPClient: the transport that reaches real servers, by running the curl tool once per
// exchange with its settings on its command line, the address and the request headers on its
// standard input (as its configuration) and the response written to files in a private work
// folder.
#pragma once

#include <chrono>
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
  static constexpr std::uint64_t kSendBodyLimit = HTTPClient::maximumSendBodyBytes;

  explicit CurlHTTPClient(std::filesystem::path tool = std::filesystem::path(kToolPath));

  // send() and download() end by this instant at the latest, as a time-out does: the tool's
  // time limit shrinks to what is left, and nothing starts once it has passed.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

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

  // download() into `scratch` with the tool told to stop at `limit` bytes (--max-filesize, which
  // stops a body whose announced length is over it before any of it is written), then at most
  // `limit` bytes read from the file, which is removed on every exit. A body over the limit,
  // announced or not, comes back `tooLarge`. Throws as download() does.
  Fetched fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) override;

  // One run of the tool, over one connection where the server keeps it, carries the whole
  // series. The tool holds each request after the first back, having sent nothing, until this
  // process lets it go once the answer before was settled and prepare() has run: it waits to
  // open a file (where it would save the answer's entity tag) that is a named pipe until this
  // process opens the other end. The URLs, options and headers reach the tool on its standard
  // input, never on its command line; bodies and answers go through a work folder in the
  // system temporary folder. A settle that returns false, or an exception, ends the tool before
  // it sends anything more. Throws as send() does, a refused address or header before anything
  // starts.
  void sendSeries(const std::vector<HTTPRequest>& requests, const Prepare& prepare, const Settle& settle) override;

 private:
  // `fileLimit`: the --max-filesize of a download; `overLimit`, when given, is set instead of
  // throwing when the tool stopped on it.
  HTTPResponse transfer(const HTTPRequest& request, const std::optional<std::filesystem::path>& destination,
                        std::optional<int64_t> fileLimit = std::nullopt, bool* overLimit = nullptr);

  std::filesystem::path tool_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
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
