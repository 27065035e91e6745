// The presentation model and its UTF-16 ranges.
#include <gtest/gtest.h>

#include <algorithm>

#include "markdown/internal/document.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using Concealed = std::vector<TextRange>;

// Spans are scanned in model order, and a node comes before its children, so with nested nodes of
// one kind the outermost is returned. The result is a copy, so it stays usable after a temporary
// model is gone. A kind that does not occur gives nullopt; tests that use the result directly rely
// on the kind being present.
std::optional<MarkdownPresentation::Span> firstSpan(const MarkdownPresentation& model, const std::string& kind) {
  for (const auto& span : model.spans) {
    if (span.kind == kind) return span;
  }
  return std::nullopt;
}

TEST(MarkdownPresentation, EmptyText) {
  const MarkdownPresentation model("");
  EXPECT_TRUE(model.links.empty());
  EXPECT_TRUE(model.tables.empty());
  EXPECT_TRUE(model.images.empty());
  EXPECT_TRUE(model.markers.empty());
  EXPECT_TRUE(model.concealed.empty());
}

TEST(MarkdownPresentation, ParseFailureGivesTheEmptyModel) {
  // The guard has to exist before the model is built, because the constructor does the parsing.
  // The text holds a heading and a link, so empty lists can only come from the failure.
  markdown_detail::ParseFailureForTesting failure(1);
  const MarkdownPresentation model("# a\n\n[b](c)");
  EXPECT_TRUE(model.spans.empty());
  EXPECT_TRUE(model.links.empty());
}

TEST(MarkdownPresentation, TwoByteLetterBeforeStrong) {
  const MarkdownPresentation model("é **x**");
  const auto strong = firstSpan(model, "strong");
  ASSERT_TRUE(strong);
  // A TextRange is a location and a length in UTF-16 units, not a start and an end. "é" takes one
  // unit but two bytes, so the strong span starts at 2, where a byte offset would give 3.
  EXPECT_EQ(strong->range, (TextRange{2, 5}));
  EXPECT_EQ(model.concealed, (Concealed{{2, 2}, {5, 2}}));
}

TEST(MarkdownPresentation, AstralCharacterShiftsByTwo) {
  EXPECT_EQ(MarkdownPresentation("[a](b.md)").links.at(0).range, (TextRange{0, 9}));
  // The emoji is a surrogate pair: the link moves from 0 to 2 and its length stays 9. Counting
  // code points would give 1, counting bytes 4.
  EXPECT_EQ(MarkdownPresentation("😀[a](b.md)").links.at(0).range, (TextRange{2, 9}));
}

TEST(MarkdownPresentation, PrecomposedCombiningAndAstralOnOneLine) {
  // é (1 unit, 2 bytes), e + U+0301 (2 units, 3 bytes), U+1F600 (2 units, 4 bytes).
  const std::string text = "é e\u0301 😀 [lien](x.md) **g** ![p](i.jpg)";
  const MarkdownPresentation model(text);
  ASSERT_EQ(model.links.size(), 1u);
  // Units before the link: é 1, space 1, e and its accent 2, space 1, emoji 2, space 1, which
  // makes 8.
  EXPECT_EQ(model.links[0].range, (TextRange{8, 12}));
  EXPECT_EQ(model.links[0].url, "x.md");
  EXPECT_EQ(firstSpan(model, "strong")->range, (TextRange{21, 5}));
  ASSERT_EQ(model.images.size(), 1u);
  EXPECT_EQ(model.images[0].range, (TextRange{27, 11}));
  // The link hides "[" at 8 and "](x.md)" at 13, the strong text its two pairs of stars. The image
  // at 27 adds nothing to the list: its source is not concealed.
  EXPECT_EQ(model.concealed, (Concealed{{8, 1}, {13, 7}, {21, 2}, {24, 2}}));
  const auto paragraph = firstSpan(model, "paragraph");
  EXPECT_EQ(paragraph->range, (TextRange{0, 38}));
}

TEST(MarkdownPresentation, SecondLineAndCarriageReturns) {
  const MarkdownPresentation model("a😀\r\n**b** [c](d)\r\n");
  // Both characters of "\r\n" count: a is 0, the emoji 1 and 2, the line ending 3 and 4, so the
  // second line begins at 5.
  EXPECT_EQ(firstSpan(model, "strong")->range, (TextRange{5, 5}));
  EXPECT_EQ(model.links.at(0).range, (TextRange{11, 6}));
}

