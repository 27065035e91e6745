// Reading iCalendar text: unfolding, content lines and the nesting of BEGIN/END blocks.
#include <string>

#include "core/calendar/icalendar.h"
#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane::ICalendar {
namespace {

// Cuts by graphemes, not bytes, so that the message does not split an accented letter in two.
std::string firstCharacters(std::string_view line) { return std::string(prefixOfGraphemes(line, 40)); }

std::string upper(std::string_view text) {
  std::string result(text);
  for (auto& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

}  // namespace

// Splits on CR LF, a lone CR or a lone LF, and joins a line that starts with a space or tab to the
// one before, without that character: "SUMMARY:Lun" then " di" gives "SUMMARY:Lundi". Empty lines
// are dropped, so one between a line and its continuation does not part them.
std::vector<std::string> unfold(std::string_view text) {
  std::vector<std::string> lines;
  size_t position = 0;
  while (position <= text.size()) {
    size_t end = text.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(position, end - position);
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      position = end + 2;
    } else {
      position = end + 1;
    }
    if (piece.empty()) continue;
    // With no line before it, an indented first line is kept whole, its space included.
    if ((piece.front() == ' ' || piece.front() == '\t') && !lines.empty()) {
      lines.back().append(piece.substr(1));
    } else {
      lines.emplace_back(piece);
    }
  }
  return lines;
}

// Gives at least one piece, perhaps empty, so callers may use front(). Quotes stay in the pieces:
// A;B="x;y" split on ; gives A and B="x;y".
std::vector<std::string> splitRespectingQuotes(std::string_view text, char separator) {
  std::vector<std::string> pieces(1);
  bool insideQuotes = false;
  for (char c : text) {
    if (c == '"') insideQuotes = !insideQuotes;
    if (c == separator && !insideQuotes) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Cuts at the first colon outside quotes: in NAME;P="a:b":c:d the value is c:d. The value is
// stored raw, with its TEXT escapes still in it.
ICalendarProperty parseLine(std::string_view line) {
  size_t colon = std::string_view::npos;
  bool insideQuotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      insideQuotes = !insideQuotes;
    } else if (line[i] == ':' && !insideQuotes) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) {
    throw ICalendarError::malformed("ligne sans deux-points : " + firstCharacters(line));
  }
  ICalendarProperty property;
  property.value = std::string(line.substr(colon + 1));
  auto pieces = splitRespectingQuotes(line.substr(0, colon), ';');
  if (pieces.front().empty()) throw ICalendarError::malformed("propriété sans nom : " + firstCharacters(line));
  property.name = std::move(pieces.front());
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const auto equals = piece.find('=');
    if (equals == std::string::npos) throw ICalendarError::malformed("paramètre sans valeur : " + piece);
    ICalendarParameter parameter{piece.substr(0, equals), piece.substr(equals + 1), false};
    // The length test keeps a lone quote from counting as both ends. The flag lets appendProperty
    // put the quotes back.
    if (parameter.value.size() >= 2 && parameter.value.front() == '"' && parameter.value.back() == '"') {
      parameter.value = parameter.value.substr(1, parameter.value.size() - 2);
      parameter.quoted = true;
    }
    property.parameters.push_back(std::move(parameter));
  }
  return property;
}

// A property goes to the innermost open component, and END must name that same component. The one
// that closes with nothing left open is the root; none, or a second, is an error.
ICalendarComponent parseText(std::string_view text) {
  // Open components live in a flat stack; a closed one moves into its parent, so reading never
  // recurses.
  std::vector<ICalendarComponent> open;
  std::optional<ICalendarComponent> root;
  for (const auto& line : unfold(text)) {
    ICalendarProperty property = parseLine(line);
    const std::string name = upper(property.name);
    if (name == "BEGIN") {
      // Tested before the push, so at most maximumNesting components are open at once.
      if (open.size() >= maximumNesting) throw ICalendarError::malformed("composants trop imbriqués");
      open.emplace_back(upper(property.value));
    } else if (name == "END") {
      if (open.empty() || !iCalendarNamesEqual(open.back().name, property.value)) {
        throw ICalendarError::malformed("END sans BEGIN correspondant : " + property.value);
      }
      ICalendarComponent closed = std::move(open.back());
      open.pop_back();
      if (!open.empty()) {
        open.back().children.push_back(std::move(closed));
      } else if (root) {
        throw ICalendarError::malformed("deux composants racine");
      } else {
        root = std::move(closed);
      }
    } else if (open.empty()) {
      throw ICalendarError::malformed("propriété hors composant : " + property.name);
    } else {
      open.back().properties.push_back(std::move(property));
    }
  }
  if (!open.empty()) throw ICalendarError::malformed("composant non refermé : " + open.back().name);
  if (!root) throw ICalendarError::malformed("aucun composant");
  return std::move(*root);
}

// The checks run before any line is split: first the size, byte order mark included, then the
// encoding.
ICalendarComponent parse(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > maximumBytes) {
    throw ICalendarError::tooLarge(static_cast<int64_t>(bytes.size()));
  }
  if (!isValidUTF8(bytes)) throw ICalendarError::malformed("encodage autre qu'UTF-8");
  // Left in place, the mark would become part of the first name, which would then not equal BEGIN
  // and be refused as a property outside any component.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return parseText(bytes);
}

}  // namespace quorvane::ICalendar
