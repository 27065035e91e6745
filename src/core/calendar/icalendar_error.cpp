/*
 * Builds iCalendar errors whose message names the case with its size or its quoted text. The
 * factories fill the field their case does not use with 0 or "", so that equality, which compares
 * both fields, depends only on what matters.
 */
#include "core/calendar/icalendar_error.h"

namespace quorvane {
namespace {

// Escapes quotes, backslashes and line breaks, so the message stays on one line.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string describe(ICalendarError::Case errorCase, int64_t octets, const std::string& text) {
  switch (errorCase) {
    case ICalendarError::Case::tooLarge: return "tooLarge(" + std::to_string(octets) + ")";
    case ICalendarError::Case::malformed: return "malformed(" + quoted(text) + ")";
    case ICalendarError::Case::unresolvedTimeZone: return "unresolvedTimeZone(" + quoted(text) + ")";
  }
  return "ICalendarError";
}

}  // namespace

// The base is initialised before the members, so describe reads the text before text_ takes it
// over.
ICalendarError::ICalendarError(Case errorCase, int64_t octets, std::string text)
    : Error(describe(errorCase, octets, text)), case_(errorCase), octets_(octets), text_(std::move(text)) {}

ICalendarError ICalendarError::tooLarge(int64_t octets) { return {Case::tooLarge, octets, ""}; }
ICalendarError ICalendarError::malformed(std::string reason) { return {Case::malformed, 0, std::move(reason)}; }
ICalendarError ICalendarError::unresolvedTimeZone(std::string identifier) {
  return {Case::unresolvedTimeZone, 0, std::move(identifier)};
}

}  // namespace quorvane
