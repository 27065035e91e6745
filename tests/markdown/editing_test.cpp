// The editor's formatting commands and the list continuation of Enter.
#include <gtest/gtest.h>

#include "edit_support.h"
#include "markdown/editing.h"

namespace quorvane {
namespace {

using testing::Outcome;
using testing::outcome;
using Case = MarkdownAction::Case;

MarkdownAction plain(Case c) { return MarkdownAction::plain(c); }

// One command on one text. Selections count UTF-16 units, before and after the edit. An empty
// expected value demands that no edit is made, which differs from an edit that leaves the text as
// it was: that one still gives an Outcome.
struct ActionCase {
  const char* name;
  MarkdownAction action;
  std::string text;
  TextRange selection;
  std::optional<Outcome> expected;
};

void check(const std::vector<ActionCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text, MarkdownEdit::make(c.action, c.text, c.selection)), c.expected);
  }
}

// The two units on each side of the selection decide for bold. In "a****b" a caret at 3 has two
// asterisks on both sides, so all four go and the caret moves to 1; a caret at 2 has only one on
// its left, so four more are inserted and it moves to 4. In "*a**" the text starts one unit before
// the selection, too few for a marker, so it wraps.
TEST(MarkdownEditing, WrapsToggleOnTheUnitsBesideTheSelection) {
  // A code span's fence is one backtick longer than the longest run inside: "a`b" holds a run of
  // one and gets two. A space is added on both sides when the content touches a fence with a
  // backtick, or has spaces around text, since Markdown strips one space from each end. Content of
  // spaces only is not stripped and gets none.
  check({
      {"bold wraps", plain(Case::bold), "abc", {0, 3}, Outcome{"**abc**", {2, 3}}},
      {"bold caret amid four asterisks unwraps", plain(Case::bold), "a****b", {3, 0}, Outcome{"ab", {1, 0}}},
      {"bold caret elsewhere inserts", plain(Case::bold), "a****b", {2, 0}, Outcome{"a********b", {4, 0}}},
      {"italic inside strong", plain(Case::italic), "**abc**", {2, 3}, Outcome{"*abc*", {1, 3}}},
      {"strike wraps", plain(Case::strike), "x y", {2, 1}, Outcome{"x ~~y~~", {4, 1}}},
      {"strike unwraps", plain(Case::strike), "x ~~y~~", {4, 1}, Outcome{"x y", {2, 1}}},
      {"marker cut by the text's start", plain(Case::bold), "*a**", {1, 1}, Outcome{"***a****", {3, 1}}},
      {"code span", plain(Case::inlineCode), "say code", {4, 4}, Outcome{"say `code`", {5, 4}}},
      {"code span unwraps", plain(Case::inlineCode), "`code`", {1, 4}, Outcome{"code", {0, 4}}},
      {"backtick inside", plain(Case::inlineCode), "a`b", {0, 3}, Outcome{"``a`b``", {2, 3}}},
      {"backtick at the edge", plain(Case::inlineCode), "`x", {0, 2}, Outcome{"`` `x ``", {3, 2}}},
      {"spaces only", plain(Case::inlineCode), "  ", {0, 2}, Outcome{"`  `", {1, 2}}},
      {"spaces around text", plain(Case::inlineCode), " a ", {0, 3}, Outcome{"`  a  `", {2, 3}}},
  });
}

TEST(MarkdownEditing, InsertionsAndTheirSelections) {
  check({
      {"link on nothing", plain(Case::link), "", {0, 0}, Outcome{"[\u2026](https://)", {4, 8}}},
      {"link on a word", plain(Case::link), "see site", {4, 4}, Outcome{"see [site](https://)", {11, 8}}},
      {"image", plain(Case::image), "x", {0, 1}, Outcome{"![x](https://)", {5, 8}}},
      {"attached image on nothing", MarkdownAction::attachedImage("photo.jpg"), "", {0, 0},
       Outcome{"![\u2026](photo.jpg)", {2, 1}}},
      {"attached image on a word", MarkdownAction::attachedImage("a b.jpg"), "cat", {0, 3},
       Outcome{"![cat](a b.jpg)", {2, 3}}},
      {"hard break", plain(Case::hardBreak), "ab", {1, 0}, Outcome{"a  \nb", {4, 0}}},
      {"hard break over a selection", plain(Case::hardBreak), "a-b", {1, 1}, Outcome{"a  \nb", {4, 0}}},
      {"escape", plain(Case::escape), "1. a*b_c", {0, 8}, Outcome{"1\\. a\\*b\\_c", {0, 11}}},
      {"escape leaves other scalars", plain(Case::escape), "é~«»", {0, 4}, Outcome{"é\\~«»", {0, 5}}},
  });
}

