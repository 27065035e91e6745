// A bounded randomized test of every entry point of the Markdown module (run it under the
// sanitizer build): texts built from Markdown fragments, Unicode, bad bytes and random bytes must
// never crash, and every range given must lie inside the text. It runs at least 200 texts, then
// stops at 10,000 or after about three seconds; QV_FUZZ_SEED picks another seed. Shapes that
// once took memory growing with the square of the text run under a limit of the address space.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "markdown/internal/text.h"
#include "markdown/markdown.h"
#include "support/memory_limit.h"

namespace quorvane {
namespace {

// The names p.jpg, x.jpg, y.jpg, a.md and the e.org address are the ones exercise() hands to the
// rewriting calls; change them together, or those calls will seldom find anything to rewrite.
constexpr const char* kFragments[] = {
    "# ",
    "## Titre ##",
    "Titre\n===\n",
    "---\n",
    "> ",
    ">",
    "- ",
    "* ",
    "+ ",
    "1. ",
    "2) ",
    "- [ ] ",
    "- [x] ",
    "[X] ",
    "    ",
    "\t",
    " ",
    "\n",
    "\r\n",
    "\r",
    "\n\n",
    "**",
    "*",
    "_",
    "__",
    "~~",
    "~",
    "`",
    "``",
    "```",
    "```txt\n",
    "~~~\n",
    "[",
    "]",
    "(",
    ")",
    "![",
    "](",
    "[[",
    "]]",
    "[[Projet|le projet]]",
    "[[a]]",
    "|",
    "\\|",
    "\\",
    "|---|",
    ":-:",
    "| a | b |\n|---|:-:|\n| 1 |\n",
    "a | b\n--|--\n",
    "[ref]: p.jpg\n",
    "[r]: <p.jpg> \"t\"\n",
    "![x][ref]",
    "![p](p.jpg)",
    "![a ![b](x.jpg) c](y.jpg)",
    "[l](a.md)",
    "[l](<a b.md>)",
    "<https://e.org>",
    "https://e.org/x",
    "www.e.org",
    "<div>\n",
    "</div>\n",
    "<span>",
    "&amp;",
    "&#x1F600;",
    "é",
    "e\xCC\x81",
    "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8",
    "\xC2\x85",
    "\xFF",
    "\xC3",
    "\xED\xA0\x80",
    "texte ",
    "mot",
    "p.jpg",
    "a.md",
};

// Of twenty choices, one adds one to eight random bytes, one a NUL, and the other eighteen a
// fragment, so most of a text still looks like Markdown. No pieces at all gives the empty text.
std::string randomText(std::mt19937& random) {
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(0, 60)(random);
  for (int i = 0; i < pieces; ++i) {
    const int choice = std::uniform_int_distribution<int>(0, 19)(random);
    if (choice == 0) {
      const int bytes = std::uniform_int_distribution<int>(1, 8)(random);
      for (int k = 0; k < bytes; ++k)
        text.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
    } else if (choice == 1) {
      // A NUL needs its own branch: the fragments are C strings and are appended only up to their
      // terminator.
      text.push_back('\0');
    } else {
      const size_t count = sizeof(kFragments) / sizeof(kFragments[0]);
      text += kFragments[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
    }
  }
  return text;
}

// The length is in UTF-16 units, like the ranges. A range may end exactly at the length, so an
// empty range at the very end passes.
void expectInside(TextRange range, int64_t length, const char* what) {
  EXPECT_GE(range.location, 0) << what;
  EXPECT_GE(range.length, 0) << what;
  EXPECT_LE(range.end(), length) << what;
}

// Calls whose result is cast to void are made only to show that they return; under the sanitizers,
// bad memory accesses in them show up as well.
void exercise(const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(text));
  const int64_t length = markdown_detail::toUtf16(text).length();
  const MarkdownPresentation model(text);
  for (const auto& span : model.spans) expectInside(span.range, length, "span");
  for (const auto& link : model.links) expectInside(link.range, length, "link");
  for (const auto& image : model.images) expectInside(image.range, length, "image");
  for (const auto& marker : model.markers) expectInside(marker.range, length, "marker");
  for (const auto& range : model.concealed) {
    expectInside(range, length, "concealed");
    // An empty concealed range would hide nothing, so the model must not list one.
    EXPECT_GE(range.length, 1);
  }
  for (const auto& table : model.tables) {
    expectInside(table.range(), length, "table");
    for (const auto& row : table.rows()) {
      // Short rows are completed and long ones cut to the header's width, so callers can use one
      // column number in all rows. Row 0 is read only inside the loop, where there is at least one
      // row.
      EXPECT_EQ(row.size(), table.rows()[0].size());
      for (const auto& cell : row) expectInside(cell.range, length, "cell");
    }
  }
  (void)JournalMarkdown::plainText(text);
  const std::string preview = JournalMarkdown::previewText(text);
  // A preview cut in the middle of a character would be invalid although the text was valid; only
  // a text that was already bad may give a bad preview.
  EXPECT_TRUE(markdown_detail::isValidUtf8(preview) || !markdown_detail::isValidUtf8(text));
  (void)JournalMarkdown::html(text, std::string_view("\xFF\xD8"), std::string_view("p.jpg"), {{"y.jpg", "Y"}});
  (void)JournalMarkdown::referencesPhoto(text, "p.jpg");
  (void)JournalMarkdown::hasRemoteImages(text);
  const std::string links = JournalMarkdown::rewritingLinks(text, {{"a.md", "b.md"}, {"https://e.org", "x"}});
  if (text.find("a.md") == std::string::npos && text.find("e.org") == std::string::npos) {
    EXPECT_EQ(links, text);
  }
  (void)JournalMarkdown::rewritingImages(text, {{"p.jpg", "quite-a-long-name.jpg"}, {"x.jpg", "w.jpg"}}, {"y.jpg"});
  (void)JournalMarkdown::rewritingImages(text, {{"", "z"}, {"y.jpg", "q"}}, {"p.jpg", ""});
  (void)JournalMarkdown::rewritingWikiLinks(text, [](const std::string& target) -> std::optional<std::string> {
    // Takes both paths: "a" has one byte and becomes "a.md", while "Projet" has six and is left as
    // it is.
    if (target.size() % 2 == 0) return std::nullopt;
    return target + ".md";
  });
  // Picks a start inside the text without the generator, and avoids a remainder by zero. Ten bytes
  // that make 8 units give start 2 and length 6; for ASCII both counts agree and the whole text is
  // taken. The range seldom holds a real table, which the parser has to bear.
  const int64_t start = length == 0 ? 0 : static_cast<int64_t>(text.size() % static_cast<size_t>(length));
  const MarkdownTable table(text, {start, length - start});
  for (const auto& row : table.rows()) {
    for (const auto& cell : row) expectInside(cell.range, length, "parsed cell");
  }
}

// A header `width` cells wide over `rows` one-cell rows, each line after `quote`.
std::string wideTable(size_t width, size_t rows, const std::string& quote = "") {
  // wideTable(2, 1) gives "|a|a|", "|-|-|" and "b". The text grows with width plus rows, but the
  // completed table with width times rows: 600 by 8000 is 18,404 bytes of text and 4.8 million
  // cells.
  std::string text = quote + "|";
  for (size_t i = 0; i < width; ++i) text += "a|";
  text += "\n" + quote + "|";
  for (size_t i = 0; i < width; ++i) text += "-|";
  text += "\n";
  for (size_t i = 0; i < rows; ++i) text += quote + "b\n";
  return text;
}

TEST(MarkdownFuzz, RandomTextsNeverCrashAndRangesStayInside) {
  unsigned seed = 20240611;
  // A value without leading digits reads as 0, which is a valid seed too.
  if (const char* given = std::getenv("QV_FUZZ_SEED")) seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  std::mt19937 random(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  // At least 200 texts however loaded the machine is, then more until 10,000 or the deadline.
  for (; runs < 200 || (runs < 10000 && std::chrono::steady_clock::now() < deadline); ++runs) {
    exercise(randomText(random));
    // Leaves before the count goes up, so the number printed below does not include the failing
    // text.
    if (HasFailure()) break;
  }
  RecordProperty("texts", runs);
  // Printed on success as well, so that a run can be repeated from its log with the same seed.
  std::printf("[   INFO   ] %d random texts, seed %u\n", runs, seed);
}

TEST(MarkdownFuzz, ThreadsGetTheSameResultsAsOneThread) {
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(randomText(random));
  const auto results = [&] {
    std::vector<std::string> out;
    for (const auto& text : texts) {
      out.push_back(JournalMarkdown::previewText(text));
      out.push_back(JournalMarkdown::rewritingImages(text, {{"p.jpg", "q.jpg"}}, {"x.jpg"}));
      out.push_back(std::to_string(MarkdownPresentation(text).concealed.size()));
    }
    return out;
  };
  // Computed on this thread before the others start, as the reference for all of them.
  const std::vector<std::string> expected = results();
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and reads the shared texts, which no longer change. The
  // vector has its eight slots from the start, so the captured references stay valid.
  for (auto& slot : got) threads.emplace_back([&slot, &results] { slot = results(); });
  for (auto& thread : threads) thread.join();
  for (const auto& slot : got) {
    ASSERT_EQ(slot.size(), expected.size());
    for (size_t i = 0; i < slot.size(); ++i) {
      // Each text gives three results in a row, so result 7 belongs to text 2.
      ASSERT_EQ(slot[i], expected[i]) << "text " << i / 3 << ": " << ::testing::PrintToString(texts[i / 3]);
    }
  }
}

TEST(MarkdownFuzz, PathologicalShapes) {
  // Deep nesting and long runs of delimiters without a partner, where a recursive or backtracking
  // parser would run out of stack or time.
  exercise(std::string(3000, '>') + " x");
  exercise(std::string(3000, '[') + std::string(3000, ']'));
  exercise(std::string(2000, '*') + "a" + std::string(2000, '*'));
  exercise(std::string(1000, '`') + "a");
  std::string items;
  // The indentation climbs from 0 to 39 spaces and then drops back to 0, so lists nest and all
  // close again.
  for (int i = 0; i < 300; ++i) items += std::string(static_cast<size_t>(i % 40), ' ') + "- [ ] x\n";
  exercise(items);
  std::string table = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 2000; ++i) table += "| \\| | x |\n";
  exercise(table);
  exercise(wideTable(600, 8000));
  exercise(wideTable(3000, 3500));
  std::string images = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 500; ++i) images += "| \\| \\| ![i](p.jpg) | ![j](x.jpg) |\n";
  // The blank lines put the definition and the table far from the start, so positions found by
  // counting lines or units must hold at a distance.
  exercise(std::string(2000, '\n') + "[r]: p.jpg\n" + images);
  exercise(std::string(5000, '!') + "[[x]]");
}

TEST(MarkdownFuzz, MemoryStaysInProportionToTheText) {
  if (!testing::kAddressSpaceLimitWorks) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: an address-space limit cannot work under it";
  }
  // Each about 20 KB: cmark-gfm completes short rows to the header's width, and each completed
  // cell once also held a prefix growing with its column; together they took gigabytes.
  const std::vector<std::string> shapes = {
      wideTable(600, 8000),
      wideTable(3000, 3500),
      wideTable(400, 4000, "> "),
      "Texte\n" + wideTable(600, 8000),
      wideTable(1200, 2000) + "\n" + wideTable(1200, 2000),
  };
  for (const std::string& text : shapes) {
    // Keeps the shapes small: a larger text would raise the allowance below and weaken the test.
    ASSERT_LT(text.size(), 24'000u);
    // Far above what a text of this size needs, far below what a square of it takes.
    const size_t allowance = 64 * 1024 * 1024 + 2000 * text.size();
    EXPECT_TRUE(testing::runsWithinAddressSpace(allowance, [&] {
      exercise(text);
      // A failed expectation does not throw, so it is turned into an exception, the way both
      // functions run under the limit report a failure.
      if (::testing::Test::HasFailure()) throw std::runtime_error("failed");
    })) << text.substr(0, 80);
  }
  // A table of ordinary width whose rows are short is still read as a table.
  const std::string ordinary = wideTable(20, 1000);
  // Guards against meeting the limit by giving up on tables with short rows.
  EXPECT_TRUE(testing::runsWithinAddressSpace(64 * 1024 * 1024, [&] {
    if (MarkdownPresentation(ordinary).tables.size() != 1) throw std::runtime_error("no table");
  }));
  // The header and 1000 body rows; the delimiter line is not a row.
  EXPECT_EQ(MarkdownPresentation(ordinary).tables.at(0).rows().size(), 1001u);
}

}  // namespace
}  // namespace quorvane
