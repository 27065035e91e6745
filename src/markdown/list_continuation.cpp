// What Enter does at the end of a list item or quote line: start the next item with the same
// indentation and kind of marker, or end the list when the item is still empty. Nothing inside a
// fenced code block, where a line that looks like an item is code.
#include <optional>
#include <string>
#include <vector>

#include "markdown/internal/editing.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"

namespace quorvane {
namespace {

using namespace markdown_detail;

struct Fence {
  char16_t character = 0;
  size_t run = 0;  // 0 while no fence is open
};

bool isWhiteSpaceOnly(std::u16string_view text) {
  for (const char16_t c : text) {
    if (!isWhiteSpaceOrLineBreak(c)) return false;
  }
  return true;
}

bool isBlank(std::u16string_view text) {
  for (const char16_t c : text) {
    if (!isSpaceOrTab(c)) return false;
  }
  return true;
}

// Whether the lines before the caret leave a fenced code block open. A fence opens with three or
// more backticks or tildes after any number of spaces and closes with a run of the same character
// at least as long, followed by nothing but white space.
bool insideFencedCode(const std::vector<std::u16string_view>& precedingLines) {
  Fence open;
  for (std::u16string_view line : precedingLines) {
    while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
    if (line.empty() || (line.front() != u'`' && line.front() != u'~')) continue;
    const char16_t character = line.front();
    size_t run = 0;
    while (run < line.size() && line[run] == character) ++run;
    if (run < 3) continue;
    if (open.run == 0) {
      open = Fence{character, run};
    } else if (character == open.character && run >= open.run && isWhiteSpaceOnly(line.substr(run))) {
      open = Fence{};
    }
  }
  return open.run > 0;
}

const icu::RegexPattern* itemMarker() {
  static const icu::RegexPattern* const kPattern =
      compileForever(u"^([ \\t]*)(?:(?:([-+*]) +(\\[[ xX]\\] +)?)|(?:([0-9]{1,9})([.)]) +)|(> +))");
  return kPattern;
}

std::u16string asciiDigits(int64_t number) {
  std::u16string out;
  for (const char c : std::to_string(number)) out += static_cast<char16_t>(c);
  return out;
}

}  // namespace

std::optional<MarkdownEdit> MarkdownEdit::continuingLine(std::string_view text, TextRange selection) {
  if (selection.length != 0) return std::nullopt;
  const icu::UnicodeString utf16 = toUtf16(text);
  if (selection.location < 0 || selection.location > utf16.length()) return std::nullopt;
  const int64_t caret = selection.location;
  const std::u16string_view head = view(utf16).substr(0, static_cast<size_t>(caret));

  std::vector<std::u16string_view> precedingLines;
  size_t lineStart = 0;
  for (size_t feed = head.find(u'\n'); feed != std::u16string_view::npos; feed = head.find(u'\n', lineStart)) {
    precedingLines.push_back(head.substr(lineStart, feed - lineStart));
    lineStart = feed + 1;
  }
  const std::u16string_view currentLine = head.substr(lineStart);
  if (insideFencedCode(precedingLines)) return std::nullopt;

  const icu::UnicodeString line(false, currentLine.data(), static_cast<int32_t>(currentLine.size()));
  auto m = matcher(itemMarker(), line);
  if (!m) return std::nullopt;
  const auto match = findNext(*m);
  if (!match) return std::nullopt;
  const auto piece = [&](int32_t index) -> std::optional<std::u16string_view> {
    const auto g = markdown_detail::group(*m, index);
    if (!g) return std::nullopt;
    return currentLine.substr(g->start, g->end - g->start);
  };

  if (isBlank(currentLine.substr(match->end))) {
    // An empty item ends the list. Everything the line holds before the caret goes, blanks after
    // the marker included: a marker left alone under a paragraph would turn it into a heading.
    const int64_t lineLength = length(currentLine);
    return makeEdit({caret - lineLength, lineLength}, u"", {caret - lineLength, 0});
  }

  std::u16string insertion = u"\n";
  insertion += piece(1).value_or(u"");
  if (const auto number = piece(4)) {
    int64_t n = 0;
    for (const char16_t digit : *number) n = n * 10 + (digit - u'0');
    insertion += asciiDigits(n % 999'999'999 + 1);
    insertion += *piece(5);
    insertion += u' ';
  } else if (const auto bullet = piece(2)) {
    insertion += *bullet;
    insertion += piece(3) ? u" [ ] " : u" ";
  } else {
    insertion += u"> ";
  }
  return makeEdit({caret, 0}, insertion, {caret + length(insertion), 0});
}

}  // namespace quorvane
