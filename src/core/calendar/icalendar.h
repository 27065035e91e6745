// The iCalendar text codec (RFC 5545): text to a tree of components, properties and parameters,
// and back to folded text. It interprets nothing; values get their meaning elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/icalendar_component.h"
#include "core/calendar/icalendar_error.h"

namespace quorvane::ICalendar {

// The largest document read or written, in octets.
inline constexpr int64_t maximumBytes = 1'048'576;
// Deeper nesting is refused, so no reader of a hostile document can run out of stack.
inline constexpr size_t maximumNesting = 64;
// What stableBytes leaves out: the lines a server or client rewrites without changing content.
inline constexpr std::string_view volatileProperties[] = {"DTSTAMP", "PRODID", "LAST-MODIFIED"};

// Bytes: tooLarge beyond maximumBytes, malformed("encodage autre qu'UTF-8"), then as text. A
// leading byte-order mark is skipped.
ICalendarComponent parse(std::string_view bytes);
// Text: unfolds, reads every content line, nests the blocks into one root. Errors are
// ICalendarError::malformed with the reasons of the reader ("composants trop imbriqués" past
// maximumNesting levels).
ICalendarComponent parseText(std::string_view text);

// The logical lines: CR LF, CR and LF end lines; a line starting with a space or tab continues
// the previous one (that one character removed); empty lines are skipped.
std::vector<std::string> unfold(std::string_view text);
// One logical line to a property; throws malformed for a line without a colon outside quotes,
// an empty name or a parameter without "=".
ICalendarProperty parseLine(std::string_view line);
// Pieces between separators met outside double quotes; always at least one piece.
std::vector<std::string> splitRespectingQuotes(std::string_view text, char separator);

// TEXT escaping. CR LF, a lone CR and LF all become "\n": a raw CR would end the content line.
// Other controls (NUL, C0 but tab, DEL, C1, U+2028, U+2029) are left out.
std::string escape(std::string_view text);
std::string unescape(std::string_view text);
// A raw list value split on unescaped commas, items still escaped.
std::vector<std::string> splitTextList(std::string_view raw);

// The whole document, every line folded, CR LF after each line.
std::string render(const ICalendarComponent& component);
// One line folded at 75 octets, never inside a user-perceived character.
std::string fold(std::string_view line);
// render() with the size check: tooLarge beyond maximumBytes.
std::string data(const ICalendarComponent& component);
// The unfolded lines without the volatile properties, joined by CR LF: two versions that differ
// only in their stamps give the same bytes.
std::string stableBytes(std::string_view bytes);

}  // namespace quorvane::ICalendar