TEST(MarkdownPresentation, AtxHeadingWithClosingHashes) {
  const MarkdownPresentation model("# Titre ##");
  const auto heading = firstSpan(model, "heading");
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->level, 1);
  EXPECT_EQ(heading->range, (TextRange{0, 10}));
  // The blanks next to the hashes are hidden with them: "# " is {0, 2} and " ##" is {7, 3}, which
  // leaves exactly "Titre" visible.
  EXPECT_EQ(model.concealed, (Concealed{{0, 2}, {7, 3}}));
  const MarkdownPresentation second("texte\n\n### Trois");
  EXPECT_EQ(firstSpan(second, "heading")->level, 3);
  // The location counts from the start of the text, not of the line: five letters and two line
  // breaks come before the hashes at 7.
  EXPECT_EQ(second.concealed, (Concealed{{7, 4}}));
}

TEST(MarkdownPresentation, SetextHeadingUnderline) {
  const MarkdownPresentation model("Titre\n===");
  EXPECT_EQ(firstSpan(model, "heading")->level, 1);
  // The underline alone is hidden. The line break at 5 stays outside the range, and so does the
  // one after "---" in the second text.
  EXPECT_EQ(model.concealed, (Concealed{{6, 3}}));
  const MarkdownPresentation two("Titre\n---\n\nsuite");
  EXPECT_EQ(firstSpan(two, "heading")->level, 2);
  EXPECT_EQ(two.concealed, (Concealed{{6, 3}}));
}

TEST(MarkdownPresentation, ListMarkers) {
  // Returns the vector by value, since the model it comes from is a temporary that ends with the
  // statement.
  const auto markers = [](const std::string& text) { return MarkdownPresentation(text).markers; };
  using Markers = std::vector<MarkdownPresentation::Marker>;
  // For a task the marker covers bullet, box and the blank after it: "- [ ] " is 6 units. A plain
  // bullet covers 2.
  EXPECT_EQ(markers("- [ ] tâche"), (Markers{{{0, 6}, "☐"}}));
  EXPECT_EQ(markers("* [X] fait"), (Markers{{{0, 6}, "☑"}}));
  // A tab after the box counts as its blank, so the length is still 6.
  EXPECT_EQ(markers("- [x]\tfait"), (Markers{{{0, 6}, "☑"}}));
  EXPECT_EQ(markers("- simple"), (Markers{{{0, 2}, "•"}}));
  // Ordered items get no marker, so their number is left as written.
  EXPECT_TRUE(markers("1. un").empty());
  // The nested marker starts at its "+" at 6; the two spaces of indentation at 4 and 5 are not
  // part of it.
  EXPECT_EQ(markers("- a\n  + b"), (Markers{{{0, 2}, "•"}, {{6, 2}, "•"}}));
}

TEST(MarkdownPresentation, InlineCodeConcealsBacktickRuns) {
  const MarkdownPresentation one("`x`");
  EXPECT_EQ(firstSpan(one, "code")->range, (TextRange{0, 3}));
  EXPECT_EQ(one.concealed, (Concealed{{0, 1}, {2, 1}}));
  const MarkdownPresentation two("a ``b`c`` d");
  // The run of two opens at 2 and closes at 7, so the span covers 2 to 9. The single backtick at 5
  // is content and stays visible.
  EXPECT_EQ(firstSpan(two, "code")->range, (TextRange{2, 7}));
  EXPECT_EQ(two.concealed, (Concealed{{2, 2}, {7, 2}}));
  // An escaped backtick before the opening run is not part of the code span.
  const MarkdownPresentation escaped("\\``code`");
  // In the parsed text the backslash is at 0 and the escaped backtick at 1. The span runs from the
  // backtick at 2 to the closing one at 7, which is 6 units.
  EXPECT_EQ(firstSpan(escaped, "code")->range, (TextRange{2, 6}));
}

TEST(MarkdownPresentation, FencedCodeBlocks) {
  // The opening range takes in the info string, "```txt" being 6 units, but not the line break
  // after it.
  EXPECT_EQ(MarkdownPresentation("```txt\ncode\n```").concealed, (Concealed{{0, 6}, {12, 3}}));
  EXPECT_EQ(MarkdownPresentation("~~~\ncode\n~~~\n").concealed, (Concealed{{0, 3}, {9, 3}}));
  // An indented block is code without fences, so there is nothing to hide.
  EXPECT_TRUE(MarkdownPresentation("    indented\n").concealed.empty());
  // A fence left open runs to the end of the document; the last content line must not be taken for
  // a closing fence.
  EXPECT_EQ(MarkdownPresentation("```\nopen\n").concealed, (Concealed{{0, 3}}));
  // A closing fence may be longer than the opening one. Its range holds the 5 backticks and stops
  // before "\r\n".
  EXPECT_EQ(MarkdownPresentation("````\nx\n`````\r\n\r\nsuite").concealed, (Concealed{{0, 4}, {7, 5}}));
}

