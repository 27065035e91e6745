/*
 * Builds the HTTP requests for discovering calendars and for listing, reading and changing their
 * objects; sending them is left to the caller. Discovery goes from currentUserPrincipal() through
 * calendarHome() to collections(), the later two taking hrefs that pass through the endpoints'
 * url(). Requests on collections and objects take stored, decoded paths instead, which pass
 * through urlForPath(). Where no URL results, no request is returned. The PROPFIND and REPORT
 * requests share xml(), and all requests start from baseHeaders().
 */
#include "core/calendar/caldav_requests.h"

#include <unicode/uchar.h>

#include "core/calendar/icalendar_date.h"
#include "core/common/unicode_text.h"
#include "core/common/utf8.h"
#include "core/common/uuid.h"

namespace quorvane {
namespace {

constexpr const char* xmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The length 3 is given explicitly, as the view would otherwise end before the NUL. A CR or LF
// inside a value would end the header line and start another.
bool isSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Covers the quotes as well, so the result fits both element text and attribute values. A single
// pass means no "&" is escaped twice: "a&<" becomes "a&amp;&lt;".
std::string CalDAVRequests::escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

HTTPHeaders CalDAVRequests::baseHeaders() const {
  return {{"Authorization", credentials_.authorizationHeader()},
          {"User-Agent", userAgent_},
          {"Accept", "application/xml, text/xml"}};
}

// `depth` is "0" for the resource alone and "1" to include its direct members.
HTTPRequest CalDAVRequests::xml(HTTPRequest::Method method, const Url& url, const char* depth, std::string body) const {
  HTTPHeaders headers = baseHeaders();
  headers["Depth"] = depth;
  headers["Content-Type"] = "application/xml; charset=utf-8";
  return HTTPRequest(method, url, std::move(headers), HTTPRequest::Body::data(std::move(body)));
}

// Always yields a request, because `at` is already a parsed URL and the discovery address stands
// in when it is absent.
HTTPRequest CalDAVRequests::currentUserPrincipal(const std::optional<Url>& at) const {
  return xml(HTTPRequest::Method::propfind, at.value_or(credentials_.endpoints.discoveryURL()), "0",
             std::string(xmlDeclaration) +
                 "<d:propfind xmlns:d=\"DAV:\">\n"
                 "  <d:prop><d:current-user-principal/></d:prop>\n"
                 "</d:propfind>");
}

// `principal` is still encoded as the server sent it. An href leading off the origin gives no
// request, so the Authorization header is not sent to another host.
std::optional<HTTPRequest> CalDAVRequests::calendarHome(std::string_view principal) const {
  const auto url = credentials_.endpoints.url(principal);
  if (!url) return std::nullopt;
  return xml(HTTPRequest::Method::propfind, *url, "0",
             std::string(xmlDeclaration) +
                 "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
                 "  <d:prop><c:calendar-home-set/></d:prop>\n"
                 "</d:propfind>");
}

// Depth "1" returns the home itself along with its members, and not each of them need be a
// calendar; the resourcetype property tells them apart.
std::optional<HTTPRequest> CalDAVRequests::collections(std::string_view home) const {
  const auto url = credentials_.endpoints.url(home);
  if (!url) return std::nullopt;
  return xml(HTTPRequest::Method::propfind, *url, "1",
             std::string(xmlDeclaration) +
                 "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                 "xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:i=\"http://apple.com/ns/ical/\">\n"
                 "  <d:prop>\n"
                 "    <d:resourcetype/>\n"
                 "    <d:displayname/>\n"
                 "    <d:current-user-privilege-set/>\n"
                 "    <d:sync-token/>\n"
                 "    <c:supported-calendar-component-set/>\n"
                 "    <cs:getctag/>\n"
                 "    <i:calendar-color/>\n"
                 "  </d:prop>\n"
                 "</d:propfind>");
}

std::optional<HTTPRequest> CalDAVRequests::objects(std::string_view path, std::string_view component,
                                                   std::optional<Date> from, std::optional<Date> to,
                                                   bool includingData) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  if (!url) return std::nullopt;
  // Upper-cased before use, so that "vevent" both passes the time-range test below and appears as
  // "VEVENT" in the filter.
  std::string name(component);
  for (auto& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  std::string body = std::string(xmlDeclaration) +
                     "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
                     "  <d:prop>\n"
                     "    <d:getetag/>\n";
  if (includingData) body += "    <c:calendar-data/>\n";
  body +=
      "  </d:prop>\n"
      "  <c:filter>\n"
      "    <c:comp-filter name=\"VCALENDAR\">\n"
      "      <c:comp-filter name=\"" +
      escaped(name) + "\">\n";
  // The range needs both ends and applies to events only. With one date missing, or for "VTODO",
  // every object of that component is asked for.
  if (name == "VEVENT" && from && to) {
    body += "          <c:time-range start=\"" + ICalendarDate::utcStamp(*from) + "\" end=\"" +
            ICalendarDate::utcStamp(*to) + "\"/>\n";
  }
  body +=
      "      </c:comp-filter>\n"
      "    </c:comp-filter>\n"
      "  </c:filter>\n"
      "</c:calendar-query>";
  return xml(HTTPRequest::Method::report, *url, "1", std::move(body));
}

std::optional<HTTPRequest> CalDAVRequests::multiget(std::string_view path, const std::vector<std::string>& paths) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  // An empty list gives no request rather than a report that names no object.
  if (!url || paths.empty()) return std::nullopt;
  std::string body = std::string(xmlDeclaration) +
                     "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n"
                     "  <d:prop>\n"
                     "    <d:getetag/>\n"
                     "    <c:calendar-data/>\n"
                     "  </d:prop>\n";
  for (const auto& object : paths) {
    // Percent-encoding comes first and XML escaping second, since the receiver undoes them in the
    // opposite order. Swapped, the "&" and ";" of an entity could themselves be treated as path
    // characters.
    body += "    <d:href>" + escaped(CalDAVEndpoints::encodedPath(object)) + "</d:href>\n";
  }
  body += "</c:calendar-multiget>";
  return xml(HTTPRequest::Method::report, *url, "1", std::move(body));
}

std::optional<HTTPRequest> CalDAVRequests::syncCollection(std::string_view path,
                                                          const std::optional<std::string>& token) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  if (!url) return std::nullopt;
  // The empty element asks for an initial synchronisation, which lists all members and brings the
  // first token; a token limits the answer to changes since it was issued.
  const std::string tokenLine = token ? "<d:sync-token>" + escaped(*token) + "</d:sync-token>" : "<d:sync-token/>";
  // Depth stays "0" because the sync-level element in the body sets the scope, here the direct
  // members.
  return xml(HTTPRequest::Method::report, *url, "0",
             std::string(xmlDeclaration) +
                 "<d:sync-collection xmlns:d=\"DAV:\">\n"
                 "  " +
                 tokenLine +
                 "\n"
                 "  <d:sync-level>1</d:sync-level>\n"
                 "  <d:prop><d:getetag/></d:prop>\n"
                 "</d:sync-collection>");
}

