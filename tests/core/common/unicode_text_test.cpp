#include "core/common/unicode_text.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UnicodeText, CanonicalEquivalenceAndOrder) {
  EXPECT_TRUE(canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(nfc("\xFF"), "\xEF\xBF\xBD") << "ill-formed bytes become U+FFFD";
  const std::tuple<const char*, const char*, int> orders[] = {
      {"abc", "abd", -1}, {"B", "a", -1}, {"ab", "abc", -1}, {"e\xCC\x81", "\xC3\xA9", 0}, {"\xC3\xA9", "z", 1}, {"", "", 0},
  };
  for (const auto& [a, b, sign] : orders) {
    const int c = compareCanonically(a, b);
    EXPECT_EQ((c > 0) - (c < 0), sign) << a << " vs " << b;
  }
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a b \n", "a b"}, {"\xC2\xA0\xE2\x80\xAF" "x\xE3\x80\x80", "x"}, {" \t\r\n ", ""}, {"", ""}, {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(Graphemes, ClustersKeepMarksSequencesAndCRLFTogether) {
  const std::string text = "e\xcc\x81" "a\r\n" "👩‍👩‍👧" "🇫🇷";
  const auto clusters = graphemeClusters(text);
  ASSERT_EQ(clusters.size(), 5u);
  EXPECT_EQ(clusters[0], "e\xcc\x81");
  EXPECT_EQ(clusters[2], "\r\n");
  EXPECT_EQ(clusters[3], "👩‍👩‍👧");
  EXPECT_EQ(clusters[4], "🇫🇷");
  EXPECT_TRUE(graphemeClusters("").empty());
}

TEST(Graphemes, PrefixCountsUserPerceivedCharacters) {
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "e\xcc\x81";
  EXPECT_EQ(prefixOfGraphemes(accents, 120).size(), 120u * 3);
  EXPECT_EQ(prefixOfGraphemes("abc", 5), "abc");
  EXPECT_EQ(prefixOfGraphemes("abc", 0), "");
  EXPECT_EQ(prefixOfGraphemes("ab\xff", 2), "ab");
  // ASCII up to the cut, but a combining mark after it belongs to the last character.
  EXPECT_EQ(prefixOfGraphemes("abe\xcc\x81z", 3), "abe\xcc\x81");
  EXPECT_EQ(prefixOfGraphemes("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(prefixOfGraphemes("a\r\nb", 5), "a\r\nb");
  EXPECT_EQ(prefixOfGraphemes("abc\r", 3), "abc");
  EXPECT_EQ(prefixOfGraphemes("ab\xc3\xa9" "cd", 4), "ab\xc3\xa9" "c");
}

}  // namespace
}  // namespace quorvane