TEST(MarkdownPresentation, BlockQuote) {
  EXPECT_EQ(MarkdownPresentation("> citation").concealed, (Concealed{{0, 2}}));
  // Every quoted line gives its own range, made of ">" and the space after it; the second begins
  // at 4, after "> a\n".
  EXPECT_EQ(MarkdownPresentation("> a\n> b").concealed, (Concealed{{0, 2}, {4, 2}}));
}

TEST(MarkdownPresentation, ImageWithEmphasisInItsDescription) {
  const MarkdownPresentation model("![une *belle* photo](p.jpg)");
  ASSERT_EQ(model.images.size(), 1u);
  EXPECT_EQ(model.images[0].range, (TextRange{0, 27}));
  EXPECT_EQ(model.images[0].url, "p.jpg");
  // The description ends where the emphasis starts: "belle" and " photo" are not in it, though the
  // range covers the whole construct.
  EXPECT_EQ(model.images[0].description, "une ");
  // These are the two stars around "belle". The brackets and destination of the image are not
  // concealed, unlike those of a link.
  EXPECT_EQ(model.concealed, (Concealed{{6, 1}, {12, 1}}));
}

TEST(MarkdownPresentation, LinkConcealsBracketAndDestination) {
  const MarkdownPresentation model("[a](b.md)");
  ASSERT_EQ(model.links.size(), 1u);
  EXPECT_EQ(model.links[0].range, (TextRange{0, 9}));
  // The second range is everything after the link text in one piece, "](b.md)", so "a" is what
  // remains.
  EXPECT_EQ(model.concealed, (Concealed{{0, 1}, {2, 7}}));
}

TEST(MarkdownPresentation, StrikethroughNeedsTwoTildes) {
  EXPECT_EQ(MarkdownPresentation("~~s~~").concealed, (Concealed{{0, 2}, {3, 2}}));
  // A single tilde on each side must stay ordinary text, so no span of this kind may appear.
  EXPECT_FALSE(firstSpan(MarkdownPresentation("~s~"), "strikethrough"));
}

TEST(MarkdownPresentation, TableSpanAndTableShareTheRange) {
  const std::string text = "Avant\n\n| a | b |\n|---|:-:|\n| 1 |\n";
  const MarkdownPresentation model(text);
  ASSERT_EQ(model.tables.size(), 1u);
  const auto table = firstSpan(model, "table");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->range, model.tables[0].range());
  // "Avant" and two line breaks put the table at 7. Its lines of 9, 9 and 5 units with two line
  // breaks between them make 25; the final line break is outside.
  EXPECT_EQ(table->range, (TextRange{7, 25}));
  // The delimiter line is not a row: one header and one body row are counted.
  EXPECT_EQ(model.tables[0].rows().size(), 2u);
  const auto at = std::find_if(model.spans.begin(), model.spans.end(), [](const auto& s) { return s.kind == "table"; });
  // The check on the table span above already proves that the search succeeded, so stepping one
  // past its result is valid.
  ASSERT_NE(at + 1, model.spans.end());
  EXPECT_EQ((at + 1)->kind, "table_header");
  EXPECT_EQ((at + 2)->kind, "table_cell");
  EXPECT_NE(firstSpan(model, "table_row"), std::nullopt);
}

