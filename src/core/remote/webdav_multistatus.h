// WebDAVMultistatus: the 207 answer to a PROPFIND or a sync-collection report, read into
// entries; and the small rules every remote comparison relies on: reading a status line, the
// normal form of an ETag, a reference made relative to the DAV root, the ownCloud checksum list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "core/remote/webdav_entry.h"

namespace quorvane {

struct WebDAVMultistatus {
  std::vector<WebDAVEntry> entries;      // in the order of the response elements
  std::optional<std::string> syncToken;  // an empty sync-token element gives ""

  // Entries that are neither folders nor deleted, in order.
  std::vector<WebDAVEntry> files() const;
  // The paths of the deleted entries, in order.
  std::vector<std::string> deletedPaths() const;

  friend bool operator==(const WebDAVMultistatus&, const WebDAVMultistatus&) = default;
};

struct WebDAVMultistatusParser {
  // Reads a multistatus body. `davRootPath` is the decoded path of the DAV root the request was
  // made under ("/remote.php/dav/files/" + login); a trailing "/" on it is ignored.
  // Throws XMLParseError for a body that is not UTF-8 or not well-formed, and
  // SyncError::malformedResponse when the root is not "multistatus" or a response has no href.
  // A response whose path would carry a "." or ".." segment or a NUL is dropped: such a path
  // sent back in a request could reach another resource than the one listed.
  static WebDAVMultistatus parse(std::string_view body, std::string_view davRootPath);

  // The entries a transport handed over as a folder listing (HTTPClient::listFolder), read as
  // parse() reads the response elements of a body: the same paths from the same references, the
  // same refusals. The resources' ETags are already in normal form.
  static WebDAVMultistatus read(HTTPClient::FolderListing&& listing, std::string_view davRootPath);

  // The first space-separated piece of a status line that reads as a decimal integer
  // ("HTTP/1.1 404 Not Found" → 404); nothing when none does.
  static std::optional<int64_t> statusCode(std::string_view line);

  // Spaces and tabs trimmed, then a leading "W/", one leading and one trailing double quote
  // dropped: W/"5f-2" and "5f-2" both give 5f-2.
  static std::string normalizeETag(std::string_view etag);

  // The reference's path (scheme and authority dropped) without the root in front and without
  // trailing "/"; "/" when nothing is left. A path outside the root is kept whole.
  static std::string relativePath(std::string_view reference, std::string_view root);

  // "SHA1:aa MD5:bb" → {sha1: aa, md5: bb}; items without ":" or with an empty side skipped.
  static std::map<std::string, std::string> parseChecksums(std::string_view text);

  // Whether a decoded remote path may be sent back in a request: no "." or ".." segment, no NUL.
  static bool isUsablePath(std::string_view path);
};

}  // namespace quorvane
