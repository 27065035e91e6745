/*
 * Holds the base64, UUID and UTF-8 helpers to strict input. Good text survives a round trip or
 * comes out in one fixed form, and malformed text is refused instead of repaired. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/base64.h"
#include "core/common/utf8.h"
#include "core/common/uuid.h"

namespace quorvane {
namespace {

TEST(Base64, RoundTripsAndRefusesLooseText) {
  // The last sample gives its length because a plain literal would end at the zero byte.
  for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\xfe", 3)}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  for (const char* bad : {"Zm8", "Zm8=\n", "Z=8=", "Zm 9v", "Zm9v====", "=Zm8", "Zm8*"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto uuid = Uuid::parse("6ba7b810-9DAD-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->upperString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(uuid->lowerString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // Two of these have the full 36 characters but a misplaced hyphen, so checking the length alone
  // would let them through.
  for (const char* bad : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b8109dad-11d1-80b4-00c04fd430c8a",
                          "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                          "6ba7b810-9dad-11d1-80b400c04fd430c8-"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  const Uuid random = Uuid::random();
  // Index 14 opens the third group (8 + 1 + 4 + 1), where a random UUID carries its version, 4.
  EXPECT_EQ(random.upperString()[14], '4');
  EXPECT_NE(random, Uuid::random());
}

TEST(UTF8, ValidatesAndDecodes) {
  EXPECT_TRUE(isValidUTF8("é€😀"));
  // In order: a lone continuation byte, a lead byte cut short, an overlong zero, a surrogate, a
  // value above U+10FFFF and a truncated three-byte sequence.
  for (const char* bad : {"\x80", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(isValidUTF8(bad)) << bad;
  }
  const std::string text = "a\xffé";
  EXPECT_EQ(decodeUTF8(text, 0).codePoint, U'a');
  EXPECT_EQ(decodeUTF8(text, 1).codePoint, U'\uFFFD');
  // A bad byte uses up one byte only, so decoding resumes at index 2 and still finds the é.
  EXPECT_EQ(decodeUTF8(text, 1).length, 1u);
  EXPECT_EQ(decodeUTF8(text, 2).codePoint, U'é');
  EXPECT_EQ(decodeUTF8(text, 2).length, 2u);
}

}  // namespace
}  // namespace quorvane
