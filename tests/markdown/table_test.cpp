// The GFM table parser.
#include <gtest/gtest.h>

#include "markdown/markdown.h"

namespace quorvane {
namespace {

TextRange whole(const std::string& text) {
  // ASCII texts in these tests: bytes and UTF-16 units agree.
  return {0, static_cast<int64_t>(text.size())};
}

// Collects the parsed cell texts, trimmed and with pipes unescaped. Blank and missing cells both
// come out as "", so tests that must tell them apart look at range, prefix() and suffix.
std::vector<std::vector<std::string>> texts(const MarkdownTable& table) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : table.rows()) {
    out.emplace_back();
    for (const auto& cell : row) out.back().push_back(cell.text);
  }
  return out;
}

// The header sets the number of columns, and the delimiter line turns into alignments instead of a
// row. Cell ranges cover the trimmed content only: the last line starts at 20, so its "1" is at
// 22.
TEST(MarkdownTable, HeaderBodyAndAddedCell) {
  const std::string text = "| a | b |\n|---|:-:|\n| 1 |";
  const MarkdownTable table(text, whole(text));
  EXPECT_EQ(table.range(), whole(text));
  EXPECT_EQ(texts(table), (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", ""}}));
  EXPECT_EQ(table.alignments(), (std::vector<int>{0, 1}));
  EXPECT_EQ(table.rows()[0][0].range, (TextRange{2, 1}));
  EXPECT_EQ(table.rows()[0][1].range, (TextRange{6, 1}));
  EXPECT_EQ(table.rows()[1][0].range, (TextRange{22, 1}));
  // The parser completes the short row with a cell that is not in the text. Its empty range marks
  // where it would go, and prefix, value and suffix together are what to insert there: " " + "x" +
  // " |" turns "| 1 |" into "| 1 | x |".
  const auto& added = table.rows()[1][1];
  EXPECT_EQ(added.range, (TextRange{25, 0}));
  EXPECT_EQ(added.prefix(), " ");
  EXPECT_EQ(added.suffix, " |");
}

// With no closing pipe on the row, the prefix has to supply the separator and the suffix stays
// empty.
TEST(MarkdownTable, AddedCellsWithoutEdgePipes) {
  const std::string text = "x | y | z\n--|--|--\na | b\nc";
  const MarkdownTable table(text, whole(text));
  ASSERT_EQ(table.rows().size(), 3u);
  const auto& one = table.rows()[1][2];
  EXPECT_EQ(one.range, (TextRange{24, 0}));
  EXPECT_EQ(one.prefix(), " | ");
  EXPECT_EQ(one.suffix, "");
  EXPECT_EQ(table.rows()[2][1].prefix(), " | ");
  // Both missing cells of the row "c" share the offset 26, the end of the text. The prefix of the
  // second therefore also writes the first one as a blank: " |  | ".
  EXPECT_EQ(table.rows()[2][2].prefix(), " |  | ");
  EXPECT_EQ(table.rows()[2][2].range, (TextRange{26, 0}));
}

// Builds a header and delimiter line of `width` columns over rows that hold a single cell, so
// nearly all body cells have to be added by the parser.
TEST(MarkdownTable, WideTablesOverShortRows) {
  const auto table = [](size_t width, size_t rows) {
    std::string text = "|";
    for (size_t i = 0; i < width; ++i) text += "a|";
    text += "\n|";
    for (size_t i = 0; i < width; ++i) text += "-|";
    text += "\n";
    for (size_t i = 0; i < rows; ++i) text += "b\n";
    return text;
  };
  // Within what the text's size allows: every row completed, prefixes built on demand.
  const std::string fits = table(300, 40);
  const MarkdownTable wide(fits, whole(fits));
  ASSERT_EQ(wide.rows().size(), 41u);
  const auto& last = wide.rows()[40][299];
  // Column 0 is in the text, so column 1 has added index 0 and column 299 has 298. Each added cell
  // up to and including this one contributes three characters to the prefix, hence 3 * 299.
  EXPECT_EQ(last.addedIndex, 298);
  EXPECT_EQ(last.prefix().size(), 3u * 299);
  EXPECT_EQ(last.suffix, "");
  EXPECT_EQ(wide.rows()[40][0].prefix(), "");
  // Past it (millions of cells from 20 KB): no rows rather than memory in the square of the text.
  const std::string hostile = table(600, 8000);
  const MarkdownTable refused(hostile, whole(hostile));
  EXPECT_TRUE(refused.rows().empty());
  EXPECT_EQ(refused.range(), whole(hostile));
}

// 0 stands for left as well as for no alignment, 1 for centre and 2 for right.
TEST(MarkdownTable, Alignments) {
  const std::string text = "| a | b | c | d |\n| :--- | ---: | :---: | --- |";
  EXPECT_EQ(MarkdownTable(text, whole(text)).alignments(), (std::vector<int>{0, 2, 1, 0}));
  // Only a colon at either end of the delimiter cell matters; the letters between do not make the
  // parser reject it.
  const std::string other = "|a|\n|abc:|";
  EXPECT_EQ(MarkdownTable(other, whole(other)).alignments(), (std::vector<int>{2}));
  const std::string spaced = "a|b\n\u3000:-:\u3000| :";  // an ideographic space is trimmed too
  // The range is 12 units while the text has 16 bytes, as each ideographic space takes three, so
  // whole() would not fit here. The lone ":" both starts and ends its cell and so counts as
  // centre.
  EXPECT_EQ(MarkdownTable(spaced, {0, 12}).alignments(), (std::vector<int>{1, 1}));
}

TEST(MarkdownTable, EscapedPipeStaysInTheCell) {
  const std::string text = "| a \\| b | c |\n|---|---|";
  const MarkdownTable table(text, whole(text));
  EXPECT_EQ(texts(table), (std::vector<std::vector<std::string>>{{"a | b", "c"}}));
  // The range covers the six source characters, backslash included, though the text has five.
  // Replacing the range thus leaves no stray backslash behind.
  EXPECT_EQ(table.rows()[0][0].range, (TextRange{2, 6}));
  // Backslash, backslash, pipe: the pipe separates.
  const std::string twice = "| a \\\\| b |";
  EXPECT_EQ(texts(MarkdownTable(twice, whole(twice))), (std::vector<std::vector<std::string>>{{"a \\\\", "b"}}));
}

// The range sits behind the spaces, directly before the pipe at 4. A value put there keeps the
// spaces in front of it, giving "|   y| x |".
TEST(MarkdownTable, BlankCellHasEmptyRangeBeforeTheNextPipe) {
  const std::string text = "|   | x |\n|---|---|";
  const MarkdownTable table(text, whole(text));
  EXPECT_EQ(table.rows()[0][0].range, (TextRange{4, 0}));
  EXPECT_EQ(table.rows()[0][0].text, "");
  EXPECT_EQ(table.rows()[0][1].text, "x");
}

TEST(MarkdownTable, SurplusCellsAreDropped) {
  const std::string text = "| a | b |\n|---|---|\n| 1 | 2 | 3 | 4 |";
  EXPECT_EQ(texts(MarkdownTable(text, whole(text))), (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}}));
}