// Before the block, only the line feeds lacking for a blank line are added: two after "a", one
// after "a\n", none after "a\n\n" or at the start of the text. The caret goes to the start of a
// divider, into the first header cell of a table, and the selection stays on the content of a code
// block. A table after "text\n" starts at 6, and "| " puts the caret at 8.
TEST(MarkdownEditing, InsertedBlocksStandApartFromTheText) {
  const std::string table = "|  |  |\n| --- | --- |\n|  |  |";
  // The code fence has at least three backticks and one more than the longest run in the content:
  // a run of five gets a fence of six, so the content starts at 6 + 1 = 7. Content that already
  // ends in a line feed gets no second one before the closing fence.
  check({
      {"divider in an empty text", plain(Case::divider), "", {0, 0}, Outcome{"---\n\n", {0, 0}}},
      {"divider after a paragraph", plain(Case::divider), "a", {1, 0}, Outcome{"a\n\n---\n\n", {3, 0}}},
      {"divider after a line feed", plain(Case::divider), "a\nb", {2, 0}, Outcome{"a\n\n---\n\nb", {3, 0}}},
      {"divider between blank lines", plain(Case::divider), "a\n\n\nb", {3, 0}, Outcome{"a\n\n---\n\nb", {3, 0}}},
      {"divider before a blank line", plain(Case::divider), "a\n\nb", {1, 0}, Outcome{"a\n\n---\n\n\n\nb", {3, 0}}},
      {"table after a line", plain(Case::table), "text\n", {5, 0}, Outcome{"text\n\n" + table + "\n\n", {8, 0}}},
      {"table replaces the selection", plain(Case::table), "a xx b", {2, 2}, Outcome{"a \n\n" + table + "\n\n b", {6, 0}}},
      {"code block after a paragraph", plain(Case::codeBlock), "paracode", {4, 4},
       Outcome{"para\n\n```\ncode\n```\n\n", {10, 4}}},
      {"code block keeps a final line feed", plain(Case::codeBlock), "x\n", {0, 2}, Outcome{"```\nx\n```\n\n", {4, 2}}},
      {"code block fence outruns the content", plain(Case::codeBlock), "a`````b", {0, 7},
       Outcome{"``````\na`````b\n``````\n\n", {7, 7}}},
  });
}

