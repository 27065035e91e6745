/*
 * Fixes the exact bytes the JSON writers produce and what the reader accepts. The tree writer is
 * compared with literal text, and the stream writer is then held to the tree writer's output, so
 * both must change together. On the reading side, parse refuses anything but one valid document,
 * and Reader gives typed access with errors that name the failing path. Dates are tested as JSON
 * values, as text and as UTC fields, including the limits of the years that can be written.
 */
#include "core/common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane::json {
namespace {

// The members go in as b, a, é, Z, while byte order is Z, a, b, é. That lets the tests tell a
// sorting style from one that keeps the order of insertion.
Object sample() {
  Object o = Object::object();
  o["b"] = "a/b";
  o["a"] = Object::array();
  o["é"] = Object::object();
  o["Z"] = Object::array({1, Object::object(), Object::array()});
  return o;
}

TEST(JsonWriter, PrettySortedLayoutWithNestedEmptyContainers) {
  // An empty container spans three lines with a blank one in the middle, at every depth, and the
  // colon has a space on both sides.
  EXPECT_EQ(write(sample(), Style::prettySorted),
            "{\n"
            "  \"Z\" : [\n"
            "    1,\n"
            "    {\n\n    },\n"
            "    [\n\n    ]\n"
            "  ],\n"
            "  \"a\" : [\n\n  ],\n"
            "  \"b\" : \"a/b\",\n"
            "  \"é\" : {\n\n  }\n"
            "}");
  EXPECT_EQ(write(Object::object(), Style::prettySorted), "{\n\n}");
}

TEST(JsonWriter, CompactStylesKeepOrEscapeSlashesAndOrder) {
  // The only style here that keeps the order of insertion; the two below differ from each other
  // just in the slash.
  EXPECT_EQ(write(sample(), Style::compactEscaped), R"({"b":"a\/b","a":[],"é":{},"Z":[1,{},[]]})");
  EXPECT_EQ(write(sample(), Style::compactSorted), R"({"Z":[1,{},[]],"a":[],"b":"a/b","é":{}})");
  EXPECT_EQ(write(sample(), Style::compactSortedEscaped), R"({"Z":[1,{},[]],"a":[],"b":"a\/b","é":{}})");
}

// Writes `o` through the stream writer, members in their order.
void stream(StreamWriter& writer, const Object& o) {
  // Calls itself for each child, so nested containers go through begin and end calls instead of
  // being handed over whole. Keys are not sorted here: with a sorted style the object must already
  // have its members in byte order.
  if (o.is_object()) {
    writer.beginObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
      writer.key(it.key());
      stream(writer, it.value());
    }
    writer.endObject();
  } else if (o.is_array()) {
    writer.beginArray();
    for (const Object& element : o) stream(writer, element);
    writer.endArray();
  } else if (o.is_string()) {
    writer.string(o.get_ref<const std::string&>());
  } else {
    writer.value(o);
  }
}

TEST(JsonStreamWriter, SameBytesAsTheTreeWriterInEveryCompactStyle) {
  // Filled in byte order, with "a" before "a/b", because the sorting styles refuse a key that
  // comes too early.
  Object sorted = Object::object();
  sorted["Z"] = Object::array({1, Object::object(), Object::array(), "x/\n", 2.5, nullptr, true});
  sorted["a"] = Object::array();
  sorted["a/b"] = Object::object({{"k", Object::object({{"deep", Object::array({Object::object()})}})}});
  sorted["b"] = "a/b\n\x01";
  sorted["é"] = Object::object();
  for (const Style* style : {&Style::compactEscaped, &Style::compactSorted, &Style::compactSortedEscaped}) {
    // The other documents cover an empty container and a bare string as the root.
    for (const Object& document : {sorted, Object(Object::object()), Object(Object::array()), Object("/")}) {
      std::string out;
      StreamWriter writer(*style, out);
      stream(writer, document);
      EXPECT_EQ(out, write(document, *style));
    }
  }
  // Sub-trees handed over whole are written like the rest.
  std::string out;
  StreamWriter writer(Style::compactSortedEscaped, out);
  writer.beginArray();
  // The members of this sub-tree are not in byte order, which key() would refuse. value() has to
  // sort them itself to match the tree writer.
  writer.value(sample());
  writer.value(sample());
  writer.endArray();
  EXPECT_EQ(out, write(Object::array({sample(), sample()}), Style::compactSortedEscaped));
}