TEST(MarkdownPresentation, TableDirectlyUnderALineOfTextStartsAtItsHeader) {
  // cmark-gfm 0.29 reports such a table, and its header row, from the paragraph's first line.
  struct Case {
    std::string text;
    TextRange table;
    TextRange header;
    size_t rows;
  };
  // Traced for the first case: "Courses\n" is 8 units, so the table starts at 8. Its lines of 18,
  // 9 and 12 units with two line breaks give 41. In the quoted case the range starts after "> ",
  // but the prefixes of the two later lines lie inside it: 29 + 4 = 33. The last case has no text
  // above the table and must come out unchanged.
  const Case cases[] = {
      {"Courses\n| article | prix |\n|---|---|\n| pain | 2 |", {8, 41}, {8, 18}, 2},
      {"Courses\nsuite\n| a | b |\n|---|---|\n| 1 | 2 |", {14, 29}, {14, 9}, 2},
      {"   Courses\n| a | b |\n|---|---|", {11, 19}, {11, 9}, 1},
      {"> Courses\n> | a | b |\n> |---|---|\n> | 1 | 2 |", {12, 33}, {12, 9}, 2},
      {"[r]: x.jpg\n| a | b |\n|---|---|\n| 1 | 2 |", {11, 29}, {11, 9}, 2},
      {"| a | b |\n|---|---|\n| 1 | 2 |", {0, 29}, {0, 9}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MarkdownPresentation model(c.text);
    ASSERT_EQ(model.tables.size(), 1u);
    EXPECT_EQ(model.tables[0].range(), c.table);
    EXPECT_EQ(firstSpan(model, "table")->range, c.table);
    EXPECT_EQ(firstSpan(model, "table_header")->range, c.header);
    // The header is counted, so a table with no body, as in the third case, has one row.
    ASSERT_EQ(model.tables[0].rows().size(), c.rows);
    EXPECT_EQ(model.tables[0].rows()[0].size(), 2u);
  }
  // The preview replaces tables by flat rows, so a wrong start would swallow or repeat the line
  // above. "Courses" must appear once, on its own line.
  EXPECT_EQ(JournalMarkdown::previewText("Courses\n| article | prix |\n|---|---|\n| pain | 2 |"),
            "Courses\narticle \u00B7 prix\npain \u00B7 2");
}

TEST(MarkdownPresentation, HeaderCellsOfATableUnderALineOfTextLieInTheHeader) {
  struct Case {
    std::string text;
    std::vector<std::string> inlines;  // the source of each inline span of the header, in order
  };
  // The inputs vary what can shift a column: two-byte letters, trailing blanks, an extra space
  // after the quote marker, missing outer pipes and "\r\n". Nested inlines are listed after their
  // parent, hence "*b*" and then "b".
  const Case cases[] = {
      {"Courses\n| article | prix |\n|---|---|\n| pain | 2 |", {"article", "prix"}},
      {"Courses \xC3\xA9\nsuite\n| \xC3\xA9t\xC3\xA9 | *b* |  \n|---|---|", {"\xC3\xA9t\xC3\xA9", "*b*", "b"}},
      {"> Courses\n>  | a | `c` |\n> |---|---|", {"a", "`c`"}},
      {"Courses\na | b\n--|--", {"a", "b"}},
      {"Courses\r\n| a | b |\r\n|---|---|\r\n| 1 | 2 |", {"a", "b"}},
      {"| a | b |\n|---|---|", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MarkdownPresentation model(c.text);
    // Span ranges count UTF-16 units, so the source is converted before it is cut; slicing the
    // UTF-8 string would go wrong after the first "é".
    const icu::UnicodeString source = markdown_detail::toUtf16(c.text);
    const auto textOf = [&](TextRange r) {
      return markdown_detail::toUtf8(source.tempSubString(static_cast<int32_t>(r.location), static_cast<int32_t>(r.length)));
    };
    const auto header = firstSpan(model, "table_header");
    ASSERT_TRUE(header);
    std::vector<std::string> inlines;
    for (const auto& span : model.spans) {
      if (span.kind == "table_cell") {
        // Every header cell lies inside the header row.
        if (span.range.location < header->range.end()) {
          EXPECT_LE(header->range.location, span.range.location);
        }
      } else if (span.kind != "table" && span.kind != "table_header" && span.kind != "table_row" &&
                 span.range.location >= header->range.location && span.range.end() <= header->range.end()) {
        // Keeps spans lying wholly inside the header. The document span is left out because it
        // extends past the header to the delimiter line.
        inlines.push_back(textOf(span.range));
      }
    }
    EXPECT_EQ(inlines, c.inlines);
  }
}

TEST(MarkdownPresentation, DocumentOrderNodeBeforeChildren) {
  const MarkdownPresentation model("> - [a](b) *c*");
  std::vector<std::string> kinds;
  for (const auto& span : model.spans) kinds.push_back(span.kind);
  // Pre-order: a node is listed when it is entered, before its children. The second "text" is the
  // space between the link and the emphasis.
  EXPECT_EQ(kinds, (std::vector<std::string>{"document", "block_quote", "list", "item", "paragraph", "link", "text",
                                             "text", "emph", "text"}));
}

TEST(MarkdownPresentation, DeepNestingDoesNotExhaustTheStack) {
  // Twenty thousand nested quotes, plus long runs of stars around one letter for nested emphasis.
  // Code that recursed once per level would need as many stack frames.
  const std::string text = std::string(20000, '>') + " x\n" + std::string(5000, '*') + "y" + std::string(5000, '*');
  const MarkdownPresentation model(text);
  // One span for each quote level alone gives 20000, so a tree cut short at some depth fails here.
  EXPECT_GT(model.spans.size(), 20000u);
}

TEST(MarkdownPresentation, InvalidUtf8IsReadAsReplacementCharacters) {
  const MarkdownPresentation model("\xFF [a](b)");
  ASSERT_EQ(model.links.size(), 1u);
  // The invalid byte becomes U+FFFD, one unit, and the space is the second, so the link starts at
  // 2.
  EXPECT_EQ(model.links[0].range, (TextRange{2, 6}));
}

}  // namespace
}  // namespace quorvane
