// Edits of a GFM table for an editor: one cell, a new row or column, a row or column removed. A
// cell edit and the additions touch only what they add; a removal rewrites the whole table in
// one normal form. Lines written here keep the table's line break and the block-quote markers or
// list indentation in front of its first line, so the table stays inside its quote or item.
#include <algorithm>
#include <vector>

#include "markdown/editing.h"
#include "markdown/internal/editing.h"
#include "markdown/internal/graphemes.h"
#include "markdown/internal/text.h"

namespace quorvane {
namespace {

using namespace markdown_detail;
using Grid = std::vector<std::vector<std::string>>;

// The table's range, limited to the text, and the text's UTF-16 form.
struct Placed {
  icu::UnicodeString source;
  int32_t start = 0;
  int32_t end = 0;

  Placed(const MarkdownTable& table, std::string_view utf8) : source(toUtf16(utf8)) {
    const int64_t size = source.length();
    start = static_cast<int32_t>(std::clamp<int64_t>(table.range().location, 0, size));
    end = static_cast<int32_t>(std::clamp<int64_t>(table.range().end(), start, size));
  }

  std::u16string_view text() const { return view(source).substr(start, end - start); }
  TextRange range() const { return {start, end - start}; }

  std::u16string_view lineBreak() const { return text().find(u"\r\n") != std::u16string_view::npos ? u"\r\n" : u"\n"; }

  // What stands before the table on its first line, each character other than ">" and a tab
  // made a space: "> " stays "> ", a list marker "- " becomes two spaces.
  std::u16string continuationPrefix() const {
    const int32_t lineStart = lineRange(view(source), start).start;
    const icu::UnicodeString before(source, lineStart, start - lineStart);
    std::u16string prefix;
    int32_t from = 0;
    for (const int32_t to : graphemeEnds(before)) {
      const bool kept = to - from == 1 && (before.charAt(from) == u'>' || before.charAt(from) == u'\t');
      prefix += kept ? before.charAt(from) : u' ';
      from = to;
    }
    return prefix;
  }
};

std::u16string escapedCell(std::string_view text) {
  std::u16string cell(view(toUtf16(text)));
  replaceAll(cell, u"|", u"\\|");
  return cell;
}

std::u16string rowLine(const std::vector<std::u16string>& cells) {
  std::u16string line = u"| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += u" | ";
    line += cells[i];
  }
  return line + u" |";
}

// Writes `grid` in place of the whole table: "| a | b |" rows, a delimiter row after the header
// carrying `alignments`.
MarkdownEdit reEmitted(const Grid& grid, const std::vector<int>& alignments, const Placed& placed) {
  std::vector<std::u16string> lines;
  for (const auto& row : grid) {
    std::vector<std::u16string> cells;
    for (const auto& text : row) cells.push_back(escapedCell(text));
    lines.push_back(rowLine(cells));
  }
  std::vector<std::u16string> delimiters;
  const size_t width = grid.empty() ? 0 : grid.front().size();
  for (size_t i = 0; i < width; ++i) {
    const int alignment = i < alignments.size() ? alignments[i] : 0;
    delimiters.push_back(alignment == 2 ? u"---:" : alignment == 1 ? u":---:" : u"---");
  }
  lines.insert(lines.begin() + (lines.empty() ? 0 : 1), rowLine(delimiters));

  const std::u16string separator = std::u16string(placed.lineBreak()) + placed.continuationPrefix();
  std::u16string replacement;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) replacement += separator;
    replacement += lines[i];
  }
  // A table that owned its final line break keeps one, CR LF as well as LF: without it the line
  // after the table would be glued to its last row.
  if (placed.text().ends_with(u'\n')) replacement += placed.lineBreak();
  return makeEdit(placed.range(), replacement, {placed.start + length(replacement), 0});
}

Grid cellTexts(const MarkdownTable& table) {
  Grid grid;
  for (const auto& row : table.rows()) {
    grid.emplace_back();
    for (const auto& cell : row) grid.back().push_back(cell.text);
  }
  return grid;
}

