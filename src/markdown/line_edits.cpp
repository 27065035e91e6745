// The commands that rewrite whole lines: headings, plain paragraphs, bullet, numbered and task
// lists, task boxes, quotes and indentation. They act on every line the selection touches, and a
// list or quote command applied to lines that all carry its marker switches the marker off.
#include <algorithm>
#include <vector>

#include "markdown/internal/editing.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"

namespace quorvane::markdown_detail {
namespace {

using Case = MarkdownAction::Case;

// A read-only alias of a line for the regular-expression engine.
icu::UnicodeString alias(std::u16string_view line) {
  return icu::UnicodeString(false, line.data(), static_cast<int32_t>(line.size()));
}

// The length of the match of `pattern` at the start of `line`, or nothing.
std::optional<int32_t> matchAtStart(const icu::RegexPattern* pattern, std::u16string_view line) {
  const icu::UnicodeString input = alias(line);
  auto m = matcher(pattern, input);
  if (!m) return std::nullopt;
  const auto match = lookingAt(*m);
  if (!match) return std::nullopt;
  return match->end;
}

std::u16string stripped(const icu::RegexPattern* pattern, std::u16string_view line) {
  return std::u16string(line.substr(matchAtStart(pattern, line).value_or(0)));
}

const icu::RegexPattern* headingMarker() {
  static const icu::RegexPattern* const kPattern = compileForever(u"^ {0,3}#{1,6}(?:[ \\t]+|$)");
  return kPattern;
}

const icu::RegexPattern* anyBlockMarker() {
  static const icu::RegexPattern* const kPattern =
      compileForever(u"^(?: {0,3}#{1,6}(?:[ \\t]+|$)|[ \\t]*(?:[-+*] +(?:\\[[ xX]\\] +)?|[0-9]{1,9}[.)] +|> +))");
  return kPattern;
}

const icu::RegexPattern* listMarker() {
  static const icu::RegexPattern* const kPattern = compileForever(u"^(?:[-+*] +(?:\\[[ xX]\\] +)?|[0-9]{1,9}[.)] +)");
  return kPattern;
}

const icu::RegexPattern* ownMarker(Case action) {
  static const icu::RegexPattern* const kBullet = compileForever(u"^[ \\t]*[-+*] +(?!\\[[ xX]\\])");
  static const icu::RegexPattern* const kNumbered = compileForever(u"^[ \\t]*[0-9]{1,9}[.)] +");
  static const icu::RegexPattern* const kTask = compileForever(u"^[ \\t]*[-+*] +\\[[ xX]\\] +");
  return action == Case::bullet ? kBullet : action == Case::numbered ? kNumbered : kTask;
}

const icu::RegexPattern* taskBox() {
  static const icu::RegexPattern* const kPattern = compileForever(u"^\\s*[-+*] +\\[[ xX]\\]");
  return kPattern;
}

const icu::RegexPattern* outdentation() {
  static const icu::RegexPattern* const kPattern = compileForever(u"^(?: {1,4}|\\t)");
  return kPattern;
}

// Every line carries the list marker of `action` (a task line is no bullet line).
bool allMarked(Case action, const std::vector<std::u16string_view>& lines) {
  return std::all_of(lines.begin(), lines.end(),
                     [&](std::u16string_view line) { return matchAtStart(ownMarker(action), line).has_value(); });
}

bool allQuoted(const std::vector<std::u16string_view>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](std::u16string_view line) { return line.starts_with(u"> "); });
}

std::u16string listLine(Case action, std::u16string_view line, size_t position, bool switchOff) {
  size_t indentation = 0;
  while (indentation < line.size() && (line[indentation] == u' ' || line[indentation] == u'\t')) ++indentation;
  std::u16string out(line.substr(0, indentation));
  if (!switchOff) {
    if (action == Case::bullet) out += u"- ";
    if (action == Case::task) out += u"- [ ] ";
    if (action == Case::numbered) {
      for (const char c : std::to_string(position + 1)) out += static_cast<char16_t>(c);
      out += u". ";
    }
  }
  out += stripped(listMarker(), line.substr(indentation));
  return out;
}

std::u16string toggledTask(std::u16string_view line) {
  const auto head = matchAtStart(taskBox(), line);
  if (!head) return std::u16string(line);
  // The match ends with the box, three units.
  const std::u16string_view box = line.substr(*head - 3, 3);
  std::u16string out(line.substr(0, *head - 3));
  out += box == u"[ ]" ? u"[x]" : u"[ ]";
  out += line.substr(*head);
  return out;
}

std::u16string headingLine(int level, std::u16string_view line) {
  std::u16string out(static_cast<size_t>(std::clamp(level, 1, 6)), u'#');
  out += u' ';
  out += stripped(headingMarker(), line);
  return out;
}

struct LineFacts {
  bool allMarked = false;
  bool allQuoted = false;
};

std::u16string rewritten(const MarkdownAction& action, std::u16string_view line, size_t position, LineFacts facts) {
  switch (action.actionCase()) {
    case Case::heading:
      return headingLine(action.level(), line);
    case Case::paragraph:
      return stripped(anyBlockMarker(), line);
    case Case::bullet:
    case Case::numbered:
    case Case::task:
      return listLine(action.actionCase(), line, position, facts.allMarked);
    case Case::toggleTask:
      return toggledTask(line);
    case Case::quote:
      return facts.allQuoted ? std::u16string(line.substr(2)) : u"> " + std::u16string(line);
    case Case::indent:
      return u"    " + std::u16string(line);
    case Case::outdent:
      return stripped(outdentation(), line);
    default:
      return std::u16string(line);
  }
}

}  // namespace

MarkdownEdit lineEdit(const MarkdownAction& action, std::u16string_view text, int32_t location, int32_t count) {
  // Lines end where an editor ends them (CR, CR LF, LF, U+2028…); the rewriting below splits at
  // line feeds only, so CR LF text keeps its carriage returns at the ends of its lines.
  const int32_t blockStart = lineRange(text, location).start;
  const int32_t blockEnd = lineRange(text, count == 0 ? location : location + count - 1).end;
  std::u16string_view block = text.substr(blockStart, blockEnd - blockStart);
  const bool finalLineFeed = block.ends_with(u'\n');
  if (finalLineFeed) block.remove_suffix(1);

  std::vector<std::u16string_view> lines;
  for (size_t start = 0;;) {
    const size_t feed = block.find(u'\n', start);
    lines.push_back(block.substr(start, feed == std::u16string_view::npos ? std::u16string_view::npos : feed - start));
    if (feed == std::u16string_view::npos) break;
    start = feed + 1;
  }

  const Case actionCase = action.actionCase();
  LineFacts facts;
  if (actionCase == Case::bullet || actionCase == Case::numbered || actionCase == Case::task) {
    facts.allMarked = allMarked(actionCase, lines);
  }
  if (actionCase == Case::quote) facts.allQuoted = allQuoted(lines);

  std::u16string replacement;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) replacement += u'\n';
    replacement += rewritten(action, lines[i], i, facts);
  }
  if (finalLineFeed) replacement += u'\n';

  const int64_t oldLength = blockEnd - blockStart;
  const TextRange selection =
      count > 0 ? TextRange{blockStart, length(replacement)}
                : TextRange{std::max<int64_t>(blockStart, location + length(replacement) - oldLength), 0};
  return makeEdit({blockStart, oldLength}, replacement, selection);
}

}  // namespace quorvane::markdown_detail
