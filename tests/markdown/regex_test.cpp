// The private regular-expression and text helpers: ICU syntax and semantics the module relies on.
#include "markdown/internal/regex.h"

#include <gtest/gtest.h>

#include "markdown/internal/text.h"

namespace quorvane::markdown_detail {
namespace {

// Collects matches as start and exclusive end, unlike TextRange, which holds a length. A negative
// limit means the end of the text. The compiled pattern is kept in a local because an ICU matcher
// refers to its pattern and must not outlive it.
std::vector<std::pair<int32_t, int32_t>> all(const char16_t* pattern, uint32_t flags, const icu::UnicodeString& text,
                                             int32_t start = 0, int32_t limit = -1) {
  auto compiled = compile(icu::UnicodeString(pattern), flags);
  auto m = matcher(compiled.get(), text);
  EXPECT_TRUE(m);
  // EXPECT_TRUE records the failure but goes on, so this return is what prevents the null
  // dereference below.
  if (!m) return {};
  EXPECT_TRUE(setRegion(*m, start, limit < 0 ? text.length() : limit));
  std::vector<std::pair<int32_t, int32_t>> out;
  while (auto match = findNext(*m)) out.emplace_back(match->start, match->end);
  return out;
}

using Matches = std::vector<std::pair<int32_t, int32_t>>;

TEST(Regex, LookBehindAndUtf16Offsets) {
  const icu::UnicodeString text = toUtf16("😀[[a]] ![[b]] \\[[c]]");
  // The emoji takes 0 and 1, so the first link is 2 to 7. The other two are refused because "!" or
  // a backslash stands right before them.
  EXPECT_EQ(all(u"(?<![!\\\\])\\[\\[([^\\[\\]\\r\\n]+)\\]\\]", 0, text), (Matches{{2, 7}}));
}

TEST(Regex, MultilineCaretAndDollar) {
  const icu::UnicodeString text = toUtf16("> a\n> b\r\n>c");
  // "\r\n" is one line ending: the caret matches after the pair, at 9, and not between its halves
  // at 8.
  EXPECT_EQ(all(u"^ {0,3}>[ \\t]?", UREGEX_MULTILINE, text), (Matches{{0, 2}, {4, 6}, {9, 10}}));
  EXPECT_EQ(all(u"(?m)^>", 0, text), (Matches{{0, 1}, {4, 5}, {9, 10}}));
  EXPECT_EQ(all(u"^>", 0, text), (Matches{{0, 1}}));
}

TEST(Regex, RegionsHaveAnchoringBounds) {
  const icu::UnicodeString text = toUtf16("xx## T ##yy");
  // The caret matches at 2 and, below, the dollar at 9, although the text goes on at both sides.
  // Over the full text the caret stands before "x" and finds nothing.
  EXPECT_EQ(all(u"^#+", 0, text, 2, 9), (Matches{{2, 4}}));
  EXPECT_EQ(all(u"[ \\t]+#+[ \\t]*$", 0, text, 2, 9), (Matches{{6, 9}}));
  EXPECT_TRUE(all(u"^#+", 0, text).empty());
}

TEST(Regex, CaseInsensitiveAndWordBoundary) {
  const icu::UnicodeString text = toUtf16("<IMG alt=\"x\" SRC=\"https://a\"> <imgx src=\"https://b\">");
  // The word boundary is what rejects "<imgx".
  EXPECT_EQ(all(u"<img\\b[^>]*\\bsrc=\"https://", UREGEX_CASE_INSENSITIVE, text).size(), 1u);
}

TEST(Regex, EscapedPatternMatchesItselfOnly) {
  const icu::UnicodeString literal = toUtf16("a.b*(c)[d]{e}^$|\\/+?é");
  auto compiled = compile(escapedPattern(literal));
  ASSERT_TRUE(compiled);
  auto m = matcher(compiled.get(), literal);
  UErrorCode status = U_ZERO_ERROR;
  EXPECT_TRUE(m->matches(status));
  // Differs from the literal in its second character alone, which an unescaped dot would accept.
  const icu::UnicodeString other = toUtf16("aXb*(c)[d]{e}^$|\\/+?é");
  auto n = matcher(compiled.get(), other);
  EXPECT_FALSE(n->matches(status));
}

TEST(Regex, BadPatternGivesNull) {
  EXPECT_EQ(compile(icu::UnicodeString(u"(unclosed")), nullptr);
  // A null pattern gives a null matcher, so a caller can compile, build the matcher and check
  // once.
  EXPECT_EQ(matcher(nullptr, icu::UnicodeString()), nullptr);
}

TEST(Text, TrimLineBreaks) {
  // Besides CR and LF this strips U+0085, U+2029, vertical tab and form feed; spaces and tabs stop
  // the trimming.
  EXPECT_EQ(trimLineBreaks("\r\n\xC2\x85 a \t\xE2\x80\xA9\x0B\x0C"), " a \t");
  EXPECT_EQ(trimLineBreaks("\n\n"), "");
  EXPECT_EQ(trimLineBreaks(""), "");
}

TEST(Text, LineRanges) {
  const std::u16string text = u"ab\r\ncd\ref\u2028g";
  EXPECT_EQ(lineRange(text, 0).start, 0);
  // The end is exclusive and includes the line ending: "ab\r\n" is 0 to 4. A lone "\r" and U+2028
  // end lines too.
  EXPECT_EQ(lineRange(text, 0).end, 4);
  EXPECT_EQ(lineRange(text, 3).start, 0);  // inside "\r\n"
  EXPECT_EQ(lineRange(text, 3).end, 4);
  EXPECT_EQ(lineRange(text, 4).start, 4);
  EXPECT_EQ(lineRange(text, 4).end, 7);
  EXPECT_EQ(lineRange(text, 8).end, 10);
  EXPECT_EQ(lineRange(text, 10).start, 10);
  EXPECT_EQ(lineRange(text, 10).end, 11);
}

TEST(Text, Utf8ValidityAndReplacement) {
  EXPECT_TRUE(isValidUtf8("é😀\u0301"));
  // In order: an overlong form, an encoded surrogate, a value above U+10FFFF and a sequence cut
  // short.
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));
  // The literal is split because "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(sanitizedUtf8("a\xFF"
                          "b"),
            "a\uFFFDb");
}

TEST(Text, Base64) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // Checks the standard alphabet with "+" and "/", not the URL variant.
  EXPECT_EQ(base64("\xFB\xFF"), "+/8=");
}

}  // namespace
}  // namespace quorvane::markdown_detail