// "ref-" and eight lower-case hexadecimal digits.
bool isReferenceLabel(std::string_view label) {
  // The exact length matters: the search for a wrong digit finds nothing in an empty rest, so
  // "ref-" alone would pass without it.
  return label.size() == 12 && label.starts_with("ref-") &&
         label.substr(4).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(MarkdownEditing, ReferenceLinkDrawsAFreshLabel) {
  // The selection {4, 4} is "docs", in the middle of a line, so the replacement has to begin with
  // two line feeds of its own.
  const std::string text = "see docs now";
  const auto first = MarkdownEdit::make(plain(Case::referenceLink), text, {4, 4});
  const auto second = MarkdownEdit::make(plain(Case::referenceLink), text, {4, 4});
  ASSERT_TRUE(first && second);
  // The label follows two line feeds, "[docs]" and "[", which is 2 + 6 + 1 = 9 units; it is 12
  // long itself.
  const std::string label = first->replacement.substr(9, 12);
  EXPECT_TRUE(isReferenceLabel(label)) << label;
  EXPECT_EQ(first->replacement, "\n\n[docs][" + label + "]\n\n[" + label + "]: https://\n\n");
  // Both calls had the same text and selection, so the label is what must tell the results apart.
  // A fixed label would make two links in one text share a definition.
  EXPECT_NE(first->replacement, second->replacement);
  EXPECT_EQ(first->range, (TextRange{4, 4}));
  const std::string edited = testing::applied(text, *first);
  // The selection counts UTF-16 units and substr counts bytes; the two agree here because the
  // edited text is ASCII.
  EXPECT_EQ(edited.substr(static_cast<size_t>(first->selection.location), 8), "https://");
  EXPECT_EQ(first->selection.length, 8);

  // Nothing selected: the brackets stay empty, no ellipsis.
  const auto empty = MarkdownEdit::make(plain(Case::referenceLink), "", {0, 0});
  ASSERT_TRUE(empty);
  // With no text before it the replacement has no leading line feeds, so the label comes right
  // after "[][".
  const std::string emptyLabel = empty->replacement.substr(3, 12);
  EXPECT_TRUE(isReferenceLabel(emptyLabel)) << emptyLabel;
  EXPECT_EQ(empty->replacement, "[][" + emptyLabel + "]\n\n[" + emptyLabel + "]: https://\n\n");
  EXPECT_EQ(empty->selection, (TextRange{34, 8}));
}

// A list or quote command takes its marker off only if all the lines touched have it already;
// otherwise each line gets it. So "a", "- b" and "3. c" are all numbered, the old markers being
// replaced, and a mixed quote turns "> a" into "> > a". A task does not count as a bullet: the
// bullet command turns it into one. Indentation stays. Headings clamp their level to 1 to 6, and
// "#tag", which has no space after the sign, is plain text.
TEST(MarkdownEditing, LineCommands) {
  // A caret moves with its text: 2 in "item" becomes 4 in "- item". A selection from the line's
  // start stays there and grows over the marker: {0, 4} becomes {0, 6}. A selection that ends just
  // after a line feed leaves the next line alone, but a caret there works on that line, even an
  // empty last one. Outdent removes up to four spaces or one tab; a caret within the removed part
  // stops at the line's start, so 1 in "    ab" becomes 0.
  check({
      {"numbered", plain(Case::numbered), "a\n- b\n3. c", {0, 10}, Outcome{"1. a\n2. b\n3. c", {0, 14}}},
      {"numbered again switches off", plain(Case::numbered), "1. a\n2. b\n3. c", {0, 14}, Outcome{"a\nb\nc", {0, 5}}},
      {"numbered counts empty lines", plain(Case::numbered), "a\n\nb", {0, 4}, Outcome{"1. a\n2. \n3. b", {0, 13}}},
      {"task on a task", plain(Case::task), "- [x] done", {0, 0}, Outcome{"done", {0, 0}}},
      {"bullet on a task", plain(Case::bullet), "- [x] done", {0, 10}, Outcome{"- done", {0, 6}}},
      {"bullet on bullets switches off", plain(Case::bullet), "- a\n  * b", {0, 9}, Outcome{"a\n  b", {0, 5}}},
      {"task keeps indentation", plain(Case::task), "\t1. a", {0, 5}, Outcome{"\t- [ ] a", {0, 8}}},
      {"bullet caret", plain(Case::bullet), "item", {2, 0}, Outcome{"- item", {4, 0}}},
      {"bullet selection", plain(Case::bullet), "item", {0, 4}, Outcome{"- item", {0, 6}}},
      {"caret on the middle line", plain(Case::bullet), "one\ntwo\nthree", {5, 0}, Outcome{"one\n- two\nthree", {7, 0}}},
      {"a selection ending after a line feed", plain(Case::bullet), "a\nb", {0, 2}, Outcome{"- a\nb", {0, 4}}},
      {"caret after a final line feed", plain(Case::bullet), "a\n", {2, 0}, Outcome{"a\n- ", {4, 0}}},
      {"CR LF lines", plain(Case::bullet), "a\r\nb", {0, 4}, Outcome{"- a\r\n- b", {0, 8}}},
      {"quote mixed", plain(Case::quote), "> a\nb", {0, 5}, Outcome{"> > a\n> b", {0, 9}}},
      {"quote all quoted", plain(Case::quote), "> a\n> b", {0, 7}, Outcome{"a\nb", {0, 3}}},
      {"paragraph under a quote", plain(Case::paragraph), "> - item", {0, 0}, Outcome{"- item", {0, 0}}},
      {"paragraph on a heading", plain(Case::paragraph), "### Title", {4, 5}, Outcome{"Title", {0, 5}}},
      {"heading above six", MarkdownAction::heading(9), "x", {0, 0}, Outcome{"###### x", {7, 0}}},
      {"heading below one", MarkdownAction::heading(0), "x", {0, 0}, Outcome{"# x", {2, 0}}},
      {"heading replaces a level", MarkdownAction::heading(2), "# Title", {0, 7}, Outcome{"## Title", {0, 8}}},
      {"heading again changes nothing", MarkdownAction::heading(2), "## Title", {3, 0}, Outcome{"## Title", {3, 0}}},
      {"heading on a hashtag", MarkdownAction::heading(1), "#tag", {0, 0}, Outcome{"# #tag", {2, 0}}},
      {"toggle task", plain(Case::toggleTask), "- [ ] a\n  * [X] b\nplain", {0, 23},
       Outcome{"- [x] a\n  * [ ] b\nplain", {0, 23}}},
      {"indent", plain(Case::indent), "a\n\tb", {0, 4}, Outcome{"    a\n    \tb", {0, 12}}},
      {"outdent", plain(Case::outdent), "      a\n\tb\nc", {0, 12}, Outcome{"  a\nb\nc", {0, 7}}},
      {"outdent caret stays in the line", plain(Case::outdent), "    ab", {1, 0}, Outcome{"ab", {0, 0}}},
  });
}

// Both ends of a selection must lie between characters as a reader sees them, not just between
// code points. In the first text the thumb takes units 1 and 2 and its skin tone 3 and 4: position
// 3 splits no surrogate pair, yet it is refused. A selection out of bounds is refused whole, not
// trimmed: {2, 2} in "abc" ends at 4. The end itself, 3, is a valid caret.
TEST(MarkdownEditing, SelectionsOffCharacterBoundariesGiveNothing) {
  const std::string thumb = "x\U0001F44D\U0001F3FDy";  // thumbs up with a skin tone: four units
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, eight units
  const std::string accent = "e\u0301";
  check({
      {"inside the emoji", plain(Case::bold), thumb, {1, 2}, std::nullopt},
      {"ends inside the emoji", plain(Case::bold), thumb, {0, 3}, std::nullopt},
      {"caret inside the emoji", plain(Case::link), thumb, {3, 0}, std::nullopt},
      {"whole emoji", plain(Case::bold), thumb, {1, 4}, Outcome{"x**\U0001F44D\U0001F3FD**y", {3, 4}}},
      {"inside a joined sequence", plain(Case::italic), family, {0, 3}, std::nullopt},
      {"between a letter and its mark", plain(Case::bullet), accent, {1, 0}, std::nullopt},
      {"between CR and LF", plain(Case::divider), "a\r\nb", {2, 0}, std::nullopt},
      {"past the end", plain(Case::bold), "abc", {2, 2}, std::nullopt},
      {"starts past the end", plain(Case::bold), "abc", {4, 0}, std::nullopt},
      {"negative location", plain(Case::bold), "abc", {-1, 1}, std::nullopt},
      {"negative length", plain(Case::bold), "abc", {2, -1}, std::nullopt},
      {"caret at the end", plain(Case::bold), "abc", {3, 0}, Outcome{"abc****", {5, 0}}},
  });
}

// The checks on whole edits never compare two actions, so equality is tested here: same case with
// another payload differs, and so does another case without one.
TEST(MarkdownEditing, ActionsCompareByCaseAndPayload) {
  EXPECT_EQ(MarkdownAction::heading(2), MarkdownAction::heading(2));
  EXPECT_NE(MarkdownAction::heading(2), MarkdownAction::heading(3));
  EXPECT_NE(MarkdownAction::attachedImage("a"), MarkdownAction::attachedImage("b"));
  EXPECT_NE(plain(Case::bold), plain(Case::italic));
}

// Like ActionCase without an action, since Enter has only the text and the selection to go by. The
// selection is a full range so that a non-empty one can be shown to give no edit.
struct ContinuationCase {
  const char* name;
  std::string text;
  TextRange selection;
  std::optional<Outcome> expected;
};

// The new line takes the indentation, the marker and one space, whatever spacing followed the old
// marker. A number goes up by one, 9 to 10, but 999999999 starts again at 1, because Markdown
// allows nine digits at most. A nested quote continues with one level. With the caret right after
// the marker, the marker is removed instead and no line is added: "a\n- " at 4 becomes "a\n" at 2,
// and text after the caret stays.
TEST(MarkdownEditing, ListContinuation) {
  // Takes the byte count as the position, which holds for ASCII only. The last case therefore
  // spells its caret out: é, the line feed, "- " and the emoji are 1 + 1 + 2 + 2 = 6 units but 9
  // bytes.
  const auto atEnd = [](const std::string& s) { return TextRange{static_cast<int64_t>(s.size()), 0}; };
  // Inside an open code fence "- a" is code, so no edit is made. A fence closes only with the same
  // character, in a run at least as long and with no text after it: three backticks close neither
  // four backticks nor a tilde fence. A run indented by five spaces still opens one here, and two
  // backticks open none.
  const std::vector<ContinuationCase> cases = {
      {"task gets a fresh box", "- [x] done", atEnd("- [x] done"), Outcome{"- [x] done\n- [ ] ", {17, 0}}},
      {"number and indentation", "  9. nine", atEnd("  9. nine"), Outcome{"  9. nine\n  10. ", {16, 0}}},
      {"parenthesis", "1) one", atEnd("1) one"), Outcome{"1) one\n2) ", {10, 0}}},
      {"numbers wrap", "999999999. x", atEnd("999999999. x"), Outcome{"999999999. x\n1. ", {16, 0}}},
      {"quote", "> > quoted", atEnd("> > quoted"), Outcome{"> > quoted\n> ", {13, 0}}},
      {"tab indentation", "\t* item", atEnd("\t* item"), Outcome{"\t* item\n\t* ", {11, 0}}},
      {"spacing not copied", "+   wide", atEnd("+   wide"), Outcome{"+   wide\n+ ", {11, 0}}},
      {"caret mid-line", "- ab", {3, 0}, Outcome{"- a\n- b", {6, 0}}},
      {"empty item ends the list", "a\n- ", {4, 0}, Outcome{"a\n", {2, 0}}},
      {"text after the caret", "- text", {2, 0}, Outcome{"text", {0, 0}}},
      {"blanks after the marker go too", "x\n- \t", {5, 0}, Outcome{"x\n", {2, 0}}},
      {"empty quote line", "> ", {2, 0}, Outcome{"", {0, 0}}},
      {"open fence", "```\n- a", {7, 0}, std::nullopt},
      {"closed fence", "```\ncode\n```\n- a", atEnd("```\ncode\n```\n- a"), Outcome{"```\ncode\n```\n- a\n- ", {19, 0}}},
      {"CR LF fence", "```\r\ncode\r\n```\r\n- a", atEnd("```\r\ncode\r\n```\r\n- a"),
       Outcome{"```\r\ncode\r\n```\r\n- a\n- ", {22, 0}}},
      {"indented tilde fence", "     ~~~~\n```\n- a", atEnd("     ~~~~\n```\n- a"), std::nullopt},
      {"shorter closing run", "````\n```\n- a", atEnd("````\n```\n- a"), std::nullopt},
      {"closing run with text", "```\n``` x\n- a", atEnd("```\n``` x\n- a"), std::nullopt},
      {"two backticks are no fence", "``\n- a", atEnd("``\n- a"), Outcome{"``\n- a\n- ", {9, 0}}},
      {"table row", "| a | b |", atEnd("| a | b |"), std::nullopt},
      {"plain text", "plain", atEnd("plain"), std::nullopt},
      {"a selection", "- a", {2, 1}, std::nullopt},
      {"caret past the end", "- a", {4, 0}, std::nullopt},
      {"negative caret", "- a", {-1, 0}, std::nullopt},
      {"units before the caret", "é\n- 😀", {6, 0}, Outcome{"é\n- 😀\n- ", {9, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text, MarkdownEdit::continuingLine(c.text, c.selection)), c.expected);
  }
}

}  // namespace
}  // namespace quorvane
