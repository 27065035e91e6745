// PROPFIND on the OneDrive gateway: a Graph item and its children, page after page, written as
// the multistatus document a Nextcloud server would send.
#include <cmath>
#include <limits>

#include "core/gateways/onedrive_gateway.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

// Graph returns only the properties named here, so anything response() reads has to be in this
// list. It opens the query string, so further parameters are appended with "&", as propfind() does
// for the page size.
constexpr const char* kSelect = "?$select=id,name,eTag,size,lastModifiedDateTime,folder,file";

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a&b<c"
// becomes "a&amp;b&lt;c". Apostrophes stay as they are, which is enough for element text and
// double-quoted attributes.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The pointer leads into `item` itself, so it must not outlive that value. A member of another
// type, JSON null included, counts as absent.
const std::string* stringMember(const json::Value& item, const char* name) {
  const auto member = item.find(name);
  if (member == item.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// Graph sizes are integers, but a floating number is taken toward zero; one beyond the 64-bit
// range has no length that a reader could take back, so none is written.
std::optional<int64_t> size(const json::Value& item) {
  const auto member = item.find("size");
  if (member == item.end()) return std::nullopt;
  // is_number_integer() also holds for unsigned values, so the second test leaves those to the
  // range check below.
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<int64_t>();
  if (member->is_number_unsigned()) {
    const uint64_t value = member->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (member->is_number_float()) {
    // 12.9 becomes 12. The range test is negated so that NaN, which fails every comparison, is
    // rejected too; casting it to an integer would be undefined.
    const double value = std::trunc(member->get<double>());
    // 2^63 is the first double outside the range; -2^63 is inside.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

std::string OneDriveGateway::response(std::string_view path, const json::Value& item) {
  static const std::string root = endpoints().filesRoot().path();
  const bool isFolder = item.contains("folder");
  std::string href = root + NextcloudEndpoints::encodePath(path);
  if (isFolder) href += "/";

  std::string out = "<d:response><d:href>" + xmlEscaped(href) + "</d:href><d:propstat><d:prop>";
  out += isFolder ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
  // A folder gets neither an etag nor a length, even when Graph supplies them.
  if (!isFolder) {
    if (const std::string* etag = stringMember(item, "eTag"))
      out += "<d:getetag>\"" + xmlEscaped(WebDAVMultistatusParser::normalizeETag(*etag)) + "\"</d:getetag>";
    if (const std::optional<int64_t> length = size(item))
      out += "<d:getcontentlength>" + std::to_string(*length) + "</d:getcontentlength>";
  }
  if (const std::string* modified = stringMember(item, "lastModifiedDateTime"))
    out += "<d:getlastmodified>" + xmlEscaped(*modified) + "</d:getlastmodified>";
  if (const std::string* id = stringMember(item, "id")) out += "<oc:fileid>" + xmlEscaped(*id) + "</oc:fileid>";
  out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  return out;
}

// The item is fetched first, because its "folder" member decides whether children are requested at
// all; any depth other than 1 describes the item alone. Elements pile up in one string and the
// document is built only after the last page, so a failure on any page yields that failure and
// never a partial listing that could pass for a complete one.
HTTPResponse OneDriveGateway::propfind(const std::string& path, int depth) {
  const HTTPResponse answer =
      graphRequest(HTTPRequest::Method::get, itemURL(path) + kSelect, {}, HTTPRequest::Body::none());
  if (!answer.isSuccess()) return failure(answer.status);
  const json::Value item = graphObject(answer.body);

  std::string elements = response(path, item);
  if (depth == 1 && item.contains("folder")) {
    // Only the first page's address is built here. Later ones come whole from the answers, with
    // their own query. With full pages of 1000, a folder of 2500 children takes three requests.
    std::string next = itemURL(path, "/children") + kSelect + "&$top=" + std::to_string(childrenPageSize);
    for (;;) {
      const HTTPResponse page = graphRequest(HTTPRequest::Method::get, next, {}, HTTPRequest::Body::none());
      if (!page.isSuccess()) return failure(page.status);
      const json::Value body = graphObject(page.body);
      // A page without a "value" array adds no children, but its next link is still followed.
      if (const auto children = body.find("value"); children != body.end() && children->is_array()) {
        for (const json::Value& child : *children) {
          if (!child.is_object()) continue;
          const std::string* name = stringMember(child, "name");
          if (!name) continue;
          // The application folder's path is "", so its child "a.md" becomes "/a.md"; under
          // "/Notes" it becomes "/Notes/a.md".
          const std::string childPath = path + (path.ends_with('/') ? "" : "/") + *name;
          elements += response(childPath, child);
        }
      }
      const std::string* link = stringMember(body, "@odata.nextLink");
      if (!link) break;
      // The next page is fetched with the bearer token: a link that leaves the Graph root
      // would hand the token to whoever the answer names.
      const std::optional<Url> url = Url::parse(*link);
      if (!url || !isOnGraph(*url)) throw SyncError::malformedResponse("adresse OneDrive invalide");
      next = *link;
    }
  }
  // The elements from response() use the prefixes d and oc without declaring them, so both must be
  // bound on this root element.
  std::string document =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">";
  document += elements;
  document += "</d:multistatus>";
  return HTTPResponse(207, {{"Content-Type", "application/xml; charset=utf-8"}}, std::move(document));
}

}  // namespace quorvane
