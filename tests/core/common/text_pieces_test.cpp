#include "core/common/text_pieces.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TextPieces, SplitKeepsEmptyPieces) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(splitKeepingEmpty("a//b", '/'), (Parts{"a", "", "b"}));
  EXPECT_EQ(splitKeepingEmpty("", '/'), (Parts{""}));
  EXPECT_EQ(splitKeepingEmpty("/a/", '/'), (Parts{"", "a", ""}));
  EXPECT_EQ(lowercasedASCII("ÉtÉ HTTP"), "Ét\xc3\x89 http");
}

}  // namespace
}  // namespace quorvane