TEST(JsonStreamWriter, RefusesPrettyStyleKeysOutOfOrderAndInvalidText) {
  std::string out;
  // Refused on construction, before anything is written.
  EXPECT_THROW(StreamWriter(Style::prettySorted, out), EncodingError);
  StreamWriter sorted(Style::compactSorted, out);
  sorted.beginObject();
  sorted.key("b");
  sorted.string("1");
  // Keys must strictly increase within an object, so after "b" both an earlier key and a second
  // "b" are errors.
  EXPECT_THROW(sorted.key("a"), EncodingError);
  EXPECT_THROW(sorted.key("b"), EncodingError) << "a repeated key";
  StreamWriter unsorted(Style::compactEscaped, out);
  unsorted.beginObject();
  unsorted.key("b");
  unsorted.string("1");
  // Without sorting, any order will do, but the text must still be valid UTF-8.
  EXPECT_NO_THROW(unsorted.key("a"));
  EXPECT_THROW(unsorted.string("\xff"), EncodingError);
}

TEST(JsonWriter, EscapesQuotesBackslashesAndEveryControlCharacter) {
  // The zero byte is added as a character because a literal would end there. Byte 0x7f and the
  // non-ASCII text are expected unescaped.
  const std::string text = std::string("\"\\\n\r\t\b\f") + '\0' + "\x01\x1f\x7f" + "é€😀";
  EXPECT_EQ(write(Object(text), Style::compactSorted),
            "\"\\\"\\\\\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\x7f" "é€😀\"");
}

