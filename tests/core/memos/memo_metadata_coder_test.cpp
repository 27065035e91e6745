/*
 * Pins the JSON form of memo metadata by encoding known values, comparing the bytes, and decoding
 * text back into equal values. One reference text, kPlainFile, corresponds to sampleMetadata()
 * from the fixtures. The tolerance and refusal tests alter a parsed copy of it through edited(),
 * decode the result, and expect either a given MemoMetadata or a json::DecodingError. The last
 * tests cover text equality, the rounding of coordinates, and the smaller MemoFields record, which
 * shares the same layout.
 */
#include "core/memos/memo_metadata_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "memo_fixtures.h"

namespace quorvane {
namespace {

using testing::sampleMetadata;

// Keys are in alphabetical order inside each object, with two-space indents, a space on both sides
// of the colon and no newline after the last brace. An empty array still takes three lines, the
// middle one blank, and "/" and "é" are written unescaped. A change to sampleMetadata() has to be
// mirrored here.
const std::string kPlainFile =
    "{\n"
    "  \"audio\" : {\n"
    "    \"bitrateBps\" : 96000,\n"
    "    \"bytes\" : 12345,\n"
    "    \"channels\" : 1,\n"
    "    \"codec\" : \"aac-lc\",\n"
    "    \"file\" : \"20260302T140307Z-01JNB0Z8K3QW5E7R9T2Y4V6P8M.m4a\",\n"
    "    \"sampleRate\" : 48000,\n"
    "    \"sha256\" : \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
    "  },\n"
    "  \"createdAt\" : \"2026-03-02T14:03:07Z\",\n"
    "  \"durationMs\" : 4200,\n"
    "  \"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M\",\n"
    "  \"note\" : \"\",\n"
    "  \"origin\" : {\n"
    "    \"appVersion\" : \"1.2.0\",\n"
    "    \"deviceId\" : \"laptop\"\n"
    "  },\n"
    "  \"schemaVersion\" : 1,\n"
    "  \"tags\" : [\n"
    "\n"
    "  ],\n"
    "  \"title\" : \"Réunion/équipe\",\n"
    "  \"updatedAt\" : {\n"
    "    \"note\" : \"2026-03-02T14:03:07Z\",\n"
    "    \"tags\" : \"2026-03-02T14:03:07Z\",\n"
    "    \"title\" : \"2026-03-02T14:03:07Z\"\n"
    "  }\n"
    "}";

// Encoding and decoding are each held against the same fixed text, so a mistake made equally in
// both directions cannot cancel out as it could in a plain round trip.
TEST(MemoMetadataCoder, WritesTheFileByteForByte) {
  EXPECT_EQ(MemoMetadataCoder::encode(sampleMetadata()), kPlainFile);
  EXPECT_EQ(MemoMetadataCoder::decode(kPlainFile), sampleMetadata());
}

TEST(MemoMetadataCoder, WritesEveryOptionalPartInItsPlace) {
  MemoMetadata m = sampleMetadata();
  m.audio.codec = "pcm-s24le";
  // An empty optional leaves its key out instead of writing null, so bitrateBps is missing from
  // the expected text. The nullopt accuracy in the location behaves the same way.
  m.audio.bitrateBps.reset();
  m.audio.file = "x.wav";
  // Object keys are sorted but array elements are not: "b" has to stay ahead of "a" in both
  // directions.
  m.tags = {"b", "a"};
  // Newline and tab have short JSON escapes; 0x1F has none, so it comes out as a four-digit escape
  // with lower-case hex.
  m.note = "l1\nl2\tt\x1F\"\\";
  m.capsule = CapsuleDescriptor{};
  // A negative offset is neither refused nor clamped: -3 is written and read back as -3.
  m.markers = std::vector<Marker>{{1500}, {-3}};
  m.location = MemoLocation{48856600, 2352200, std::nullopt};
  const std::string expected =
      "{\n"
      "  \"audio\" : {\n"
      "    \"bytes\" : 12345,\n"
      "    \"channels\" : 1,\n"
      "    \"codec\" : \"pcm-s24le\",\n"
      "    \"file\" : \"x.wav\",\n"
      "    \"sampleRate\" : 48000,\n"
      "    \"sha256\" : \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
      "  },\n"
      "  \"capsule\" : {\n"
      "\n"
      "  },\n"
      "  \"createdAt\" : \"2026-03-02T14:03:07Z\",\n"
      "  \"durationMs\" : 4200,\n"
      "  \"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M\",\n"
      "  \"location\" : {\n"
      "    \"latitudeE6\" : 48856600,\n"
      "    \"longitudeE6\" : 2352200\n"
      "  },\n"
      "  \"markers\" : [\n"
      "    {\n"
      "      \"offsetMs\" : 1500\n"
      "    },\n"
      "    {\n"
      "      \"offsetMs\" : -3\n"
      "    }\n"
      "  ],\n"
      "  \"note\" : \"l1\\nl2\\tt\\u001f\\\"\\\\\",\n"
      "  \"origin\" : {\n"
      "    \"appVersion\" : \"1.2.0\",\n"
      "    \"deviceId\" : \"laptop\"\n"
      "  },\n"
      "  \"schemaVersion\" : 1,\n"
      "  \"tags\" : [\n"
      "    \"b\",\n"
      "    \"a\"\n"
      "  ],\n"
      "  \"title\" : \"Réunion/équipe\",\n"
      "  \"updatedAt\" : {\n"
      "    \"note\" : \"2026-03-02T14:03:07Z\",\n"
      "    \"tags\" : \"2026-03-02T14:03:07Z\",\n"
      "    \"title\" : \"2026-03-02T14:03:07Z\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(MemoMetadataCoder::encode(m), expected);
  EXPECT_EQ(MemoMetadataCoder::decode(expected), m);
}

// A missing markers key decodes to an empty optional, while an empty array decodes to an optional
// holding an empty vector. The two must also compare unequal, or a round trip that merged them
// would go unnoticed.
TEST(MemoMetadataCoder, MarkersAbsentAndEmptyStayDifferent) {
  MemoMetadata empty = sampleMetadata();
  empty.markers = std::vector<Marker>{};
  const std::string bytes = MemoMetadataCoder::encode(empty);
  EXPECT_NE(bytes.find("  \"markers\" : [\n\n  ],\n"), std::string::npos);
  EXPECT_EQ(MemoMetadataCoder::decode(bytes).markers, std::vector<Marker>{});
  EXPECT_EQ(MemoMetadataCoder::encode(sampleMetadata()).find("markers"), std::string::npos);
  EXPECT_FALSE(MemoMetadataCoder::decode(kPlainFile).markers.has_value());
  EXPECT_NE(empty, sampleMetadata());
}

TEST(MemoMetadataCoder, DropsTheFractionOfASecond) {
  MemoMetadata m = sampleMetadata();
  // 14:03:07.75 is written as 14:03:07Z. Rounding to the nearest second would give 14:03:08Z and
  // fail the last check.
  m.createdAt = m.createdAt.adding(0.75);
  m.updatedAt = FieldTimestamps::all(m.createdAt);
  const MemoMetadata back = MemoMetadataCoder::decode(MemoMetadataCoder::encode(m));
  // Shows that equality sees the fraction, so the next check really proves that decoding returned
  // whole seconds.
  EXPECT_NE(back, m);
  EXPECT_EQ(back, sampleMetadata());
}

// Edits the plain file as a JSON tree and renders it compact, so each case shows one change.
std::string edited(const std::function<void(json::Value&)>& edit) {
  // Each call parses a fresh tree, so one case's edit cannot carry over into the next.
  json::Value tree = json::parse(kPlainFile);
  edit(tree);
  return tree.dump();
}

// Lists input that differs from what encode() writes but must still decode. Each case pairs an
// edit of the JSON with the matching change to the sample value.
TEST(MemoMetadataCoder, ReadsWhatOtherDevicesMayWrite) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> edit;
    std::function<void(MemoMetadata&)> expected;
  };
  // A capsule given as an object, array, number or string counts as present and its contents are
  // dropped. Null counts as absent for capsule, markers and bitrateBps. Schema version 2, the
  // codec "opus", a duration of -5 and repeated empty tags are kept as read.
  const Case cases[] = {
      {"capsule empty object", [](json::Value& t) { t["capsule"] = json::Value::object(); },
       [](MemoMetadata& m) { m.capsule = CapsuleDescriptor{}; }},
      {"capsule with members", [](json::Value& t) { t["capsule"] = {{"sealed", true}, {"at", 3}}; },
       [](MemoMetadata& m) { m.capsule = CapsuleDescriptor{}; }},
      {"capsule number", [](json::Value& t) { t["capsule"] = 7; }, [](MemoMetadata& m) { m.capsule = CapsuleDescriptor{}; }},
      {"capsule string", [](json::Value& t) { t["capsule"] = "x"; }, [](MemoMetadata& m) { m.capsule = CapsuleDescriptor{}; }},
      {"capsule empty array", [](json::Value& t) { t["capsule"] = json::Value::array(); },
       [](MemoMetadata& m) { m.capsule = CapsuleDescriptor{}; }},
      {"capsule null", [](json::Value& t) { t["capsule"] = nullptr; }, [](MemoMetadata&) {}},
      {"markers null", [](json::Value& t) { t["markers"] = nullptr; }, [](MemoMetadata&) {}},
      {"bitrate null", [](json::Value& t) { t["audio"]["bitrateBps"] = nullptr; },
       [](MemoMetadata& m) { m.audio.bitrateBps.reset(); }},
      {"unknown keys at two levels", [](json::Value& t) { t["extra"] = 1; t["audio"]["extra"] = "x"; }, [](MemoMetadata&) {}},
      {"schema version 2", [](json::Value& t) { t["schemaVersion"] = 2; }, [](MemoMetadata& m) { m.schemaVersion = 2; }},
      {"location without accuracy", [](json::Value& t) { t["location"] = {{"latitudeE6", 1}, {"longitudeE6", -2}}; },
       [](MemoMetadata& m) { m.location = MemoLocation{1, -2, std::nullopt}; }},
      {"negative duration, any codec, duplicate tags",
       [](json::Value& t) { t["durationMs"] = -5; t["audio"]["codec"] = "opus"; t["tags"] = {"", ""}; },
       [](MemoMetadata& m) { m.durationMs = -5; m.audio.codec = "opus"; m.tags = {"", ""}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expected values start from the unedited sample, so a case whose second function is empty
    // says that its edit must not change the decoded result.
    MemoMetadata expected = sampleMetadata();
    c.expected(expected);
    const MemoMetadata read = MemoMetadataCoder::decode(edited(c.edit));
    EXPECT_EQ(read, expected);
    // Written back: unknown keys gone, any capsule an empty object.
    EXPECT_EQ(MemoMetadataCoder::encode(read), MemoMetadataCoder::encode(expected));
  }
  // Another writer's layout and escaped slashes read the same.
  std::string escaped = kPlainFile;
  // JSON allows "/" to be written with a backslash before it, and both spellings stand for the
  // same character.
  escaped.replace(escaped.find("union/"), 6, "union\\/");
  // In kPlainFile newlines occur only between tokens, so removing them changes the layout and no
  // value.
  escaped.erase(std::remove(escaped.begin(), escaped.end(), '\n'), escaped.end());
  EXPECT_EQ(MemoMetadataCoder::decode(escaped), sampleMetadata());
}

TEST(MemoMetadataCoder, RefusesMalformedFiles) {
  // Required fields reject both absence and null, unlike the optional ones in the test above.
  // Numbers must be whole and fit a signed 64-bit integer: 18446744073709551615 is 2^64 - 1, above
  // the signed maximum of 9223372036854775807. Dates and identifiers must match their exact
  // written form, so a space for the "T" or lower-case letters are refused.
  const std::pair<const char*, std::function<void(json::Value&)>> cases[] = {
      {"tags missing", [](json::Value& t) { t.erase("tags"); }},
      {"title null", [](json::Value& t) { t["title"] = nullptr; }},
      {"origin missing", [](json::Value& t) { t.erase("origin"); }},
      {"updatedAt.note missing", [](json::Value& t) { t["updatedAt"].erase("note"); }},
      {"sha256 missing", [](json::Value& t) { t["audio"].erase("sha256"); }},
      {"duration as text", [](json::Value& t) { t["durationMs"] = "4200"; }},
      {"duration fractional", [](json::Value& t) { t["durationMs"] = 1.5; }},
      {"bytes beyond 64 bits", [](json::Value& t) { t["audio"]["bytes"] = 18446744073709551615ull; }},
      {"tag not a string", [](json::Value& t) { t["tags"] = {1}; }},
      {"date in another form", [](json::Value& t) { t["createdAt"] = "2026-03-02 14:03:07"; }},
      {"date as a number", [](json::Value& t) { t["updatedAt"]["title"] = 0; }},
      {"lower-case identifier", [](json::Value& t) { t["id"] = "01jnb0z8k3qw5e7r9t2y4v6p8m"; }},
      {"marker without offset", [](json::Value& t) { t["markers"] = {json::Value::object()}; }},
      {"location without longitude", [](json::Value& t) { t["location"] = {{"latitudeE6", 1}}; }},
      {"top level array", [](json::Value& t) { t = json::Value::array({1}); }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(MemoMetadataCoder::decode(edited(edit)), json::DecodingError);
  }
  // Broken syntax and a wrong top-level shape must both surface as DecodingError, so callers need
  // one handler. The fourth text has a second value after a complete object; the last is valid
  // JSON but not an object.
  for (const char* bytes : {"", "{", "not json", "{\"a\":1} {}", "null"}) {
    EXPECT_THROW(MemoMetadataCoder::decode(bytes), json::DecodingError) << bytes;
  }
}

// Empty names, dot names, either kind of slash and control characters are refused. The explicit
// length for "a\0b" matters: without it the string would end at the NUL and become the plain name
// "a".
TEST(MemoMetadataCoder, RefusesAnAudioFileNameThatIsNotOnePlainName) {
  // audio.file is joined to folders to move, delete, export and upload files.
  for (const std::string& hostile : {std::string(""), std::string("/"), std::string("\\"), std::string("."),
                                    std::string(".."), std::string("../../../../etc/passwd"), std::string("/etc/passwd"),
                                    std::string("a/b.m4a"), std::string("a\\b.m4a"), std::string("a\0b", 3),
                                    std::string("a\nb"), std::string("a\x7f")}) {
    SCOPED_TRACE(hostile);
    try {
      MemoMetadataCoder::decode(edited([&](json::Value& t) { t["audio"]["file"] = hostile; }));
      // Records the failure without leaving the test, so the remaining names are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const json::DecodingError& error) {
      // The path shows that the name itself was refused, not some other field of the edited file.
      EXPECT_EQ(error.codingPath(), "audio.file");
    }
  }
}

TEST(MemoMetadataCoder, InvalidIdentifierCarriesItsMessage) {
  try {
    MemoMetadataCoder::decode(edited([](json::Value& t) { t["id"] = "nope"; }));
    FAIL();
  } catch (const json::DecodingError& error) {
    // The message ends with the rejected text, and its French wording is compared exactly.
    EXPECT_EQ(error.message(), "Identifiant ULID invalide : nope");
  }
}

// "é" can be one code point (C3 A9) or "e" followed by a combining accent (CC 81). Both spellings
// must compare equal in the title and in tags, although their bytes differ.
TEST(MemoMetadata, TextsCompareUnderCanonicalEquivalence) {
  MemoMetadata precomposed = sampleMetadata(), decomposed = sampleMetadata();
  precomposed.title = "caf\xC3\xA9";
  decomposed.title = "cafe\xCC\x81";
  EXPECT_EQ(precomposed, decomposed);
  decomposed.tags = {"e\xCC\x81"};
  precomposed.tags = {"\xC3\xA9"};
  EXPECT_EQ(precomposed, decomposed);
  // Equivalence does not mean ignoring accents: "cafe" still differs from "café".
  decomposed.title = "cafe";
  EXPECT_NE(precomposed, decomposed);
}

TEST(MemoLocation, RoundsHalvesAwayFromZero) {
  // Coordinates are held as whole millionths of a degree, so 48.8566 becomes 48856600, and
  // accuracy as whole metres, so 12.5 becomes 13.
  const auto paris = MemoLocation::fromDegrees(48.8566, 2.3522, 12.5);
  ASSERT_TRUE(paris);
  EXPECT_EQ(paris->latitudeE6, 48856600);
  EXPECT_EQ(paris->longitudeE6, 2352200);
  EXPECT_EQ(paris->accuracyM, 13);
  EXPECT_DOUBLE_EQ(paris->latitude(), 48.8566);
  EXPECT_EQ(MemoLocation::fromDegrees(0, 0, 7.49)->accuracyM, 7);
  // This is -0.5 millionths, which goes to -1; rounding halves upwards would give 0.
  EXPECT_EQ(MemoLocation::fromDegrees(-0.0000005, 0)->latitudeE6, -1);
  EXPECT_FALSE(MemoLocation::fromDegrees(0, 0)->accuracyM.has_value());
  // NaN, and a value too large for the integer field, produce no location at all.
  EXPECT_FALSE(MemoLocation::fromDegrees(std::nan(""), 0));
  EXPECT_FALSE(MemoLocation::fromDegrees(0, 1e300));
}

// The partial record keeps the sorted keys, the blank line in empty arrays and the omission of
// absent optionals.
TEST(MemoFields, FollowTheSameRules) {
  MemoFields fields{"t", {}, "n", std::vector<Marker>{}, std::nullopt};
  const std::string bytes = MemoMetadataCoder::encode(fields);
  EXPECT_EQ(bytes, "{\n  \"markers\" : [\n\n  ],\n  \"note\" : \"n\",\n  \"tags\" : [\n\n  ],\n  \"title\" : \"t\"\n}");
  EXPECT_EQ(MemoMetadataCoder::decodeFields(bytes), fields);
  // Tags are required even when there are none: leaving the key out is an error, not an empty
  // list.
  EXPECT_THROW(MemoMetadataCoder::decodeFields("{\"title\":\"t\",\"note\":\"\"}"), json::DecodingError);
}

}  // namespace
}  // namespace quorvane