std::u16string oneLineValue(std::string_view value) {
  const icu::UnicodeString utf16 = toUtf16(value);
  std::u16string_view trimmed = view(utf16);
  while (!trimmed.empty() && isWhiteSpaceOrLineBreak(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isWhiteSpaceOrLineBreak(trimmed.back())) trimmed.remove_suffix(1);
  std::u16string out(trimmed);
  replaceAll(out, u"|", u"\\|");
  std::replace(out.begin(), out.end(), u'\r', u' ');
  std::replace(out.begin(), out.end(), u'\n', u' ');
  return out;
}

}  // namespace

std::optional<MarkdownEdit> edit(const MarkdownTable& table, int64_t row, int64_t column, std::string_view value) {
  const auto& rows = table.rows();
  if (row < 0 || row >= static_cast<int64_t>(rows.size())) return std::nullopt;
  const auto& cells = rows[static_cast<size_t>(row)];
  if (column < 0 || column >= static_cast<int64_t>(cells.size())) return std::nullopt;
  const MarkdownTable::Cell& cell = cells[static_cast<size_t>(column)];
  std::u16string replacement(view(toUtf16(cell.prefix())));
  replacement += oneLineValue(value);
  replacement += view(toUtf16(cell.suffix));
  return makeEdit(cell.range, replacement, {cell.range.location + length(replacement), 0});
}

MarkdownEdit addingRow(const MarkdownTable& table, std::string_view source) {
  const Placed placed(table, source);
  const int32_t end = placed.end;
  const std::u16string_view lineBreak = placed.lineBreak();
  std::u16string row;
  if (end > 0 && placed.source.charAt(end - 1) != u'\n') row += lineBreak;
  row += placed.continuationPrefix();
  const size_t width = table.rows().empty() ? 1 : table.rows().front().size();
  row += rowLine(std::vector<std::u16string>(width, u" "));
  row += lineBreak;
  return makeEdit({end, 0}, row, {end + length(row), 0});
}

MarkdownEdit addingColumn(const MarkdownTable& table, std::string_view source) {
  const Placed placed(table, source);
  const std::u16string_view text = placed.text();
  std::u16string replacement;
  size_t index = 0;
  for (size_t start = 0;; ++index) {
    const size_t feed = text.find(u'\n', start);
    std::u16string_view line =
        text.substr(start, feed == std::u16string_view::npos ? std::u16string_view::npos : feed - start);
    if (index > 0) replacement += u'\n';
    const bool carriageReturn = line.ends_with(u'\r');
    if (carriageReturn) line.remove_suffix(1);
    replacement += line;
    if (!line.empty()) {
      std::u16string_view trimmed = line;
      while (!trimmed.empty() && isWhiteSpaceOrLineBreak(trimmed.back())) trimmed.remove_suffix(1);
      replacement += trimmed.ends_with(u'|') ? u" " : u" | ";
      replacement += index == 1 ? u"--- |" : u" |";
    }
    if (carriageReturn) replacement += u'\r';
    if (feed == std::u16string_view::npos) break;
    start = feed + 1;
  }
  return makeEdit(placed.range(), replacement, {placed.start + length(replacement), 0});
}

std::optional<MarkdownEdit> removingRow(const MarkdownTable& table, int64_t row, std::string_view source) {
  if (row < 1 || row >= static_cast<int64_t>(table.rows().size())) return std::nullopt;
  Grid grid = cellTexts(table);
  grid.erase(grid.begin() + row);
  return reEmitted(grid, table.alignments(), Placed(table, source));
}

std::optional<MarkdownEdit> removingColumn(const MarkdownTable& table, int64_t column, std::string_view source) {
  if (table.rows().empty()) return std::nullopt;
  const auto width = static_cast<int64_t>(table.rows().front().size());
  if (width < 2 || column < 0 || column >= width) return std::nullopt;
  Grid grid = cellTexts(table);
  for (auto& cells : grid) {
    if (column < static_cast<int64_t>(cells.size())) cells.erase(cells.begin() + column);
  }
  std::vector<int> alignments = table.alignments();
  if (column < static_cast<int64_t>(alignments.size())) alignments.erase(alignments.begin() + column);
  return reEmitted(grid, alignments, Placed(table, source));
}

}  // namespace quorvane
