// Edits of a GFM table: cells, rows and columns, in quotes, lists and CR LF text.
#include <gtest/gtest.h>

#include "edit_support.h"
#include "markdown/editing.h"

namespace quorvane {
namespace {

using testing::Outcome;
using testing::outcome;

// Counts bytes, which equal UTF-16 units only for ASCII. Where a text has other characters before
// the place measured, write the offsets out by hand, as CellPositionsCountUtf16Units does.
int64_t units(const std::string& ascii) { return static_cast<int64_t>(ascii.size()); }

// The table that starts at `start` (an ASCII prefix) and runs to the end of `text`.
MarkdownTable tableAt(const std::string& text, int64_t start = 0) {
  return MarkdownTable(text, {start, units(text) - start});
}

// Edits one cell per case and checks both the resulting text and the caret. Row 0 is the header
// and the delimiter line has no row number, so row 1 is the first body row. A body row shorter
// than the header can still be edited in its missing columns: the edit writes the pipes that lead
// up to the cell, so setting column 2 of the row "a" gives "a |  | v".
TEST(MarkdownTableEdits, EditingCells) {
  struct EditCase {
    const char* name;
    std::string text;
    int64_t row, column;
    std::string value;
    // Without a value the edit has to be refused, as for a row or column outside the table.
    std::optional<std::string> expected;
  };
  const std::vector<EditCase> cases = {
      {"added cell", "| a | b |\n|---|:-:|\n| 1 |", 1, 1, "x", "| a | b |\n|---|:-:|\n| 1 | x |"},
      {"added cell without edge pipes", "x | y | z\n--|--|--\na | b", 1, 2, "x", "x | y | z\n--|--|--\na | b | x"},
      {"second added cell", "x | y | z\n--|--|--\na", 1, 2, "v", "x | y | z\n--|--|--\na |  | v"},
      {"blank cell", "|   | x |\n|---|---|", 0, 0, "y", "|   y| x |\n|---|---|"},
      {"existing cell keeps its spaces", "|  a  | b |\n|---|---|", 0, 0, "new", "|  new  | b |\n|---|---|"},
      {"value on one line, pipes escaped", "| a |\n|---|", 0, 0, " one|two\nthree ", "| one\\|two three |\n|---|"},
      {"carriage return becomes a space", "| a |\n|---|", 0, 0, "x\r\ny", "| x  y |\n|---|"},
      {"negative row", "| a |\n|---|", -1, 0, "x", std::nullopt},
      {"row past the end", "| a |\n|---|", 1, 0, "x", std::nullopt},
      {"negative column", "| a |\n|---|", 0, -1, "x", std::nullopt},
      {"column past the end", "| a |\n|---|", 0, 1, "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = edit(tableAt(c.text), c.row, c.column, c.value);
    // ASSERT leaves the whole test, so later cases do not run after a mismatch here. It also makes
    // both dereferences below valid once refused cases are skipped.
    ASSERT_EQ(made.has_value(), c.expected.has_value());
    if (!made) continue;
    EXPECT_EQ(testing::applied(c.text, *made), *c.expected);
    // The caret is empty and stands behind everything inserted, added pipes included. In the first
    // case the row ends at 25 and " x |" goes in there, so the caret lands at 29.
    EXPECT_EQ(made->selection, (TextRange{made->range.location + units(made->replacement), 0}));
  }
}

TEST(MarkdownTableEdits, CellPositionsCountUtf16Units) {
  const std::string text = "😀 é\n\n| a | b |\n|---|---|\n| 1 |";
  // Six units precede the table: two for the emoji, one each for the space and é, and two line
  // feeds. The table itself has 10 + 10 + 5 = 25. In bytes it would start at 9, so a parser that
  // counted bytes would fail here.
  const MarkdownTable table(text, {6, 25});  // the emoji is two units
  const auto made = edit(table, 1, 1, "ü");
  ASSERT_TRUE(made);
  EXPECT_EQ(testing::applied(text, *made), "😀 é\n\n| a | b |\n|---|---|\n| 1 | ü |");
  // The missing cell begins at 6 + 25 = 31, and " ü |" adds four units.
  EXPECT_EQ(made->selection, (TextRange{35, 0}));
}

// A new row goes below the last one, with a blank cell of three spaces per column and a line break
// of its own. The caret ends up behind that break: for two columns, one line feed, nine characters
// of row and another line feed make 11.
TEST(MarkdownTableEdits, AddingRows) {
  const std::string twoColumns = "| a | b |\n|---|---|\n| b | c |";
  EXPECT_EQ(outcome(twoColumns, addingRow(tableAt(twoColumns), twoColumns)),
            (Outcome{twoColumns + "\n|   |   |\n", {units(twoColumns) + 11, 0}}));

  // A range that owns its final line break needs none before the row.
  const std::string owned = "| a |\n|---|\n";
  EXPECT_EQ(outcome(owned + "after", addingRow(tableAt(owned), owned + "after")),
            (Outcome{owned + "|   |\nafter", {units(owned) + 6, 0}}));

  // Line breaks follow the table's own style. Two units for each CR LF and five for the row give
  // the 9.
  const std::string crlf = "| a |\r\n|---|\r\n| b |";
  EXPECT_EQ(outcome(crlf, addingRow(tableAt(crlf), crlf)), (Outcome{crlf + "\r\n|   |\r\n", {units(crlf) + 9, 0}}));

  // The range starts behind the first "> ", but the new row needs a marker of its own to stay in
  // the quote.
  const std::string quoted = "> | a |\n> |---|";
  EXPECT_EQ(outcome(quoted, addingRow(tableAt(quoted, 2), quoted)), (Outcome{quoted + "\n> |   |\n", {units(quoted) + 9, 0}}));

  // In a list item the new row is indented by two spaces, the width of "- ". Repeating the bullet
  // would start another item.
  const std::string listed = "- | a |\n  |---|";
  EXPECT_EQ(outcome(listed, addingRow(tableAt(listed, 2), listed)), (Outcome{listed + "\n  |   |\n", {units(listed) + 9, 0}}));

  // No rows: one column.
  EXPECT_EQ(outcome("x\n", addingRow(MarkdownTable("x\n", {2, 0}), "x\n")), (Outcome{"x\n|   |\n", {8, 0}}));
}

// Each line is extended at its end, and the existing cells keep their spacing. Lines with a
// closing pipe get "  |" or, on the delimiter line, " --- |". For the first table that adds 3 + 6
// + 3 = 12 units to 17, which puts the caret at 29.
TEST(MarkdownTableEdits, AddingColumns) {
  const std::string piped = "| a |\n|---|\n| b |";
  EXPECT_EQ(outcome(piped, addingColumn(tableAt(piped), piped)),
            (Outcome{"| a |  |\n|---| --- |\n| b |  |", {29, 0}}));

  // Without a closing pipe, the added text must first open the new cell, hence " |  |" and " | ---
  // |".
  const std::string bare = "a | b\n--|--\n1 | 2";
  EXPECT_EQ(testing::applied(bare, addingColumn(tableAt(bare), bare)), "a | b |  |\n--|-- | --- |\n1 | 2 |  |");

  // The new cells belong before the CR of each line, and the final CR LF must not count as one
  // more line to extend.
  const std::string crlf = "| a |\r\n|---|\r\n| b |\r\n";
  EXPECT_EQ(testing::applied(crlf, addingColumn(tableAt(crlf), crlf)), "| a |  |\r\n|---| --- |\r\n| b |  |\r\n");

  const std::string quoted = "> | a |\n> |---|\n> | b |";
  EXPECT_EQ(testing::applied(quoted, addingColumn(tableAt(quoted, 2), quoted)),
            "> | a |  |\n> |---| --- |\n> | b |  |");

  // The new column parses as an empty column without alignment.
  const std::string added = testing::applied(piped, addingColumn(tableAt(piped), piped));
  const MarkdownTable reparsed = tableAt(added);
  ASSERT_EQ(reparsed.rows().size(), 2u);
  EXPECT_EQ(reparsed.rows()[1][1].text, "");
  EXPECT_EQ(reparsed.alignments(), (std::vector<int>{0, 0}));
}

// Removal writes the whole table anew, in contrast to the other edits: one space around each cell
// and delimiters in the forms "---", ":---:" and "---:". The header row and the last remaining
// column cannot be removed.
TEST(MarkdownTableEdits, RemovingRowsAndColumnsReEmitsTheTable) {
  struct RemoveCase {
    const char* name;
    std::string text;
    // Offset of the first pipe: 2 behind "> ", 3 behind "1. ". That first marker lies outside the
    // table's range and is left as it is, while the later lines must be emitted with their marker
    // or indent.
    int64_t start;
    bool row;  // else a column
    int64_t index;
    std::optional<std::string> expected;
  };
  // Re-emitting also has to restore what parsing changed: a pipe inside a cell is escaped again,
  // missing cells are written as blanks, and a column without a delimiter cell gets "---". A final
  // line break appears in the result only if the table's range had one.
  const std::vector<RemoveCase> cases = {
      {"header row stays", "| a |\n|---|\n| b |", 0, true, 0, std::nullopt},
      {"row past the end", "| a |\n|---|\n| b |", 0, true, 2, std::nullopt},
      {"body row", "| a |\n|---|\n| b |\n| c |", 0, true, 1, "| a |\n| --- |\n| c |"},
      {"last column stays", "| a |\n|---|\n| b |", 0, false, 0, std::nullopt},
      {"column past the end", "| a | b |\n|---|---|", 0, false, 2, std::nullopt},
      {"negative column", "| a | b |\n|---|---|", 0, false, -1, std::nullopt},
      {"column with alignments", "| a | b |\n|:-:|--:|\n| 1 | 2 |", 0, false, 1, "| a |\n| :---: |\n| 1 |"},
      {"alignments re-emitted", "|a|b|c|\n|:--|--:|:-:|\n|1|2|3|", 0, false, 0, "| b | c |\n| ---: | :---: |\n| 2 | 3 |"},
      {"missing alignments", "| a | b | c |\n|:-:|\n| 1 | 2 | 3 |", 0, false, 2, "| a | b |\n| :---: | --- |\n| 1 | 2 |"},
      {"escaped pipe", "| a \\| b | c |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |", 0, true, 1,
       "| a \\| b | c |\n| --- | --- |\n| 3 | 4 |"},
      {"added cells written out", "| a | b |\n|---|---|\n| 1 |\n| 2 | 3 |", 0, true, 2, "| a | b |\n| --- | --- |\n| 1 |  |"},
      {"block quote", "> | a |\n> |---|\n> | b |\n> | c |", 2, true, 1, "> | a |\n> | --- |\n> | c |"},
      {"list item", "1. | a | b |\n   |---|---|\n   | 1 | 2 |", 3, false, 0, "1. | b |\n   | --- |\n   | 2 |"},
      {"CR LF", "| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n| 3 | 4 |", 0, true, 1, "| a | b |\r\n| --- | --- |\r\n| 3 | 4 |"},
      {"final line feed kept", "| a |\n|---|\n| b |\n", 0, true, 1, "| a |\n| --- |\n"},
      {"final CR LF kept", "| a |\r\n|---|\r\n| b |\r\n", 0, true, 1, "| a |\r\n| --- |\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkdownTable table = tableAt(c.text, c.start);
    const auto made = c.row ? removingRow(table, c.index, c.text) : removingColumn(table, c.index, c.text);
    ASSERT_EQ(made.has_value(), c.expected.has_value());
    if (!made) continue;
    // The edit replaces the full range even when a single row goes, because the remaining lines
    // may be respaced too.
    EXPECT_EQ(made->range, table.range());
    EXPECT_EQ(testing::applied(c.text, *made), *c.expected);
    // The caret stands at the end of the new table. Removing the row "b" from the "body row" case
    // leaves 6 + 8 + 5 = 19 units, so it is at 19.
    EXPECT_EQ(made->selection, (TextRange{c.start + units(made->replacement), 0}));
  }
}

TEST(MarkdownTableEdits, TheLineAfterATableStaysApart) {
  // With a final CR LF dropped, "after" would become a cell of the last row.
  const std::string text = "| a |\r\n|---|\r\n| b |\r\n| c |\r\nafter";
  // Four lines of seven units each, CR LF included, so the range stops right before "after".
  const MarkdownTable table(text, {0, 28});
  const auto made = removingRow(table, 1, text);
  ASSERT_TRUE(made);
  const std::string edited = testing::applied(text, *made);
  EXPECT_EQ(edited, "| a |\r\n| --- |\r\n| c |\r\nafter");
  // Cutting the five letters of "after" leaves just the table, which must parse as the header and
  // the row "c".
  EXPECT_EQ(tableAt(edited.substr(0, edited.size() - 5)).rows().size(), 2u);
}

// A table without rows refuses removals and cell edits, even at indexes that are valid elsewhere.
// Adding a row to one does work, as the end of AddingRows shows.
TEST(MarkdownTableEdits, NoRowsNoEdits) {
  const MarkdownTable empty("text", {2, 0});
  EXPECT_FALSE(removingRow(empty, 1, "text"));
  EXPECT_FALSE(removingColumn(empty, 0, "text"));
  EXPECT_FALSE(edit(empty, 0, 0, "x"));
}

}  // namespace
}  // namespace quorvane
