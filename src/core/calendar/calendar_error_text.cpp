/*
 * Describes an exception by its concrete type: SyncError first, then ICalendarError, and the
 * shared plainDescription for the rest. The error's case decides which values follow the name, and
 * texts pass through one quoting helper, so a quote or line break inside them cannot end the value
 * or split the line.
 */
#include "core/calendar/calendar_error_text.h"

#include "core/calendar/icalendar_error.h"
#include "core/common/error.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// Works byte by byte and leaves other bytes alone, so UTF-8 text stays whole. An "a", a line feed
// and a "b" become the six characters "a\nb", quotes included.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + '"';
}

}  // namespace

std::string calendarPlainDescription(const std::exception& error) {
  if (const auto* sync = dynamic_cast<const SyncError*>(&error)) {
    const std::string description = sync->plainDescription();
    // Keeps what precedes the first parenthesis; without one, find gives npos and the whole
    // description is the name.
    const std::string name = description.substr(0, description.find('('));
    switch (sync->errorCase()) {
      case SyncError::Case::unexpectedStatus:
        return name + "(" + std::to_string(sync->status()) + ", detail: " + quoted(sync->detail()) + ")";
      case SyncError::Case::invalidServerURL:
      case SyncError::Case::insecureServerURL:
      case SyncError::Case::malformedResponse:
      case SyncError::Case::unsupportedServer:
        return name + "(" + quoted(sync->text()) + ")";
      default: return name;
    }
  }
  if (const auto* calendar = dynamic_cast<const ICalendarError*>(&error)) {
    switch (calendar->errorCase()) {
      case ICalendarError::Case::tooLarge: return "tooLarge(" + std::to_string(calendar->octets()) + ")";
      case ICalendarError::Case::malformed: return "malformed(" + quoted(calendar->text()) + ")";
      case ICalendarError::Case::unresolvedTimeZone: return "unresolvedTimeZone(" + quoted(calendar->text()) + ")";
    }
  }
  return plainDescription(error);
}

}  // namespace quorvane