// Starting at 2 leaves out only the first marker. Those of the other two lines lie inside the
// range and must be skipped, or ">" would be read as a cell.
TEST(MarkdownTable, QuoteMarkersAreNotCells) {
  const std::string text = "> | a |\n> |---|\n> | b |";
  const MarkdownTable table(text, {2, static_cast<int64_t>(text.size()) - 2});
  EXPECT_EQ(texts(table), (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
  EXPECT_EQ(table.rows()[0][0].range, (TextRange{4, 1}));
  EXPECT_EQ(table.rows()[1][0].range, (TextRange{20, 1}));
  EXPECT_EQ(table.alignments(), (std::vector<int>{0}));
}

TEST(MarkdownTable, EmptyRangeGivesNoRows) {
  const MarkdownTable table("| a |\n|---|", {3, 0});
  EXPECT_TRUE(table.rows().empty());
  EXPECT_TRUE(table.alignments().empty());
  EXPECT_EQ(table.range(), (TextRange{3, 0}));
}

TEST(MarkdownTable, RangesCountUtf16Units) {
  const std::string text = "| é | 😀 |\n|---|---|\n| e\u0301 | x |";
  // Ends right behind the second pipe of the last row, so its "x" is outside the range and that
  // cell counts as missing. The emoji and the "e" with its combining accent take two units each.
  const MarkdownTable table(text, {0, 27});
  EXPECT_EQ(table.rows()[0][0].range, (TextRange{2, 1}));
  EXPECT_EQ(table.rows()[0][1].range, (TextRange{6, 2}));
  EXPECT_EQ(table.rows()[1][0].range, (TextRange{23, 2}));
  EXPECT_EQ(table.rows()[1][0].text, "e\u0301");
  EXPECT_EQ(table.rows()[1][1].range, (TextRange{27, 0}));  // the range ends the row: an added cell
}

// The CR must not end up in a cell, nor the final line break give an extra row. A range longer
// than the text is cut to it, and one that lies wholly outside gives no rows.
TEST(MarkdownTable, CarriageReturnsAndRangesOutsideTheText) {
  const std::string text = "| a |\r\n|---|\r\n| b |\r\n";
  EXPECT_EQ(texts(MarkdownTable(text, whole(text))), (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
  EXPECT_EQ(texts(MarkdownTable(text, {0, 1000})), (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
  EXPECT_TRUE(MarkdownTable(text, {-5, 3}).rows().empty());
  EXPECT_TRUE(MarkdownTable(text, {500, 10}).rows().empty());
}

}  // namespace
}  // namespace quorvane
