/*
 * Reads a multistatus body in two stages: the body is bounded and parsed into a tree, then each
 * response element is walked for its href and properties. Discovery stops at the first usable href
 * and throws when there is none, while the listing parsers skip a response they cannot use and go
 * on with the next. The helpers hand around pointers into the parsed tree, so each parser holds
 * its document in a local until it has copied out what it returns.
 */
#include "core/calendar/caldav_responses.h"

#include "core/calendar/caldav_endpoints.h"
#include "core/common/text_pieces.h"
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/remote/xml_scanner.h"

namespace quorvane {
namespace {

const char* caseName(CalDAVResponses::DiscoveryError::Case errorCase) {
  switch (errorCase) {
    case CalDAVResponses::DiscoveryError::Case::noPrincipal: return "noPrincipal";
    case CalDAVResponses::DiscoveryError::Case::noCalendarHome: return "noCalendarHome";
    case CalDAVResponses::DiscoveryError::Case::noCollection: return "noCollection";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn about a case added without a name.
  return "DiscoveryError";
}

// Each element becomes a node of a fixed size whatever its text, so a body of many tiny
// elements ("<a/><a/>…") would grow a tree many times its size. Real answers spend far more
// text per element; such a body is refused before the tree is built.
bool buildsAnOversizedTree(std::string_view body) {
  size_t elements = 0;
  // The bound on at + 1 keeps the read of the next byte inside a body that ends in "<".
  for (size_t at = body.find('<'); at != std::string_view::npos && at + 1 < body.size(); at = body.find('<', at + 1)) {
    const char next = body[at + 1];
    // Closing tags, processing instructions, comments and CDATA sections make no element, so
    // "<a></a>" counts once. This is an estimate taken before parsing: a "<" inside a comment may
    // count too.
    elements += next != '/' && next != '?' && next != '!';
  }
  // The tree may take 16 bytes per byte of body plus a fixed 64 KiB, which lets short but dense
  // answers through: a body of 1,000 bytes may have up to 81,536 bytes of nodes.
  return elements * sizeof(XMLNode) > 16 * body.size() + 65'536;
}

XMLNode root(std::string_view body) {
  // The length is tested first, so the element count never scans a body beyond the limit, and both
  // tests come before any node is allocated.
  if (body.size() > CalDAVResponses::maximumBodyBytes || buildsAnOversizedTree(body)) {
    throw SyncError::malformedResponse("réponse multistatus trop volumineuse");
  }
  return XMLScanner::parse(body);
}

// A response without an href, or with an empty one that gives no path, is dropped without a trace;
// only a non-empty href that gives no path is reported, and only when the caller passes a list.
std::optional<std::string> pathOf(const XMLNode& response, std::vector<std::string>* refused = nullptr) {
  const XMLNode* href = response.child("href");
  if (!href) return std::nullopt;
  auto path = CalDAVEndpoints::path(href->text);
  if (!path && refused && !href->text.empty()) refused->push_back(href->text);
  return path;
}

// A missing or unreadable status counts as a failure, so properties are taken only where the
// server stated a success.
bool isSuccess(const XMLNode& holder) {
  const XMLNode* status = holder.child("status");
  if (!status) return false;
  const auto code = WebDAVMultistatusParser::statusCode(status->text);
  return code && *code >= 200 && *code <= 299;
}

// The prop elements of the propstats whose status is a success, in document order.
std::vector<const XMLNode*> acceptedProps(const XMLNode& response) {
  // These point into the response's tree and are valid only while the parsed document lives. A
  // response with one propstat at 200 and one at 404 gives the prop of the first alone.
  std::vector<const XMLNode*> props;
  for (const XMLNode* propstat : response.childrenNamed("propstat")) {
    if (!isSuccess(*propstat)) continue;
    if (const XMLNode* prop = propstat->child("prop")) props.push_back(prop);
  }
  return props;
}

std::string discoveredHref(std::string_view body, std::string_view property, CalDAVResponses::DiscoveryError::Case missing) {
  const XMLNode document = root(body);
  for (const XMLNode* response : document.childrenNamed("response")) {
    for (const XMLNode* propstat : response->childrenNamed("propstat")) {
      const XMLNode* prop = propstat->child("prop");
      const XMLNode* value = prop ? prop->child(property) : nullptr;
      const XMLNode* href = value ? value->child("href") : nullptr;
      // An empty href does not end the search: the next propstat, then the next response, is
      // tried. The text is returned as a copy because the document dies with this call.
      if (href && !href->text.empty()) return href->text;
    }
  }
  throw CalDAVResponses::DiscoveryError(missing);
}

// The ETag and data of one prop element, the last non-empty value winning.
void readObjectProperties(const XMLNode& prop, CalDAVObjectRecord& record) {
  // An empty element leaves the earlier value in place, so a record spread over several propstats
  // is filled in piece by piece.
  if (const XMLNode* etag = prop.child("getetag"); etag && !etag->text.empty()) {
    record.etag = WebDAVMultistatusParser::normalizeETag(etag->text);
  }
  if (const XMLNode* data = prop.child("calendar-data"); data && !data->text.empty()) record.data = data->text;
}

}  // namespace

namespace CalDAVResponses {

DiscoveryError::DiscoveryError(Case errorCase) : Error(caseName(errorCase)), case_(errorCase) {}

std::string currentUserPrincipal(std::string_view body) {
  return discoveredHref(body, "current-user-principal", CalDAVResponses::DiscoveryError::Case::noPrincipal);
}

std::string calendarHome(std::string_view body) {
  return discoveredHref(body, "calendar-home-set", CalDAVResponses::DiscoveryError::Case::noCalendarHome);
}

std::vector<CalDAVCollection> collections(std::string_view body) {
  const XMLNode document = root(body);
  std::vector<CalDAVCollection> result;
  for (const XMLNode* response : document.childrenNamed("response")) {
    const auto path = pathOf(*response);
    if (!path) continue;
    CalDAVCollection collection;
    collection.path = *path;
    // Gathered over all accepted props and judged after the loop, since resourcetype may come in
    // another propstat than the name or the token.
    bool isCalendar = false;
    for (const XMLNode* prop : acceptedProps(*response)) {
      if (const XMLNode* type = prop->child("resourcetype"); type && type->child("calendar")) isCalendar = true;
      auto text = [&](const char* name, std::optional<std::string>& field) {
        if (const XMLNode* node = prop->child(name); node && !node->text.empty()) field = node->text;
      };
      text("displayname", collection.displayName);
      text("calendar-color", collection.color);
      text("sync-token", collection.syncToken);
      text("getctag", collection.tag);
      if (const XMLNode* set = prop->child("supported-calendar-component-set")) {
        for (const XMLNode* comp : set->childrenNamed("comp")) {
          const auto name = comp->attributes.find("name");
          if (name == comp->attributes.end() || name->second.empty()) continue;
          // Component names are stored in ASCII upper case, whatever the server's spelling:
          // "vevent" is kept as "VEVENT", each letter 32 below its lower-case code.
          std::string upper = name->second;
          for (auto& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
          }
          collection.components.insert(upper);
        }
      }
      if (const XMLNode* privileges = prop->child("current-user-privilege-set")) {
        // Starts false for each privilege set present, so a set granting only read makes the
        // collection read-only. Without any set, isWritable keeps its default.
        bool writable = false;
        for (const XMLNode* privilege : privileges->childrenNamed("privilege")) {
          // The right is the name of an element inside privilege, not its text, and one of the
          // four names below is enough.
          for (const XMLNode& granted : privilege->children) {
            const std::string name = lowercasedASCII(granted.name);
            writable = writable || name == "write" || name == "write-content" || name == "all" || name == "bind";
          }
        }
        collection.isWritable = writable;
      }
    }
    if (isCalendar) result.push_back(std::move(collection));
  }
  return result;
}

std::vector<CalDAVObjectRecord> objects(std::string_view body, std::vector<std::string>* refused) {
  const XMLNode document = root(body);
  std::vector<CalDAVObjectRecord> result;
  for (const XMLNode* response : document.childrenNamed("response")) {
    const auto path = pathOf(*response, refused);
    // A trailing "/" marks a collection, such as the listed calendar itself, which often appears
    // in its own listing.
    if (!path || path->back() == '/') continue;
    CalDAVObjectRecord record{*path, std::nullopt, std::nullopt};
    bool isCollection = false;
    for (const XMLNode* prop : acceptedProps(*response)) {
      if (const XMLNode* type = prop->child("resourcetype"); type && type->child("collection")) isCollection = true;
      readObjectProperties(*prop, record);
    }
    // Catches collections whose href lacks the trailing "/", and responses that gave neither an
    // ETag nor data, about which there is nothing to record.
    if (isCollection || (!record.etag && !record.data)) continue;
    result.push_back(std::move(record));
  }
  return result;
}

Changes changes(std::string_view body) {
  const XMLNode document = root(body);
  Changes result;
  // The new token is a child of the document itself, beside the responses, not a property of one
  // of them.
  if (const XMLNode* token = document.child("sync-token"); token && !token->text.empty()) result.syncToken = token->text;
  for (const XMLNode* response : document.childrenNamed("response")) {
    const auto path = pathOf(*response, &result.refused);
    if (!path) continue;
    // This status belongs to the whole response, not to a propstat. It is tested before the
    // trailing "/" so that a removed path is reported whatever its form. Another status falls
    // through, and the response is then kept only if an accepted propstat gives an ETag or data.
    if (const XMLNode* status = response->child("status")) {
      if (WebDAVMultistatusParser::statusCode(status->text) == 404) {
        result.removed.push_back(*path);
        continue;
      }
    }
    if (path->back() == '/') continue;
    CalDAVObjectRecord record{*path, std::nullopt, std::nullopt};
    for (const XMLNode* prop : acceptedProps(*response)) readObjectProperties(*prop, record);
    if (!record.etag && !record.data) continue;
    result.changed.push_back(std::move(record));
  }
  return result;
}

}  // namespace CalDAVResponses
}  // namespace quorvane
