// Converts cmark-gfm's node positions (lines, byte columns) into UTF-16 ranges of the text,
// with two tables built once per text: the byte offset of each line start
// and the UTF-16 offset of each UTF-8 offset (-1 inside a multi-byte sequence).
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/markdown.h"

struct cmark_node;

namespace quorvane::markdown_detail {

// What the range of a node needs to know of its kind: these kinds get their cmark-gfm 0.29
// positions completed or corrected (see range()).
enum class RangeKind { other, code, heading, table, tableHeader, image };
RangeKind rangeKindOf(std::string_view kind);

class NodePositions {
 public:
  // `utf8` must be valid UTF-8 and outlive this object.
  explicit NodePositions(std::string_view utf8);

  // The node's range, or nothing when its positions do not fit the text.
  //
  // cmark-gfm 0.29.0.gfm.6 (the Debian library) reports an inline code span without its backtick
  // runs and an ATX heading without its closing sequence and the white space around it, while an
  // editor needs both as part of the node. So, on the byte offsets found from the positions: a
  // "code" node directly followed by a run of k backticks and preceded by at least k backticks is
  // widened by k bytes on each side; a one-line "heading" is extended to the end of its line
  // (line break excluded). With positions that already include them nothing changes.
  //
  // It also reports a table written directly under a line of text (or under link reference
  // definitions) as starting on that paragraph's first line, so that the text would become the
  // header row. The header is the line just above the delimiter row, that is two lines above the
  // first body row, or the line above the table's last line when it has no body row: a "table"
  // or "table_header" node starting earlier is moved to that line, after its container's
  // markers (spaces, tabs and ">"); the header row ends with its line.
  //
  // And it reports an image on the wrong line after link reference definitions, and too early on
  // its line after escaped pipes in a table cell (the backslashes are gone from the text it
  // parses). An "image" whose range does not hold an image construct ("![" … ")" or "]") is
  // looked for from its reported line and column onwards, at the same column on later lines,
  // with its reported length or that length with each "\|" counted as one byte; nothing when
  // no such construct is found.
  std::optional<TextRange> range(cmark_node* node, RangeKind kind) const;

  // For a table that range() moves to its header line, the ranges of the nodes inside its header
  // row (cells and their inlines): cmark-gfm counts their columns from the start of the
  // paragraph's text, the lines above the header included, and reports them on the paragraph's
  // line. Each such node on that line is moved to the header line and shifted back by the
  // difference between the header row's reported end and the header line's end, within the
  // line's content. Empty for any other table.
  std::unordered_map<cmark_node*, TextRange> headerRanges(cmark_node* table) const;

  int64_t utf16Length() const { return utf16Length_; }

 private:
  // The byte offset where line `line` (from 1) ends, its line break excluded.
  int64_t lineEnd(int64_t line) const;
  // The true [start, end) bytes of a table or its header row; nothing when cmark-gfm's are right.
  std::optional<std::pair<int64_t, int64_t>> tableStart(cmark_node* table, int64_t reportedLine, bool headerRow) const;
  // The [start, end) bytes of the image construct cmark-gfm reported at `line` and `column` with
  // `length` bytes; nothing when none is found.
  std::optional<std::pair<int64_t, int64_t>> imageConstruct(int64_t line, int64_t column, int64_t length) const;
  bool holdsImage(int64_t start, int64_t end) const;
  // Widens an inline code span's bytes by the backtick runs around it (see range()).
  void widenCode(int64_t& startByte, int64_t& endByte) const;
  // The range of the bytes [start, end), or nothing when they do not fit the text.
  std::optional<TextRange> rangeOfBytes(int64_t start, int64_t end) const;

  std::string_view text_;
  std::vector<int64_t> lineStarts_;
  std::vector<int32_t> utf16At_;
  int64_t utf16Length_ = 0;
};

// Builds the model of `utf8` (valid UTF-8) whose UTF-16 form is `utf16`.
MarkdownPresentation buildPresentation(std::string_view utf8, const icu::UnicodeString& utf16);

// The tables of an already parsed document of `utf8` (valid UTF-8), as the presentation model
// would list them; the position tables and the UTF-16 text are built only when a table is found.
std::vector<MarkdownTable> tablesOf(cmark_node* document, std::string_view utf8);

// How many cells may be added to complete the short rows of the tables of a text of that length
// (bytes or UTF-16 units): cmark-gfm completes every short row to the header's width, so a wide
// header over many short rows would otherwise cost memory growing with the square of the text.
size_t tableCellBudget(size_t textLength);

// An upper bound of the cells cmark-gfm would add to complete short table rows in `text`: each
// line that follows a possible delimiter row, up to the next blank line, counted at that row's
// width. One pass, no allocation.
size_t tableCompletionBound(std::string_view text);

// Access to MarkdownTable's parser over UTF-16 text.
struct TableBuilder {
  static MarkdownTable parse(std::u16string_view source, TextRange range);
};

}  // namespace quorvane::markdown_detail
