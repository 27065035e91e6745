// List previews.
#include <gtest/gtest.h>

#include "markdown/internal/document.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

TEST(PreviewText, EmptyText) { EXPECT_EQ(JournalMarkdown::previewText(""), ""); }

// Bullet and box together become one box character. In the third text the bullet changes from "*"
// to "+", which starts a new list in CommonMark, hence the blank line.
TEST(PreviewText, TaskItemsBecomeBoxes) {
  EXPECT_EQ(JournalMarkdown::previewText("- [x] fait\n- [ ] à faire"), "☑ fait\n☐ à faire");
  EXPECT_EQ(JournalMarkdown::previewText("* [X] oui\n* [ ] non\n"), "☑ oui\n☐ non");
  EXPECT_EQ(JournalMarkdown::previewText("* [X] oui\n+ [ ] non\n"), "☑ oui\n\n☐ non");  // two lists
}

// Nested boxes have to be recognised after leading spaces, and those two spaces are put back in
// front of the box.
TEST(PreviewText, IndentedTaskKeepsItsIndentation) {
  EXPECT_EQ(JournalMarkdown::previewText("- [ ] parent\n  - [x] enfant\n  - [ ] autre"),
            "☐ parent\n  ☑ enfant\n  ☐ autre");
}

TEST(PreviewText, OrdinaryLinesStartingWithABoxAreConverted) {
  // The box is recognised at the start of a line, list or not. The backslash of the second one is
  // gone from the preview and its box is converted too.
  EXPECT_EQ(JournalMarkdown::previewText("[x] fait\n\n\\[ ] pas fait"), "☑ fait\n\n☐ pas fait");
  EXPECT_EQ(JournalMarkdown::previewText("un [x] au milieu"), "un [x] au milieu");
}

TEST(PreviewText, TableOnlyGivesFlatRowsWithoutTrailingLineBreak) {
  // The delimiter line disappears and cells are joined by " · ". A line break after the table in
  // the source must not reach the end of the preview.
  EXPECT_EQ(JournalMarkdown::previewText("| a | b |\n|---|---|\n| 1 | 2 |"), "a · b\n1 · 2");
  EXPECT_EQ(JournalMarkdown::previewText("| a | b |\n|---|---|\n| 1 | 2 |\n"), "a · b\n1 · 2");
}

TEST(PreviewText, TablesAmongOtherText) {
  const std::string text =
      "# Jour\n\nAvant **gras** et [lien](x.md).\n\n| é | 😀 |\n|:-|-:|\n| `c` | *d* |\n| seul |\n\nEntre\n\n"
      "x | y\n--|--\n1 | 2\n\n- [x] fin";
  // The row "| seul |" has one cell of two: the missing one counts as empty, so the separator
  // stays but no blank follows it. The second table has no outer pipes and is found as well.
  EXPECT_EQ(JournalMarkdown::previewText(text),
            "Jour\n\nAvant gras et lien.\n\né · 😀\nc · d\nseul ·\n\nEntre\n\nx · y\n1 · 2\n\n☑ fin");
}

TEST(PreviewText, TableInsideAQuote) {
  EXPECT_EQ(JournalMarkdown::previewText("> | a | b |\n> |---|---|\n> | 1 | 2 |"), "a · b\n1 · 2");
}

TEST(PreviewText, LineBreaksTrimmedSpacesKept) {
  EXPECT_EQ(JournalMarkdown::previewText("\n\nligne\n\n\n"), "ligne");
  // Two spaces before a line break are a hard break, so they turn into the break itself.
  EXPECT_EQ(JournalMarkdown::previewText("a  \nb"), "a\nb");
}

TEST(PreviewText, MarkupRenderedAsPlainText) {
  EXPECT_EQ(JournalMarkdown::previewText("**Gras**, *it*, ~~barré~~ et `code` https://e.org"),
            "Gras, it, ~barré~ et code https://e.org");  // cmark-gfm writes struck text between "~"
}

TEST(PreviewText, FallsBackToTheTextWhenItCannotBeParsed) {
  markdown_detail::ParseFailureForTesting failure(2);
  // Without a parse the source is used: outer line breaks are trimmed and the task is still
  // converted, while the table and the stars stay as typed.
  EXPECT_EQ(JournalMarkdown::previewText("\n| a |\n|---|\n- [x] **b**\n"), "| a |\n|---|\n☑ **b**");
}

TEST(PreviewText, InvalidUtf8IsReadAsReplacementCharacters) {
  // The stray lead byte is replaced alone; the pipe after it survives and still closes the cell.
  EXPECT_EQ(JournalMarkdown::previewText("| a \xC3|\n|---|\n| b |"), "a \uFFFD\nb");
}

}  // namespace
}  // namespace quorvane
