// The GFM table parser: one table read from a range of a text by its own line and
// pipe rules, into a grid of cells that remember where their text lies (UTF-16 ranges).
#include <unicode/uchar.h>

#include <algorithm>

#include "markdown/internal/positions.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace markdown_detail {
namespace {

// Narrower than isWhiteSpace: a no-break space at the edge of a cell stays part of its text.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Spaces, tabs and the other Unicode space separators.
bool isWhiteSpace(char16_t c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// The length of the quote prefix "^ {0,3}(?:>[ \t]?)+[ \t]*" at the start of [start, end).
int32_t quotePrefixLength(const icu::UnicodeString& text, int32_t start, int32_t end) {
  // The pattern needs a ">" after at most three spaces: without one there is nothing to search.
  int32_t i = start;
  while (i < end && i - start < 3 && text.charAt(i) == u' ') ++i;
  if (i >= end || text.charAt(i) != u'>') return 0;
  // Blanks after the last marker belong to the prefix as well: for "> > | a |" the length is 4,
  // which puts the first cell boundary at the pipe.
  static const icu::RegexPattern* const kPrefix = compileForever(u"^ {0,3}(?:>[ \\t]?)+[ \\t]*");
  auto m = matcher(kPrefix, text);
  if (!m || !setRegion(*m, start, end)) return 0;
  const auto match = lookingAt(*m);
  return match ? match->end - match->start : 0;
}

// Undoes only the pipe escape, so "a\|b" reads as "a|b" and other backslashes remain. The cell's
// range still covers the escaped source, which can be longer than the text.
std::string cellText(std::u16string_view text) {
  std::u16string unescaped(text);
  replaceAll(unescaped, u"\\|", u"|");
  return toUtf8(unescaped);
}

// Codes are 1 for colons on both sides, 2 for a trailing colon and 0 otherwise, so ":--" and "---"
// are not told apart. "|:--|:-:|--:|" gives 0, 1, 2.
std::vector<int> alignmentsOf(std::u16string_view rest) {
  std::vector<std::u16string_view> pieces;
  size_t from = 0;
  while (true) {
    const size_t bar = rest.find(u'|', from);
    std::u16string_view piece =
        rest.substr(from, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - from);
    while (!piece.empty() && isWhiteSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isWhiteSpace(piece.back())) piece.remove_suffix(1);
    pieces.push_back(piece);
    if (bar == std::u16string_view::npos) break;
    from = bar + 1;
  }
  // Outer pipes leave an empty piece at each end. At most one is dropped per side, so an empty
  // piece between two pipes still counts as a column.
  if (!pieces.empty() && pieces.front().empty()) pieces.erase(pieces.begin());
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  std::vector<int> alignments;
  alignments.reserve(pieces.size());
  for (const auto piece : pieces) {
    const bool leading = !piece.empty() && piece.front() == u':';
    const bool trailing = !piece.empty() && piece.back() == u':';
    alignments.push_back(leading && trailing ? 1 : trailing ? 2 : 0);
  }
  return alignments;
}

}  // namespace

// Expects the range to begin at the header line, since lines are told apart by position alone.
// Cell ranges are offsets into source, not into the range. An empty range yields a table without
// rows.
MarkdownTable TableBuilder::parse(std::u16string_view source, TextRange range) {
  MarkdownTable table(range);
  if (range.length <= 0) return table;
  const auto size = static_cast<int64_t>(source.size());
  const auto low = static_cast<int32_t>(std::clamp<int64_t>(range.location, 0, size));
  const auto high = static_cast<int32_t>(std::clamp<int64_t>(range.end(), low, size));
  // A read-only alias for the regular expression; nothing is copied.
  const icu::UnicodeString text(false, source.data(), static_cast<int32_t>(source.size()));

  size_t width = 0;
  size_t added = 0;
  const size_t budget = tableCellBudget(source.size());
  int line = 0;
  for (int32_t p = low; p < high; ++line) {
    const LineRange whole = lineRange(source, p);
    const int32_t partStart = std::max(whole.start, low);
    const int32_t partEnd = std::min(whole.end, high);
    if (partEnd <= partStart) break;
    // Advancing p before the delimiter row's continue is what moves the loop on to the next line.
    p = partEnd;
    int32_t contentEnd = partEnd;
    while (contentEnd > partStart && (source[contentEnd - 1] == u'\r' || source[contentEnd - 1] == u'\n')) --contentEnd;
    const int32_t cellsStart = partStart + quotePrefixLength(text, partStart, contentEnd);

    // The second line supplies only alignments; it is not checked here and never becomes a row.
    if (line == 1) {
      table.alignments_ = alignmentsOf(source.substr(cellsStart, contentEnd - cellsStart));
      continue;
    }

    std::vector<int32_t> separators;
    bool escaped = false;
    for (int32_t i = cellsStart; i < contentEnd; ++i) {
      const char16_t c = source[i];
      // Backslashes cancel in pairs: the pipe in "a\|b" is text, while the one in "a\\|b"
      // separates cells.
      if (c == u'\\') {
        if (i == contentEnd - 1) break;
        escaped = !escaped;
      } else if (c == u'|' && !escaped) {
        separators.push_back(i);
      } else {
        escaped = false;
      }
    }
    int32_t first = cellsStart;
    while (first < contentEnd && isBlank(source[first])) ++first;
    int32_t last = contentEnd;
    while (last > partStart && isBlank(source[last - 1])) --last;
    const bool leadingPipe = !separators.empty() && separators.front() == first;
    const bool trailingPipe = !separators.empty() && separators.back() == last - 1;

    std::vector<int32_t> boundaries;
    boundaries.reserve(separators.size() + 2);
    // Segment s runs from boundaries[s] + 1 to boundaries[s + 1], hence the virtual pipe one unit
    // before the cells. "| a | b |" at 0 gives -1, 0, 4, 8, 9: four segments, of which the outer
    // two are skipped, leaving a at 2 and b at 6.
    boundaries.push_back(cellsStart - 1);
    boundaries.insert(boundaries.end(), separators.begin(), separators.end());
    boundaries.push_back(contentEnd);
    const size_t segments = boundaries.size() - 1;
    std::vector<MarkdownTable::Cell> row;
    for (size_t s = 0; s < segments; ++s) {
      if (s == 0 && leadingPipe) continue;
      if (s == segments - 1 && trailingPipe) continue;
      int32_t a = boundaries[s] + 1;
      int32_t b = boundaries[s + 1];
      const int32_t segmentEnd = b;
      while (a < b && isBlank(source[a])) ++a;
      while (b > a && isBlank(source[b - 1])) --b;
      MarkdownTable::Cell cell;
      // A blank cell gets an empty range at the segment's end, so text inserted there lands just
      // before the closing pipe.
      if (a == b) {
        cell.range = {segmentEnd, 0};
      } else {
        cell.range = {a, b - a};
        cell.text = cellText(source.substr(a, b - a));
      }
      row.push_back(std::move(cell));
    }

    if (table.rows_.empty()) {
      width = row.size();
    } else if (row.size() < width) {
      added += width - row.size();
      // A wide header over many short rows could demand far more cells than the text has
      // characters. Past the budget the whole table is given up and comes back without rows.
      if (added > budget) return MarkdownTable(range);
      for (int64_t j = 0; row.size() < width; ++j) {
        MarkdownTable::Cell cell;
        // The missing cells of a row share one insertion point after its last non-blank character;
        // addedIndex tells them apart and lets prefix() write the cells skipped before them.
        cell.range = {last, 0};
        cell.suffix = trailingPipe ? " |" : "";
        cell.addedIndex = j;
        row.push_back(std::move(cell));
      }
    } else if (row.size() > width) {
      // Cells beyond the header's width are dropped from the grid, though their text stays in the
      // source.
      row.resize(width);
    }
    table.rows_.push_back(std::move(row));
  }
  return table;
}

// Linear in the text length: 100 units allow 800 + 16384 = 17184 added cells.
size_t tableCellBudget(size_t textLength) { return 8 * textLength + 16384; }

// Estimates from above, without parsing, how many cells completion could add, by charging each
// non-blank line the largest width seen since the last blank one. For "a|b", "-|-", "x" the result
// is 2, though only one cell is missing.
size_t tableCompletionBound(std::string_view text) {
  size_t bound = 0;
  size_t width = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) {
      width = 0;  // a blank line ends every table
      continue;
    }
    bound += width;
    // Any line that could be a delimiter row, block-quote markers included: the header has as
    // many cells, so no later row can be completed beyond that count.
    if (line.find('-') != std::string_view::npos && line.find_first_not_of(" \t\r|:->") == std::string_view::npos) {
      // Pipes plus one covers rows with or without outer pipes; "|--|--|" counts as 4 for its two
      // columns. Taking the maximum keeps a narrower line of dashes from lowering the bound.
      width = std::max<size_t>(width, static_cast<size_t>(std::count(line.begin(), line.end(), '|')) + 1);
    }
  }
  return bound;
}

}  // namespace markdown_detail

// Supplies the pipes for the missing cells before this one. If "| a |" lacks two cells, the second
// has addedIndex 1 and suffix " |": the prefix "  | " and the value x make "| a |  | x |".
std::string MarkdownTable::Cell::prefix() const {
  if (addedIndex < 0) return {};
  std::string out = suffix.empty() ? " | " : " ";
  out.reserve(out.size() + 3 * static_cast<size_t>(addedIndex));
  for (int64_t k = 0; k < addedIndex; ++k) out += " | ";
  return out;
}

// The UTF-16 copy lives only during the parse, which works because cells store offsets and their
// own strings. The range counts UTF-16 units although source is UTF-8.
MarkdownTable::MarkdownTable(std::string_view source, TextRange range) {
  const icu::UnicodeString text = markdown_detail::toUtf16(source);
  *this = markdown_detail::TableBuilder::parse(markdown_detail::view(text), range);
}

}  // namespace quorvane