// Lists members with a plain PROPFIND, so it needs no support for reports. Content type and
// resource type are requested because the answer also covers the collection itself and any other
// kind of member.
std::optional<HTTPRequest> CalDAVRequests::objectsByPropfind(std::string_view path) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  if (!url) return std::nullopt;
  return xml(HTTPRequest::Method::propfind, *url, "1",
             std::string(xmlDeclaration) +
                 "<d:propfind xmlns:d=\"DAV:\">\n"
                 "  <d:prop><d:getetag/><d:getcontenttype/><d:resourcetype/></d:prop>\n"
                 "</d:propfind>");
}

std::optional<HTTPRequest> CalDAVRequests::get(std::string_view path) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  if (!url) return std::nullopt;
  // The body is iCalendar: a server that honours Accept answers an XML-only one with 406.
  HTTPHeaders headers = baseHeaders();
  headers["Accept"] = "text/calendar";
  return HTTPRequest(HTTPRequest::Method::get, *url, std::move(headers), HTTPRequest::Body::none());
}

std::optional<HTTPRequest> CalDAVRequests::put(std::string_view path, std::string data,
                                               const std::optional<std::string>& ifMatch, bool ifNoneMatchAny) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  // An etag unfit for a header gives no request at all. Merely leaving the header out would turn a
  // conditional write into an unconditional one.
  if (!url || (ifMatch && !isSafeHeaderValue(*ifMatch))) return std::nullopt;
  HTTPHeaders headers = baseHeaders();
  headers["Content-Type"] = "text/calendar; charset=utf-8";
  // `ifMatch` is the bare etag and gets its quotes here: abc is sent as "abc". A value already in
  // quotes would be quoted twice and not match.
  if (ifMatch) headers["If-Match"] = "\"" + *ifMatch + "\"";
  // With "*" the server refuses the write when anything already exists at the path, which makes it
  // a pure creation.
  if (ifNoneMatchAny) headers["If-None-Match"] = "*";
  return HTTPRequest(HTTPRequest::Method::put, *url, std::move(headers), HTTPRequest::Body::data(std::move(data)));
}

std::optional<HTTPRequest> CalDAVRequests::delete_(std::string_view path, const std::optional<std::string>& ifMatch) const {
  const auto url = credentials_.endpoints.urlForPath(path);
  if (!url || (ifMatch && !isSafeHeaderValue(*ifMatch))) return std::nullopt;
  HTTPHeaders headers = baseHeaders();
  // Without an etag the deletion is unconditional and removes whatever version the server holds.
  if (ifMatch) headers["If-Match"] = "\"" + *ifMatch + "\"";
  return HTTPRequest(HTTPRequest::Method::delete_, *url, std::move(headers), HTTPRequest::Body::none());
}

// Derives a file name from the UID by keeping letters, marks, numbers and "-._~" and turning each
// other character into "-": "a/b c@x" in "/cal" gives "/cal/a-b-c-x.ics". The result is a stored
// path, still to be encoded by urlForPath().
std::string CalDAVRequests::objectPath(std::string_view collection, std::string_view uid) {
  std::string name;
  for (size_t i = 0; i < uid.size();) {
    const auto decoded = decodeUTF8(uid, i);
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(decoded.codePoint));
    // The 0x80 bound must come before the cast to char, which would cut U+202E down to 0x2E and
    // keep it as a ".".
    const bool kept = (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 ||
                      (decoded.codePoint < 0x80 && std::string_view("-._~").find(static_cast<char>(decoded.codePoint)) != std::string_view::npos);
    if (kept && decoded.codePoint != 0xFFFD) {
      name.append(uid.substr(i, decoded.length));
    } else {
      name += '-';
    }
    i += decoded.length;
  }
  // The name is empty only for an empty UID; it then becomes random, so each call gives another
  // path. The limit of 200 counts graphemes, not bytes, and so does not split a combined
  // character.
  name = name.empty() ? Uuid::random().lowerString() : std::string(prefixOfGraphemes(name, 200));
  std::string path(collection);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + ".ics";
}

// True for the statuses taken to mean that the server does not offer the report. Others, such as
// 401 or 404, give false and remain ordinary failures.
bool CalDAVRequests::indicatesUnsupportedReport(int status) {
  return status == 400 || status == 403 || status == 405 || status == 415 || status == 501;
}

}  // namespace quorvane
