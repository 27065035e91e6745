// WebDAVEntry: one resource listed by a WebDAV server (a file or a folder), with its path made
// relative to the account's DAV root, and its JSON form (the listing cache stores entries so).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace quorvane {

struct WebDAVEntry {
  std::string href;  // the reference exactly as the server sent it, still percent-encoded
  std::string path;  // decoded, relative to the DAV root: "/" for the root, never a trailing "/"
  bool isCollection = false;
  std::optional<std::string> etag;  // normal form (see normalizeETag)
  std::optional<int64_t> contentLength;
  std::optional<std::string> lastModified;  // as sent, not interpreted
  std::optional<std::string> fileID;
  std::map<std::string, std::string> checksums;  // lower-cased algorithm → digest
  bool isDeleted = false;  // reported gone by a sync-collection answer

  friend bool operator==(const WebDAVEntry&, const WebDAVEntry&) = default;

  // The last non-empty component of `path`; "" for "/".
  std::string filename() const;

  // {"href", "path", "isCollection", ["etag"], ["contentLength"], ["lastModified"], ["fileID"],
  // "checksums", "isDeleted"}: optional members only when present.
  json::Object toJSON() const;
  // The required members must be there with their types (json::DecodingError otherwise);
  // optional members may be missing; other members are ignored.
  static WebDAVEntry fromJSON(const json::Reader& reader);
};

}  // namespace quorvane
