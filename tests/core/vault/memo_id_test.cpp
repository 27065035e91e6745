/*
 * Checks how a memo ID is built from a date and a random source, and how it is read back from raw
 * text and from JSON. Building is tested in two halves: characters 0 to 9 carry the time, the last
 * 16 the random draws. A fixed source makes the random half predictable, so that each half can be
 * compared literally.
 */
#include "core/vault/memo_id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvane {
namespace {

class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(uint64_t value) : value_(value) {}
  uint64_t next() override { return value_; }

 private:
  uint64_t value_;
};

std::string timePart(double seconds) {
  FixedRandom zero(0);
  return MemoID(Date{seconds}, zero).rawValue().substr(0, 10);
}

// The time is whole milliseconds in base 32, zero padded: 0.032 s is 32 ms, hence "10" at the end.
// Dates before 1970 and NaN give zero.
TEST(MemoID, TimePartTable) {
  struct Case {
    double seconds;
    const char* time;
  } cases[] = {
      {0, "0000000000"},
      {-86400, "0000000000"},
      {0.001, "0000000001"},
      {0.032, "0000000010"},
      {0.0019, "0000000001"},  // 1.9 ms: the whole millisecond
      {1741944413.5, "01JP9ZMQ9W"},
  };
  for (const auto& c : cases) EXPECT_EQ(timePart(c.seconds), c.time) << c.seconds;
  EXPECT_EQ(timePart(std::nan("")), "0000000000");
}

// A draw of 0xF8 followed by zero bytes has 31 in its top five bits, the last symbol, Z. Taking
// the low bits instead would give 0.
TEST(MemoID, RandomPartUsesTheTopFiveBitsOfEachDraw) {
  FixedRandom zero(0);
  EXPECT_EQ(MemoID(Date{0}, zero).rawValue(), std::string(26, '0'));
  FixedRandom top(0xF800000000000000ULL);
  EXPECT_EQ(MemoID(Date{0}, top).rawValue().substr(10), std::string(16, 'Z'));
  const MemoID a(Date::now()), b(Date::now());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rawValue().size(), MemoID::length);
}

// The earlier ID has the highest random part and the later one the lowest, so the one millisecond
// between them must decide.
TEST(MemoID, SortsByDateWhateverTheRandomPart) {
  FixedRandom high(~0ULL), low(0);
  EXPECT_LT(MemoID(Date{1000.000}, high), MemoID(Date{1000.001}, low));
}

TEST(MemoID, ValidationTable) {
  const std::string valid = "01JP9E0Y3W0123456789ABCDEF";
  EXPECT_EQ(MemoID::fromRawValue(valid)->rawValue(), valid);
  // A leading Z is accepted although 26 symbols of five bits can exceed 128 bits.
  EXPECT_TRUE(MemoID::fromRawValue("Z1JP9E0Y3W0123456789ABCDEF"));
  // The É takes two bytes, so that entry is 26 bytes long and has to fail on its characters, not
  // its length.
  for (const std::string& bad : std::vector<std::string>{std::string("01jp9e0y3w0123456789abcdef"), valid.substr(1), valid + "0",
                                std::string("01JP9E0Y3W0123456789ABCDEI"), std::string("01JP9E0Y3W0123456789ABCDEL"),
                                std::string("01JP9E0Y3W0123456789ABCDEO"), std::string("01JP9E0Y3W0123456789ABCDEU"),
                                std::string("01JP9E0Y3W0123456789ABCDÉ"), std::string()}) {
    EXPECT_FALSE(MemoID::fromRawValue(bad)) << bad;
  }
}

TEST(MemoID, JsonForm) {
  const json::Value good = json::parse(R"("01JP9E0Y3W0123456789ABCDEF")");
  EXPECT_EQ(MemoID::decode(json::Reader(good)).rawValue(), "01JP9E0Y3W0123456789ABCDEF");
  EXPECT_EQ(json::write(MemoID::decode(json::Reader(good)).encode(), json::Style::compactSorted),
            R"("01JP9E0Y3W0123456789ABCDEF")");

  const json::Value bad = json::parse(R"({"id":"01jp"})");
  try {
    MemoID::decode(json::Reader(bad).member("id"));
    FAIL();
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.message(), "Identifiant ULID invalide : 01jp");
    EXPECT_EQ(e.codingPath(), "id");
  }
  const json::Value number = json::parse("12");
  try {
    MemoID::decode(json::Reader(number));
    FAIL();
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingError::Kind::typeMismatch);
  }
}

}  // namespace
}  // namespace quorvane
