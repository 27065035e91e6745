// CalDAVResponses: the multistatus answers of CalDAV servers read into what the client works
// with (principal and home hrefs, collections, objects, sync changes). Elements are matched by
// local name, every href becomes a stored path, and statuses outside 200–299 in a propstat
// contribute nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/caldav_records.h"
#include "core/common/error.h"

namespace quorvane {

namespace CalDAVResponses {

// No principal or calendar home in a discovery answer; noCollection is never produced.
class DiscoveryError : public Error {
 public:
  enum class Case { noPrincipal, noCalendarHome, noCollection };
  explicit DiscoveryError(Case errorCase);
  Case errorCase() const { return case_; }
  friend bool operator==(const DiscoveryError& a, const DiscoveryError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// Bodies beyond this are refused before they are parsed.
inline constexpr size_t maximumBodyBytes = 64u << 20;

struct Changes {
  std::vector<CalDAVObjectRecord> changed;
  std::vector<std::string> removed;
  std::optional<std::string> syncToken;
  std::vector<std::string> refused;  // hrefs that give no path, as sent
  friend bool operator==(const Changes&, const Changes&) = default;
};

// Every parser throws XMLParseError for a body that is not UTF-8 or not well-formed, and
// SyncError::malformedResponse("réponse multistatus trop volumineuse") for a body beyond
// maximumBodyBytes or one whose tree would outgrow a small multiple of its size.

// The first non-empty principal (home) href, unchanged; CalDAVResponses::DiscoveryError otherwise.
std::string currentUserPrincipal(std::string_view body);
std::string calendarHome(std::string_view body);
// The responses that are calendars, in document order.
std::vector<CalDAVCollection> collections(std::string_view body);
// The responses with an ETag or data that are not collections, in document order. The hrefs
// that give no path (an encoded "/", a "..", another server) go to `refused` as sent, when given.
std::vector<CalDAVObjectRecord> objects(std::string_view body, std::vector<std::string>* refused = nullptr);
// A sync-collection answer: changed objects, paths answered 404, the new token.
Changes changes(std::string_view body);

}  // namespace CalDAVResponses
}  // namespace quorvane
