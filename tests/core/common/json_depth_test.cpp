/*
 * Checks the parser's nesting limit and that a wide document is not mistaken for a deep one. Only
 * brackets and braces outside strings count as levels, and going past the limit is reported as
 * corrupted data.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/common/json.h"

namespace quorvane {
namespace {

TEST(JsonDepth, NestingLimitCountsOnlyStructureOutsideStrings) {
  struct Case {
    std::string text;
    int maxDepth;
    bool accepted;
  };
  // Arrays and objects count alike: an object in an object holding an array with an object makes 4
  // levels, one too many for 3. A limit of 0 still admits a bare string.
  const Case cases[] = {
      {"[[[]]]", 3, true},
      {"[[[[]]]]", 3, false},
      {"{\"a\":{\"b\":[1]}}", 3, true},
      {"{\"a\":{\"b\":[{}]}}", 3, false},
      {"[\"[[[[\"]", 1, true},
      {"[\"\\\"[[[[\"]", 1, true},   // an escaped quote does not end the string
      {"[\"\\\\\",[[]]]", 2, false},  // an escaped backslash does
      {"\"{{{{\"", 0, true},
  };
  for (const Case& c : cases) {
    bool accepted = true;
    try {
      json::parse(c.text, c.maxDepth);
    } catch (const json::DecodingError& error) {
      EXPECT_EQ(error.kind(), json::DecodingError::Kind::dataCorrupted);
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.text;
  }
}

TEST(JsonDepth, WideObjectOfObjectsParsesWhole) {
  std::string text = "{";
  // 20,000 members side by side reach a depth of 2 only. The comma goes before each member but the
  // first.
  for (int i = 0; i < 20000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "}";
  text += "}";
  const json::Value value = json::parse(text);
  ASSERT_EQ(value.size(), 20000u);
  // The last member is read back, so a parse that stopped early would be noticed.
  EXPECT_EQ(value.at("19999").at("v").get<int>(), 19999);
}

}  // namespace
}  // namespace quorvane
