/*
 * Converts WebDAV answers into entries whose paths are relative to the DAV root. An XML body goes
 * through parse, which reads each response while scanning, and a listing already split up by the
 * HTTP client goes through read. Both name entries with the same function and drop those whose
 * decoded path is unusable, so callers see one form of path whatever the source.
 */
#include "core/remote/webdav_multistatus.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <exception>

#include "core/common/url.h"
#include "core/common/utf8.h"
#include "core/http/sync_error.h"
#include "core/remote/xml_scanner.h"

namespace quorvane {
namespace {

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> readInteger(std::string_view text) {
  // std::from_chars accepts "-" but not "+", so a plus is removed by hand. A second sign is then
  // refused, since "+-5" would otherwise read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects values outside int64_t as well as trailing characters, so "12a" gives nothing rather
  // than 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The root locale keeps the result the same on every machine; under Turkish rules "I" would become
// a dotless letter and algorithm names would no longer match.
std::string lowercased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Runs once for each successful propstat of a response and adds to the same entry. Missing or
// empty elements leave the field as it was, so a later propstat does not erase what an earlier one
// gave.
void apply(const XMLNode& prop, WebDAVEntry& entry) {
  if (const XMLNode* type = prop.child("resourcetype"); type && type->child("collection")) entry.isCollection = true;
  if (const XMLNode* etag = prop.child("getetag"); etag && !etag->text.empty())
    entry.etag = WebDAVMultistatusParser::normalizeETag(etag->text);
  if (const XMLNode* length = prop.child("getcontentlength"); length && !length->text.empty())
    if (auto value = readInteger(length->text)) entry.contentLength = value;
  if (const XMLNode* modified = prop.child("getlastmodified"); modified && !modified->text.empty())
    entry.lastModified = modified->text;
  if (const XMLNode* fileID = prop.child("fileid"); fileID && !fileID->text.empty()) entry.fileID = fileID->text;
  if (const XMLNode* checksums = prop.child("checksums"))
    for (const XMLNode* checksum : checksums->childrenNamed("checksum"))
      for (auto& [algorithm, digest] : WebDAVMultistatusParser::parseChecksums(checksum->text))
        entry.checksums[algorithm] = digest;
}

// An entry named by its reference: the path is the reference decoded (as it was sent when it does
// not decode to UTF-8) and made relative to the DAV root.
WebDAVEntry namedEntry(std::string reference, std::string_view davRootPath) {
  // A missing href arrives here as an empty string, so both cases give the same error.
  if (reference.empty()) throw SyncError::malformedResponse("réponse sans « href »");
  WebDAVEntry entry;
  const std::optional<std::string> decoded = percentDecode(reference);
  entry.path = WebDAVMultistatusParser::relativePath(decoded ? *decoded : reference, davRootPath);
  entry.href = std::move(reference);
  return entry;
}

WebDAVEntry parseResponse(const XMLNode& response, std::string_view davRootPath) {
  const XMLNode* href = response.child("href");
  WebDAVEntry entry = namedEntry(href ? href->text : std::string(), davRootPath);

  // A 404 on the response itself, outside any propstat, means that the resource is gone. The entry
  // then carries only its href and path.
  if (const XMLNode* status = response.child("status");
      status && WebDAVMultistatusParser::statusCode(status->text) == 404) {
    entry.isDeleted = true;
    return entry;
  }
  for (const XMLNode* propstat : response.childrenNamed("propstat")) {
    const XMLNode* status = propstat->child("status");
    if (!status) continue;
    const auto code = WebDAVMultistatusParser::statusCode(status->text);
    // Servers group properties by outcome, and those under a 404 propstat are merely absent from
    // the resource. Reading them would take empty elements for values, so only 2xx groups count.
    if (!code || *code < 200 || *code > 299) continue;
    if (const XMLNode* prop = propstat->child("prop")) apply(*prop, entry);
  }
  return entry;
}

}  // namespace

std::vector<WebDAVEntry> WebDAVMultistatus::files() const {
  std::vector<WebDAVEntry> out;
  for (const WebDAVEntry& entry : entries)
    if (!entry.isCollection && !entry.isDeleted) out.push_back(entry);
  return out;
}

std::vector<std::string> WebDAVMultistatus::deletedPaths() const {
  std::vector<std::string> out;
  for (const WebDAVEntry& entry : entries)
    if (entry.isDeleted) out.push_back(entry.path);
  return out;
}

WebDAVMultistatus WebDAVMultistatusParser::parse(std::string_view body, std::string_view davRootPath) {
  // Each response is read into its entry as soon as the scanner has it, and its elements are
  // dropped: a listing of tens of thousands of files held as one tree took some ten times its
  // body. What is wrong with a response is said only once the body is known to be well-formed
  // with the expected root, the order in which a whole tree would show the faults.
  WebDAVMultistatus result;
  // Holds the first fault found in a response until the scan has ended; an exception from the
  // scanner itself therefore comes first.
  std::exception_ptr faultyResponse;
  const XMLNode root = XMLScanner::parse(body, [&](XMLNode& child) {
    if (child.name != "response") return false;
    // Later responses are still consumed but no longer read, as the result will be discarded.
    if (faultyResponse) return true;
    try {
      WebDAVEntry entry = parseResponse(child, davRootPath);
      // An unusable path drops this one entry without an error, and the rest of the listing
      // stands.
      if (isUsablePath(entry.path)) result.entries.push_back(std::move(entry));
    } catch (...) {
      faultyResponse = std::current_exception();
    }
    return true;
  });
  if (root.name != "multistatus")
    throw SyncError::malformedResponse("élément « multistatus » attendu, « " + root.name + " » reçu");
  if (faultyResponse) std::rethrow_exception(faultyResponse);
  // Available here because the callback returns false for elements other than "response", which
  // leaves them in the tree.
  if (const XMLNode* token = root.child("sync-token")) result.syncToken = token->text;
  return result;
}

// Fills in only what the client's listing supplies: lastModified, fileID and checksums stay empty,
// and there is no sync token. Unlike in parse, a resource with an empty reference throws at once.
WebDAVMultistatus WebDAVMultistatusParser::read(HTTPClient::FolderListing&& listing, std::string_view davRootPath) {
  WebDAVMultistatus result;
  result.entries.reserve(listing.resources.size());
  for (HTTPClient::ListedResource& resource : listing.resources) {
    WebDAVEntry entry = namedEntry(std::move(resource.reference), davRootPath);
    entry.isCollection = resource.isCollection;
    if (resource.etag && !resource.etag->empty()) entry.etag = std::move(resource.etag);
    entry.contentLength = resource.contentLength;
    if (isUsablePath(entry.path)) result.entries.push_back(std::move(entry));
  }
  return result;
}

// Refuses NUL and the segments "." and "..", which could lead outside the folder once the path is
// used. It must be given the decoded path, so that "%2e%2e" is caught as well. Only whole segments
// count: "/..a" passes, "/a/../b" does not.
bool WebDAVMultistatusParser::isUsablePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Returns the first word that is wholly an integer: in "HTTP/1.1 404 Not Found" the first word
// fails on its letters and 404 is taken.
std::optional<int64_t> WebDAVMultistatusParser::statusCode(std::string_view line) {
  size_t start = 0;
  while (start < line.size()) {
    size_t space = line.find(' ', start);
    if (space == std::string_view::npos) space = line.size();
    if (space > start)
      if (auto value = readInteger(line.substr(start, space - start))) return value;
    start = space + 1;
  }
  return std::nullopt;
}

// Reduces the ways of writing one ETag to a single text, as ETags are compared exactly: W/"abc",
// "abc" and abc all give abc. Weak and strong forms thus count as equal.
std::string WebDAVMultistatusParser::normalizeETag(std::string_view etag) {
  auto isBlank = [](char32_t cp) { return cp == 0x09 || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR; };
  size_t begin = 0, end = etag.size();
  while (begin < end) {
    const DecodedCodePoint cp = decodeUTF8(etag, begin);
    if (!isBlank(cp.codePoint)) break;
    begin += cp.length;
  }
  while (end > begin) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character, so
    // that a multi-byte space is removed whole.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(etag[start]) & 0xC0) == 0x80) --start;
    if (!isBlank(decodeUTF8(etag, start).codePoint)) break;
    end = start;
  }
  std::string_view value = etag.substr(begin, end - begin);
  // The weak prefix goes before the quotes, because the opening quote only comes to the front once
  // "W/" is gone.
  if (value.substr(0, 2) == "W/") value.remove_prefix(2);
  if (!value.empty() && value.front() == '"') value.remove_prefix(1);
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

std::string WebDAVMultistatusParser::relativePath(std::string_view reference, std::string_view root) {
  std::string_view path = reference;
  // An absolute reference is cut down to its path, from the first "/" after the host.
  if (const size_t marker = reference.find("://"); marker != std::string_view::npos) {
    const size_t slash = reference.find('/', marker + 3);
    if (slash != std::string_view::npos) path = reference.substr(slash);
  }
  // Without its trailing "/", the root leaves the slash that leads the remainder: "/dav/u/memos/"
  // under "/dav/u/" gives "/memos", and the root itself gives "/".
  if (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (!root.empty() && path.substr(0, root.size()) == root) path.remove_prefix(root.size());
  while (path.size() >= 2 && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

// Reads whitespace-separated "algorithm:digest" items: "SHA1:ab MD5:cd" gives sha1 → ab and md5 →
// cd. An algorithm named twice keeps its last digest.
std::map<std::string, std::string> WebDAVMultistatusParser::parseChecksums(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t position = 0;
  while (position < text.size()) {
    while (position < text.size()) {
      const DecodedCodePoint cp = decodeUTF8(text, position);
      if (!u_isUWhiteSpace(static_cast<UChar32>(cp.codePoint))) break;
      position += cp.length;
    }
    const size_t start = position;
    while (position < text.size()) {
      const DecodedCodePoint cp = decodeUTF8(text, position);
      if (u_isUWhiteSpace(static_cast<UChar32>(cp.codePoint))) break;
      position += cp.length;
    }
    const std::string_view item = text.substr(start, position - start);
    const size_t colon = item.find(':');
    // Also covers the empty item left by trailing whitespace; position has already reached the end
    // then, so the loop stops.
    if (colon == std::string_view::npos) continue;
    const std::string algorithm = lowercased(item.substr(0, colon));
    const std::string_view digest = item.substr(colon + 1);
    if (algorithm.empty() || digest.empty()) continue;
    out[algorithm] = std::string(digest);
  }
  return out;
}

}  // namespace quorvane