TEST(JsonWriter, NumbersAreShortestAndIntegralDoublesHaveNoFraction) {
  // The first rows are doubles and the last two are the ends of the signed and unsigned 64-bit
  // ranges, which a detour through double would round. The lowest int64 is written as a
  // subtraction because its digits without the sign do not fit the type.
  struct Case {
    Object value;
    const char* text;
  } cases[] = {
      {Object(3.0), "3"},
      {Object(-0.5), "-0.5"},
      {Object(0.1), "0.1"},
      {Object(1e-05), "1e-05"},
      {Object(1.0 / 3.0), "0.3333333333333333"},
      {Object(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Object(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.value, Style::compactSorted), c.text);
  // Every double written reads back to the same value.
  for (double d : {0.1, 1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
    // Covers both ends of the range: 5e-324 is the smallest positive double and
    // 1.7976931348623157e308 the largest.
    EXPECT_EQ(parse(write(Object(d), Style::compactSorted)).get<double>(), d);
  }
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
  // JSON has no notation for NaN or infinity, so they are errors and not written as null.
  EXPECT_THROW(write(Object(std::nan("")), Style::compactSorted), EncodingError);
  EXPECT_THROW(write(Object(std::numeric_limits<double>::infinity()), Style::compactSorted), EncodingError);
  EXPECT_THROW(write(Object(std::string("\xff")), Style::compactSorted), EncodingError);
  // One second before the first instant of the year 1, which is -62135596800.
  EXPECT_THROW(dateValue(Date{-62135596801.0}), EncodingError);  // the year 0
  EXPECT_THROW(dateValue(Date{253402300800.0}), EncodingError);  // the year 10000
}

TEST(JsonWriter, DatesDropTheFractionAndBytesAreBase64) {
  EXPECT_EQ(dateValue(Date{1741944413.999}).get<std::string>(), "2025-03-14T09:26:53Z");
  // Dropping the fraction means rounding down: -0.5 becomes -1, the last second of 1969. Cutting
  // towards zero would give the first second of 1970.
  EXPECT_EQ(dateValue(Date{-0.5}).get<std::string>(), "1969-12-31T23:59:59Z");
  // The bytes 00 FF 3F split into the 6-bit values 0, 15, 60 and 63, which are A, P, 8 and /.
  EXPECT_EQ(dataValue(std::string_view("\x00\xff?", 3)).get<std::string>(), "AP8/");
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneValidDocument) {
  // Besides broken syntax, this covers a second value after the first, trailing commas, and
  // strings holding a stray byte, an overlong form or a surrogate.
  const char* bad[] = {"", " ", "{", "{} {}", "[1,]", "{\"a\":1,}", "nul", "\"\xff\"", "\"\xc0\xaf\"",
                       "\"\xed\xa0\x80\"", "'a'", "{a:1}", "[1] x"};
  for (const char* text : bad) {
    EXPECT_THROW(parse(text), DecodingError) << text;
  }
  EXPECT_NO_THROW(parse(" {\"a\" : [1, 2.5, \"x\", null, true]} \n"));
}

TEST(JsonReader, BoundsNesting) {
  // One level too many is refused and, below, one level under the limit passes. The limit itself
  // is not tried here.
  const std::string deep = std::string(kDefaultMaxDepth + 1, '[') + std::string(kDefaultMaxDepth + 1, ']');
  EXPECT_THROW(parse(deep), DecodingError);
  const std::string fine = std::string(kDefaultMaxDepth - 1, '[') + std::string(kDefaultMaxDepth - 1, ']');
  EXPECT_NO_THROW(parse(fine));
  // A hostile document a million levels deep fails quickly instead of exhausting the stack.
  EXPECT_THROW(parse(std::string(1000000, '[')), DecodingError);
}

TEST(JsonReader, TypedAccessorsNameThePathOfTheFailure) {
  // The values sit at the edges of the accessors: 2.0 is a whole number and reads as an integer,
  // 1.5 does not, and "big" is 2^63, one more than an int64 can hold.
  const Value v = parse(R"({"s":"x","n":1.5,"i":7,"f":2.0,"big":9223372036854775808,"b":true,"z":null,
                            "list":["a",1],"u":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","d":"2025-03-14T09:26:53Z",
                            "data":"AP8/"})");
  const Reader r(v);
  EXPECT_EQ(r.member("s").string(), "x");
  EXPECT_EQ(r.member("i").int64(), 7);
  EXPECT_EQ(r.member("f").int64(), 2);
  EXPECT_EQ(r.member("n").number(), 1.5);
  EXPECT_TRUE(r.member("b").boolean());
  EXPECT_EQ(r.member("u").uuid().upperString(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(r.member("d").date(), (Date{1741944413}));
  EXPECT_EQ(r.member("data").data(), std::string("\x00\xff?", 3));
  // A null member and an absent one look the same through optionalMember, while member() tells
  // them apart below.
  EXPECT_FALSE(r.optionalMember("z"));
  EXPECT_FALSE(r.optionalMember("missing"));

  // Checks the kind and the path together; ADD_FAILURE sits inside the try, so a call that does
  // not throw is reported with the path it was meant to fail at.
  const auto expectFailure = [](auto&& f, DecodingError::Kind kind, const std::string& path) {
    try {
      f();
      ADD_FAILURE() << "no failure for " << path;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      EXPECT_EQ(e.codingPath(), path) << e.what();
    }
  };
  using K = DecodingError::Kind;
  // Text where a number is wanted is the wrong type. A number that does not fit, such as 1.5 or
  // 2^63, is corrupted data.
  expectFailure([&] { r.member("s").int64(); }, K::typeMismatch, "s");
  expectFailure([&] { r.member("n").int64(); }, K::dataCorrupted, "n");
  expectFailure([&] { r.member("big").int64(); }, K::dataCorrupted, "big");
  expectFailure([&] { r.member("z"); }, K::valueNotFound, "z");
  // The path names the object that was searched, here the root and so empty, whereas a null member
  // is named itself.
  expectFailure([&] { r.member("missing"); }, K::keyNotFound, "");
  // Element 0 is a string and passes; the path points to the number at index 1.
  expectFailure([&] { r.member("list").array(asString); }, K::typeMismatch, "list[1]");
  expectFailure([&] { r.member("s").uuid(); }, K::dataCorrupted, "s");
  expectFailure([&] { r.member("s").date(); }, K::dataCorrupted, "s");
  expectFailure([&] { r.member("s").member("x"); }, K::typeMismatch, "s");
}

TEST(Dates, ISO8601ReadsOnlyTheWholeSecondForm) {
  EXPECT_EQ(parseISO8601("2025-03-14T09:26:53Z"), (Date{1741944413}));
  // The offset is subtracted: 10:26:53 at +01:00 is 09:26:53 UTC.
  EXPECT_EQ(parseISO8601("2025-03-14T10:26:53+01:00"), (Date{1741944413}));
  EXPECT_EQ(parseISO8601("0001-01-01T00:00:00Z"), (Date{-62135596800.0}));
  EXPECT_EQ(parseISO8601("2024-02-29T00:00:00Z"), (Date{1709164800}));
  // Refused are a missing zone, a fraction, a space or lower-case letters as separators, and
  // fields out of range. No date is carried over here, so April 31 is an error and not May 1.
  for (const char* bad : {"2025-03-14T09:26:53", "2025-03-14T09:26:53.5Z", "2025-03-14 09:26:53Z", "2025-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2025-04-31T00:00:00Z", "2025-03-14T24:00:00Z", "0000-01-01T00:00:00Z",
                          "2025-03-14t09:26:53z", ""}) {
    EXPECT_FALSE(parseISO8601(bad)) << bad;
  }
}

TEST(Dates, UTCArithmeticCarriesOverflowingFields) {
  // Unlike the parser, this arithmetic carries: month 13 of 2025 is January 2026, and February 29
  // of a common year is March 1.
  EXPECT_EQ(dateFromUTC(2025, 13, 1), dateFromUTC(2026, 1, 1));
  EXPECT_EQ(dateFromUTC(2026, 2, 29), dateFromUTC(2026, 3, 1));
  // One second before the epoch must borrow from the day and the year, giving 59 seconds in 1969
  // and no negative field.
  const UTCComponents c = utcComponents(Date{-1});
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.second, 59);
  // NaN has no calendar date, and converting it to an integer would be undefined, so a fixed year
  // is expected.
  EXPECT_EQ(utcComponents(Date{std::nan("")}).year, 1970);
}

}  // namespace
}  // namespace quorvane::json
