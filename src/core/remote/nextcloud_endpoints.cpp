/*
 * Checks a server address once, then builds request URLs by appending fixed paths and
 * percent-encoded segments to its text. The constructor strips trailing slashes, so the appended
 * "/" is not doubled, and keeps the parsed files root, which fileURL extends without parsing it
 * again. The other builders go through build(), which parses the finished text and refuses dot
 * segments before a request can be made from it.
 */
#include "core/remote/nextcloud_endpoints.h"

#include "core/common/text_pieces.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// Segments are compared whole: "/a/.." is caught, while "/.file", which uploadAssemblyURL appends,
// and "/..." pass.
bool hasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

NextcloudEndpoints::NextcloudEndpoints(const Url& server, std::string loginName)
    : server_(server), loginName_(std::move(loginName)) {
  if (server.scheme().empty()) throw SyncError::invalidServerURL(server.string());
  // Tested before the host, so an http address without a host is reported as insecure, not as
  // invalid.
  if (lowercasedASCII(server.scheme()) != "https") throw SyncError::insecureServerURL(server.string());
  if (!server.host() || server.host()->empty()) throw SyncError::invalidServerURL(server.string());
  if (server.userInfo() || server.query() || server.fragment()) throw SyncError::invalidServerURL(server.string());
  server_ = normalized(server);
  try {
    // Must follow the assignment of server_ above, since filesRoot() builds from it. A throw
    // leaves filesRoot_ empty but the object usable for URLs without the login name, such as
    // capabilitiesURL().
    filesRoot_ = filesRoot();
  } catch (const SyncError&) {
    // A login name of dots: fileURL refuses each path with the text it would have built.
  }
}

Url NextcloudEndpoints::build(const std::string& text) const {
  auto url = Url::parse(text);
  if (!url || hasDotSegment(url->path())) throw SyncError::invalidServerURL(text);
  return *url;
}

Url NextcloudEndpoints::filesRoot() const {
  return build(server_.string() + "/remote.php/dav/files/" + encodeSegment(loginName_));
}

Url NextcloudEndpoints::uploadsRoot() const {
  return build(server_.string() + "/remote.php/dav/uploads/" + encodeSegment(loginName_));
}

Url NextcloudEndpoints::fileURL(std::string_view path) const {
  const std::string encoded = encodePath(path);
  // Reached for a login name such as "..", which encodeSegment leaves as it is because "." is an
  // allowed character.
  if (!filesRoot_) return build(server_.string() + "/remote.php/dav/files/" + encodeSegment(loginName_) + encoded);
  // The root passed build's checks, and its path ends in the login's own segment: only the
  // segments appended here could be dots, and only characters of a path are appended.
  if (encoded.empty()) return *filesRoot_;
  if (hasDotSegment(encoded)) throw SyncError::invalidServerURL(filesRoot_->string() + encoded);
  if (std::optional<Url> url = filesRoot_->appendingToPath(encoded)) return std::move(*url);
  // No result from the append is not yet an error: the joined text gets a full parse, which throws
  // if it is no URL.
  return build(filesRoot_->string() + encoded);
}

Url NextcloudEndpoints::uploadSessionURL(std::string_view transferID) const {
  // A "/" inside transferID becomes "%2F", so the identifier stays a single segment.
  return build(server_.string() + "/remote.php/dav/uploads/" + encodeSegment(loginName_) + "/" +
               encodeSegment(transferID));
}

Url NextcloudEndpoints::uploadChunkURL(std::string_view transferID, std::string_view chunkName) const {
  return build(uploadSessionURL(transferID).string() + "/" + encodeSegment(chunkName));
}

Url NextcloudEndpoints::uploadAssemblyURL(std::string_view transferID) const {
  return build(uploadSessionURL(transferID).string() + "/.file");
}

std::string NextcloudEndpoints::destinationHeader(std::string_view path) const { return fileURL(path).string(); }

Url NextcloudEndpoints::capabilitiesURL() const {
  return build(server_.string() + "/ocs/v2.php/cloud/capabilities?format=json");
}

Url NextcloudEndpoints::loginFlowStartURL() const { return build(server_.string() + "/index.php/login/v2"); }

std::string NextcloudEndpoints::encodePath(std::string_view path) {
  // One leading "/" is dropped and the loop skips empty pieces: "/a//b c/" becomes "a//b c/",
  // whose pieces "a" and "b c" give "/a/b%20c".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out += "/" + encodeSegment(path.substr(start, slash - start));
    start = slash + 1;
  }
  // "//" keeps one "/": the remainder after the first one was not empty, only its pieces were.
  if (out.empty() && !path.empty()) return "/";
  return out;
}

std::string NextcloudEndpoints::encodeSegment(std::string_view segment) {
  return percentEncode(segment, pathSegmentAllowed);
}

std::string NextcloudEndpoints::decodePath(std::string_view text) {
  return percentDecode(text).value_or(std::string(text));
}

Url NextcloudEndpoints::normalized(const Url& url) {
  std::string text = url.string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (auto parsed = Url::parse(text)) return *parsed;
  return url;
}

}  // namespace quorvane
