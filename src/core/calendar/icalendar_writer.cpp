// Writing iCalendar text (folded lines, CR LF), TEXT escaping and the stamp-blind comparable form.
#include <string>

#include "core/calendar/icalendar.h"
#include "core/common/text_pieces.h"
#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane::ICalendar {
namespace {

void appendLine(std::string& out, std::string_view line) {
  out += fold(line);
  out += "\r\n";
}

// Values go out as they stand, so text must already be escaped, and a parameter value holding ; or
// : needs its quoted flag: without it parseLine would cut the line there.
void appendProperty(std::string& out, const ICalendarProperty& property) {
  std::string line = property.name;
  for (const auto& parameter : property.parameters) {
    line += ';';
    line += parameter.name;
    line += '=';
    if (parameter.quoted) line += '"';
    line += parameter.value;
    if (parameter.quoted) line += '"';
  }
  line += ':';
  line += property.value;
  appendLine(out, line);
}

bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Readers split and trim iCalendar text on these, so a value holding one raw would reach other
// clients cut, or not at all: NUL, the C0 and C1 controls other than tab and the line breaks
// escaped below, DEL, and the Unicode line and paragraph separators. Returns how many bytes of
// `text` at `at` to leave out, 0 for a character that stays.
size_t droppedControlBytes(std::string_view text, size_t at) {
  // Past the end reads as 0, so a sequence cut short by the end of the text matches nothing.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned char c = byte(at);
  if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return 1;
  if (c == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
  return 0;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t dropped = droppedControlBytes(text, i)) {
      i += dropped - 1;
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      // CR LF counts as one break, so it gives a single \n and comes back from unescape as LF
      // alone.
      case '\r':
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      default: out += c;
    }
  }
  return out;
}

// Takes a backslash together with the character after it, so \\n gives a backslash and an n, not a
// line break. A backslash at the very end is kept.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 == text.size()) {
      out += '\\';
    } else {
      const char next = text[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    }
  }
  return out;
}

// Splits on commas that no backslash protects and leaves the escapes in, so an item still has to
// go through unescape: a\,b,c gives a\,b and c. Empty input gives one empty item.
std::vector<std::string> splitTextList(std::string_view raw) {
  std::vector<std::string> items(1);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      items.back() += '\\';
      if (i + 1 < raw.size()) items.back() += raw[++i];
    } else if (raw[i] == ',') {
      items.emplace_back();
    } else {
      items.back() += raw[i];
    }
  }
  return items;
}

// The first segment holds up to 75 bytes and later ones 74, as their leading space is the 75th:
// 200 ASCII bytes become 75, 74 and 51. Grapheme clusters are kept whole, so a single one longer
// than the limit makes a longer line.
std::string fold(std::string_view line) {
  if (line.size() <= 75) return std::string(line);
  std::string out;
  out.reserve(line.size() + line.size() / 74 * 3);
  size_t segment = 0;
  size_t limit = 75;
  auto take = [&](std::string_view character) {
    if (segment + character.size() > limit && segment > 0) {
      out += "\r\n ";
      segment = 0;
      limit = 74;
    }
    out += character;
    segment += character.size();
  };
  if (isASCII(line)) {
    for (size_t i = 0; i < line.size(); ++i) take(line.substr(i, 1));
  } else {
    for (const auto character : graphemeClusters(line)) take(character);
  }
  return out;
}

std::string render(const ICalendarComponent& component) {
  // An explicit stack of (component, next child) instead of recursion: a programmatically built
  // tree of any depth renders without exhausting the stack.
  std::string out;
  std::vector<std::pair<const ICalendarComponent*, size_t>> stack{{&component, 0}};
  appendLine(out, "BEGIN:" + component.name);
  for (const auto& property : component.properties) appendProperty(out, property);
  while (!stack.empty()) {
    auto& [current, next] = stack.back();
    if (next == current->children.size()) {
      appendLine(out, "END:" + current->name);
      stack.pop_back();
      continue;
    }
    // Counted up before the push below, which may reallocate the stack and leave current and next
    // dangling; child refers into the tree and stays valid.
    const ICalendarComponent& child = current->children[next++];
    appendLine(out, "BEGIN:" + child.name);
    for (const auto& property : child.properties) appendProperty(out, property);
    stack.emplace_back(&child, 0);
  }
  return out;
}

// The limit is the one parse puts on its input, and it counts the folds and line ends that render
// adds.
std::string data(const ICalendarComponent& component) {
  std::string text = render(component);
  if (static_cast<int64_t>(text.size()) > maximumBytes) throw ICalendarError::tooLarge(static_cast<int64_t>(text.size()));
  return text;
}

// Texts that differ only in folding between characters, line-break style, empty lines or volatile
// properties give the same result.
std::string stableBytes(std::string_view bytes) {
  std::string text;
  if (isValidUTF8(bytes)) {
    text = bytes;
  } else {
    for (size_t i = 0; i < bytes.size();) {
      const auto decoded = decodeUTF8(bytes, i);
      // A real U+FFFD takes three bytes, so a length of one marks a byte that did not decode.
      if (decoded.codePoint == 0xFFFD && decoded.length == 1) {
        text += "\xEF\xBF\xBD";
      } else {
        text.append(bytes.substr(i, decoded.length));
      }
      i += decoded.length;
    }
  }
  std::string out;
  bool first = true;
  for (const auto& line : unfold(text)) {
    // Stops at either sign, so NAME:v and NAME;P=1:v both yield NAME.
    const auto cut = line.find_first_of(":;");
    if (cut != std::string::npos) {
      const std::string name = uppercasedASCII(std::string_view(line).substr(0, cut));
      bool isVolatile = false;
      for (auto volatileName : volatileProperties) isVolatile = isVolatile || name == volatileName;
      if (isVolatile) continue;
    }
    if (!first) out += "\r\n";
    out += line;
    first = false;
  }
  return out;
}

}  // namespace quorvane::ICalendar
