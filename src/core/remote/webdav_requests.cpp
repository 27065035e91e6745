/*
 * Turns remote paths and transfer identifiers into HTTPRequest values. Each builder takes its URL
 * from endpoints_ and adds its own headers and body, then make() lays those over the account
 * headers computed once in the constructor. A chunked upload is createUploadSession, one putChunk
 * for each entry of chunks(), then assembleUpload, or abandonUploadSession to give up; one
 * transferID ties them together. The builders keep no state between calls, so that order is the
 * caller's to hold.
 */
#include "core/remote/webdav_requests.h"

#include <algorithm>

#include "core/remote/xml_escape.h"

namespace quorvane {
namespace {

using Method = HTTPRequest::Method;
using Body = HTTPRequest::Body;

constexpr const char* kXMLContentType = "application/xml; charset=utf-8";
constexpr const char* kOwnCloudNamespace = "http://owncloud.org/ns";
constexpr const char* kNextcloudNamespace = "http://nextcloud.org/ns";

// Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Algorithm "sha1" with digest "ab12" gives "SHA1:ab12", the form parseChecksums reads; the digest
// keeps its case.
std::string checksumHeader(const WebDAVRequests::Checksum& checksum) {
  return upper(checksum.algorithm) + ":" + checksum.hexDigest;
}

}  // namespace

// The d and oc prefixes must be declared by the body this is put into. propfind copies the string
// on its first call, so that call must come after this initialisation.
const std::string WebDAVRequests::requestedProperties =
    "<d:getetag/>\n<d:getcontentlength/>\n<d:getlastmodified/>\n<d:resourcetype/>\n<oc:fileid/>\n<oc:checksums/>";

std::string_view WebDAVRequests::depthValue(Depth depth) {
  switch (depth) {
    case Depth::zero: return "0";
    case Depth::one: return "1";
    case Depth::infinity: return "infinity";
  }
  // Reached only by a value outside the enum; one level is a bounded answer where infinity would
  // not be.
  return "1";
}

HTTPRequest WebDAVRequests::make(Method method, Url url, const HTTPHeaders& extra, Body body) const {
  // Works on a copy, so headers_ stays the same for the next request; an extra header replaces an
  // account header of the same key.
  HTTPHeaders headers = headers_;
  for (const auto& [name, value] : extra) headers[name] = value;
  return HTTPRequest(method, std::move(url), std::move(headers), std::move(body));
}

HTTPRequest WebDAVRequests::get(std::string_view path) const {
  return make(Method::get, endpoints_.fileURL(path), {}, Body::none());
}

HTTPRequest WebDAVRequests::delete_(std::string_view path) const {
  return make(Method::delete_, endpoints_.fileURL(path), {}, Body::none());
}

HTTPRequest WebDAVRequests::makeCollection(std::string_view path) const {
  return make(Method::mkcol, endpoints_.fileURL(path), {}, Body::none());
}

HTTPRequest WebDAVRequests::propfind(std::string_view path, Depth depth) const {
  // Built once, since only the URL and the Depth header vary between calls.
  static const std::string body = std::string("<?xml version=\"1.0\"?>\n") + "<d:propfind xmlns:d=\"DAV:\" xmlns:oc=\"" +
                                  kOwnCloudNamespace + "\" xmlns:nc=\"" + kNextcloudNamespace + "\">\n" +
                                  "  <d:prop>\n" + requestedProperties + "\n  </d:prop>\n</d:propfind>";
  return make(Method::propfind, endpoints_.fileURL(path),
              {{"Depth", std::string(depthValue(depth))}, {"Content-Type", kXMLContentType}}, Body::data(body));
}

HTTPRequest WebDAVRequests::syncCollection(std::string_view path, const std::optional<std::string>& token) const {
  // Without a token the element is empty, which asks for an initial sync; with one, the server
  // reports changes since that token. The token is opaque server text, so it is escaped before
  // entering the markup.
  const std::string tokenLine =
      token ? "  <d:sync-token>" + escape(*token) + "</d:sync-token>" : std::string("  <d:sync-token/>");
  const std::string body = std::string("<?xml version=\"1.0\"?>\n") + "<d:sync-collection xmlns:d=\"DAV:\" xmlns:oc=\"" +
                           kOwnCloudNamespace + "\">\n" + tokenLine + "\n" + "  <d:sync-level>1</d:sync-level>\n" +
                           "  <d:prop>\n" + requestedProperties + "\n  </d:prop>\n</d:sync-collection>";
  return make(Method::report, endpoints_.fileURL(path), {{"Content-Type", kXMLContentType}}, Body::data(body));
}

HTTPRequest WebDAVRequests::putData(std::string_view path, std::string data,
                                    const std::optional<std::string>& ifMatchETag, bool ifNoneMatchAny) const {
  // The length is read here, before data is moved into the body below.
  HTTPHeaders extra{{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", std::to_string(data.size())}};
  // If-Match lets the write through only while the server still holds that ETag; If-None-Match
  // with "*" only while nothing exists at the path. They state opposite expectations, so a caller
  // picks one at most.
  if (ifMatchETag) extra["If-Match"] = "\"" + *ifMatchETag + "\"";
  if (ifNoneMatchAny) extra["If-None-Match"] = "*";
  return make(Method::put, endpoints_.fileURL(path), extra, Body::data(std::move(data)));
}

HTTPRequest WebDAVRequests::put(std::string_view path, const std::filesystem::path& file, int64_t byteCount,
                                const std::optional<Checksum>& checksum,
                                const std::optional<std::string>& ifMatchETag) const {
  // The file is not measured here: byteCount must equal its real length, because it is sent as
  // Content-Length.
  HTTPHeaders extra{{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(byteCount)}};
  if (checksum) extra["OC-Checksum"] = checksumHeader(*checksum);
  if (ifMatchETag) extra["If-Match"] = "\"" + *ifMatchETag + "\"";
  return make(Method::put, endpoints_.fileURL(path), extra, Body::file(file));
}

HTTPRequest WebDAVRequests::recalculateChecksum(std::string_view path, std::string_view algorithm) const {
  return make(Method::patch, endpoints_.fileURL(path), {{"X-Recalculate-Hash", lower(std::string(algorithm))}},
              Body::none());
}

HTTPRequest WebDAVRequests::move(std::string_view from, std::string_view to) const {
  // Overwrite "T" makes the server replace a resource already at the destination instead of
  // refusing the move.
  return make(Method::move, endpoints_.fileURL(from),
              {{"Destination", endpoints_.destinationHeader(to)}, {"Overwrite", "T"}}, Body::none());
}

HTTPRequest WebDAVRequests::createUploadSession(std::string_view transferID) const {
  return make(Method::mkcol, endpoints_.uploadSessionURL(transferID), {}, Body::none());
}

HTTPRequest WebDAVRequests::putChunk(std::string_view transferID, const ChunkPlan& plan,
                                     const std::filesystem::path& file) const {
  // plan.offset is not used: the whole of `file` is the body, so it must hold just this chunk's
  // plan.length bytes.
  return make(Method::put, endpoints_.uploadChunkURL(transferID, plan.name()),
              {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(plan.length)}},
              Body::file(file));
}

HTTPRequest WebDAVRequests::listUploadSession(std::string_view transferID) const {
  const std::string body =
      "<?xml version=\"1.0\"?>\n<d:propfind xmlns:d=\"DAV:\">\n"
      "  <d:prop><d:getcontentlength/><d:resourcetype/></d:prop>\n</d:propfind>";
  return make(Method::propfind, endpoints_.uploadSessionURL(transferID),
              {{"Depth", "1"}, {"Content-Type", kXMLContentType}}, Body::data(body));
}

HTTPRequest WebDAVRequests::assembleUpload(std::string_view transferID, std::string_view destinationPath,
                                           int64_t totalByteCount, const std::optional<Checksum>& checksum) const {
  // The session's assembly URL is what gets moved; the final path travels only in Destination.
  HTTPHeaders extra{{"Destination", endpoints_.destinationHeader(destinationPath)},
                    {"OC-Total-Length", std::to_string(totalByteCount)},
                    {"Overwrite", "T"}};
  if (checksum) extra["OC-Checksum"] = checksumHeader(*checksum);
  return make(Method::move, endpoints_.uploadAssemblyURL(transferID), extra, Body::none());
}

HTTPRequest WebDAVRequests::abandonUploadSession(std::string_view transferID) const {
  return make(Method::delete_, endpoints_.uploadSessionURL(transferID), {}, Body::none());
}

std::vector<WebDAVRequests::ChunkPlan> WebDAVRequests::chunks(int64_t byteCount, int64_t chunkSize) {
  std::vector<ChunkPlan> plan;
  if (byteCount < 1) return plan;
  // Rounded up without overflow: byteCount is at least 1 here.
  const int64_t smallest = (byteCount - 1) / maximumChunkCount + 1;
  // With a chunkSize of 10,485,760, a file of 200,000,000,000 bytes has smallest = 20,000,000,
  // which wins and gives exactly 10,000 chunks. As smallest is at least 1, a zero or negative
  // chunkSize cannot stall the loop below.
  const int64_t length = std::max({chunkSize, smallest, int64_t{1}});
  int64_t index = 0;
  // The last step adds only what remains, so offset stops exactly at byteCount and cannot
  // overflow. 25 bytes in chunks of 10 give offsets 0, 10, 20 and lengths 10, 10, 5.
  for (int64_t offset = 0; offset < byteCount; offset += std::min(length, byteCount - offset), ++index)
    plan.push_back(ChunkPlan{index, offset, std::min(length, byteCount - offset)});
  return plan;
}

bool WebDAVRequests::indicatesUnsupportedReport(int status) {
  // Other failures, such as 401, 404 or 503, answer false: they do not show that the report itself
  // is refused.
  switch (status) {
    case 400:
    case 403:
    case 405:
    case 409:
    case 415:
    case 501: return true;
    default: return false;
  }
}

// Parents come before their children, the order MKCOL needs, since it fails when the parent is
// absent.
std::vector<std::string> WebDAVRequests::collectionChain(std::string_view path) {
  std::vector<std::string> chain;
  std::string prefix;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty segments are skipped, so "a//b/" gives "/a" and "/a/b".
    if (slash > start) {
      prefix += "/" + std::string(path.substr(start, slash - start));
      chain.push_back(prefix);
    }
    start = slash + 1;
  }
  return chain;
}

std::string WebDAVRequests::escape(std::string_view text) { return xmlEscaped(text); }

}  // namespace quorvane
