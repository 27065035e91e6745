// A bounded randomized test of the editing actions and the table edits (run it under the
// sanitizer build): on texts of Markdown fragments, Unicode and bad bytes, with selections
// anywhere, every edit's range lies inside the text and its selection inside the edited text.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "edit_support.h"
#include "markdown/editing.h"

namespace quorvane {
namespace {

using Case = MarkdownAction::Case;

// Fragments are joined with nothing between them, so "\r" before "\n" becomes a CR LF pair and "*"
// beside "**" a longer run.
constexpr const char* kFragments[] = {
    "# ", "> ", "- ", "* ", "1. ", "9) ", "- [ ] ", "- [x] ", "    ", "\t", " ", "\n", "\r\n", "\r", "**", "*",
    "~~", "`", "```", "~~~", "[", "](", "|", "\\|", "\\", "| a | b |\n|---|:-:|\n| 1 |\n", "a | b\n--|--\n",
    "> | q |\n> |---|\n", "mot", "é", "e\xCC\x81", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xE2\x80\xA8", "\xFF", "\xC3",
};

std::string randomText(std::mt19937& random) {
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(0, 30)(random);
  for (int i = 0; i < pieces; ++i) {
    text += kFragments[std::uniform_int_distribution<size_t>(0, std::size(kFragments) - 1)(random)];
  }
  return text;
}

// Counts units after the same conversion that applied() uses, so bad bytes weigh the same in the
// text and in its positions.
int64_t utf16Length(const std::string& text) { return icu::UnicodeString::fromUTF8(text).length(); }

void expectWithin(const std::string& text, const std::optional<MarkdownEdit>& edit) {
  if (!edit) return;
  const int64_t before = utf16Length(text);
  // These three assert because applied() must only get a range that fits: ICU pins a range that
  // overruns, and the mistake would not show in the result.
  ASSERT_GE(edit->range.location, 0);
  ASSERT_GE(edit->range.length, 0);
  ASSERT_LE(edit->range.end(), before);
  const int64_t after = utf16Length(testing::applied(text, *edit));
  EXPECT_GE(edit->selection.location, 0);
  EXPECT_GE(edit->selection.length, 0);
  EXPECT_LE(edit->selection.end(), after);
}

void exercise(const std::string& text, std::mt19937& random) {
  SCOPED_TRACE(::testing::PrintToString(text));
  const int64_t length = utf16Length(text);
  // Reaches one past the end, so positions outside the text are tried too; an empty text gives 0
  // or 1.
  const auto position = [&] { return std::uniform_int_distribution<int64_t>(0, length + 1)(random); };
  // Goes through the numeric values up to escape; a case with a higher value would need a new
  // bound here.
  for (int c = 0; c <= static_cast<int>(Case::escape); ++c) {
    const auto actionCase = static_cast<Case>(c);
    // These two cases carry a payload, so they need factories of their own.
    const MarkdownAction action = actionCase == Case::heading         ? MarkdownAction::heading(c % 8)
                                  : actionCase == Case::attachedImage ? MarkdownAction::attachedImage("p.jpg")
                                                                      : MarkdownAction::plain(actionCase);
    const int64_t start = position();
    // A second position before the first gives a caret: 5 then 2 makes {5, 0}, while 5 then 8
    // makes {5, 3}.
    const TextRange selection{start, std::max<int64_t>(0, position() - start)};
    expectWithin(text, MarkdownEdit::make(action, text, selection));
  }
  expectWithin(text, MarkdownEdit::continuingLine(text, {position(), 0}));
  // The loop binds to a data member of the temporary, which keeps the whole presentation alive
  // until the loop ends.
  for (const auto& table : MarkdownPresentation(text).tables) {
    // The new cell text holds a bar and a line feed, the two characters that could break a row
    // apart. Row and column numbers are fixed, whatever the size of the table.
    expectWithin(text, edit(table, 1, 1, " x|y\n"));
    expectWithin(text, addingRow(table, text));
    expectWithin(text, addingColumn(table, text));
    expectWithin(text, removingRow(table, 1, text));
    expectWithin(text, removingColumn(table, 0, text));
  }
}

TEST(MarkdownEditingFuzz, EditsStayInsideTheirTexts) {
  std::mt19937 random(20261217);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int runs = 0; runs < 100 || (runs < 3000 && std::chrono::steady_clock::now() < deadline); ++runs) {
    exercise(randomText(random), random);
    // Stops at the first failing text, so that its trace is not buried under later ones.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quorvane
