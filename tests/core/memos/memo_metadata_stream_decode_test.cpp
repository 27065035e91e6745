// The metadata decoder that reads the parser's events must give exactly what the tree decoder
// gives: the same fields, or the same error with its kind, coding path and message.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/memos/memo_metadata_coder.h"
#include "memo_fixtures.h"
#include "support/json_mutations.h"

namespace quorvane {
namespace {

// Copies the bits instead of printing the number, because a stream rounds a double to six
// significant digits by default. Two values that differ only in their last bit, or 0.0 and -0.0,
// therefore give different texts.
std::string exact(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return std::to_string(bits);
}

// An absent value becomes a lone "-", which no number can produce, since a negative number has
// digits after its sign. An absent bitrate thus stays distinct from 0.
std::string exact(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "-"; }

// Every field, byte for byte (equality of metadata compares texts under canonical equivalence).
std::string describe(const MemoMetadata& m) {
  std::ostringstream out;
  out << m.schemaVersion << '|' << m.id.rawValue() << '|' << exact(m.createdAt.secondsSince1970) << '|' << m.durationMs
      << '|' << m.audio.file << '|' << m.audio.codec << '|' << m.audio.sampleRate << '|' << m.audio.channels << '|'
      << exact(m.audio.bitrateBps) << '|' << m.audio.bytes << '|' << m.audio.sha256 << '|' << m.title << '|';
  for (const auto& tag : m.tags) out << tag << ',';
  // Only the presence of the capsule enters the text, not its contents.
  out << '|' << m.note << '|' << m.capsule.has_value() << '|' << m.origin.deviceId << '|' << m.origin.appVersion << '|'
      << exact(m.updatedAt.title.secondsSince1970) << exact(m.updatedAt.tags.secondsSince1970)
      << exact(m.updatedAt.note.secondsSince1970) << '|';
  // An absent list adds nothing, while an empty one still adds "markers:". A decoder that confused
  // null with an empty list would therefore show up as a difference.
  if (m.markers) {
    out << "markers:";
    for (const Marker& marker : *m.markers) out << marker.offsetMs << ',';
  }
  if (m.location) out << "|location:" << m.location->latitudeE6 << ',' << m.location->longitudeE6 << ',' << exact(m.location->accuracyM);
  return out.str();
}

// Folds a result or an exception into one string, so that two decoders can be compared with a
// single string equality. The prefixes "value", "DecodingError" and "other" keep the kind of
// outcome in the comparison, even where the messages agree. An exception not derived from
// std::exception passes through and fails the test.
template <class Decode>
std::string outcome(Decode decode, const std::string& bytes) {
  try {
    return "value " + describe(decode(bytes));
  } catch (const json::DecodingError& error) {
    return "DecodingError " + std::string(error.what());
  } catch (const std::exception& error) {
    return "other " + std::string(error.what());
  }
}

// The reference path: it parses the whole text into a tree first, then decodes the tree. A syntax
// error therefore surfaces before any field is looked at, and the other decoder has to report the
// same error for the same bytes.
MemoMetadata treeDecode(std::string_view bytes) {
  // Held in a named local so that the tree outlives the Reader built on it.
  const json::Value tree = json::parse(bytes);
  return MemoMetadataCoder::decodeTree(json::Reader(tree));
}

// Checks agreement only: a document that both decoders refuse in the same way passes. EXPECT
// rather than ASSERT lets the remaining documents run, and the bytes are printed to identify the
// one that failed.
void expectSameOutcome(const std::string& bytes) {
  EXPECT_EQ(outcome(MemoMetadataCoder::decode, bytes), outcome(treeDecode, bytes)) << bytes;
}

// Adds tags, a note with a line break, a capsule, two markers and a location to the sample, so
// that the replacements in the table find these members in the encoded text.
std::string fullDocument() {
  MemoMetadata m = testing::sampleMetadata();
  m.tags = {"b", "a"};
  m.note = "une note\nsur deux lignes";
  m.capsule = CapsuleDescriptor{};
  m.markers = std::vector<Marker>{{10}, {2000}};
  m.location = MemoLocation{48856613, 2352222, 12};
  return MemoMetadataCoder::encode(m);
}

TEST(MemoMetadataStreamDecode, MatchesTheTreeDecoderOnATableOfDocuments) {
  const std::string full = fullDocument();
  const std::string plain = MemoMetadataCoder::encode(testing::sampleMetadata());
  // Changes the first occurrence of `from` in a fresh copy of the full document. The anchors
  // depend on the encoder's spacing, as in `"schemaVersion" : 1`. If one is not found, the
  // expectation names it, and the replace call then throws std::out_of_range, which ends the test.
  const auto replaced = [&](std::string from, std::string to) {
    std::string text = full;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The integer cases sit on the limits of int64_t: 9223372036854775808 is one above the maximum,
  // -9223372036854775808 is exactly the minimum, and 1e19 is beyond the range. 1.0 and 1.5
  // separate a whole number written as a fraction from a real fraction. Null, a wrong type and a
  // renamed key are separate cases because a decoder can report each of them differently.
  const std::vector<std::string> documents = {
      full, plain, "", " ", "null", "[]", "3", "\"text\"", "{}", "{", full + " x", full + "\n", std::string(full).insert(5, 1, '\0'),
      std::string(200, '[') + std::string(200, ']'),
      // Types of every member.
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : \"1\""),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : 1.0"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : 1.5"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : 1e19"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : 9223372036854775808"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : -9223372036854775808"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : null"),
      replaced("\"schemaVersion\" : 1", "\"schemaVersion\" : {}"),
      replaced("\"schemaVersion\" : 1", "\"other\" : 1"),
      replaced("\"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M\"", "\"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8\""),
      replaced("\"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M\"", "\"id\" : 7"),
      replaced("\"createdAt\" : \"2026-03-02T14:03:07Z\"", "\"createdAt\" : \"2026-03-02 14:03:07\""),
      replaced("\"createdAt\" : \"2026-03-02T14:03:07Z\"", "\"createdAt\" : \"2026-03-02T14:03:07.5Z\""),
      replaced("\"createdAt\" : \"2026-03-02T14:03:07Z\"", "\"createdAt\" : \"2026-03-02T14:03:07+01:00\""),
      replaced("\"audio\" : {", "\"audio\" : [], \"ignored\" : {"),
      replaced("\"audio\" : {", "\"audio\" : null, \"ignored\" : {"),
      replaced("\"codec\" : \"aac-lc\"", "\"codec\" : false"),
      replaced("\"codec\" : \"aac-lc\"", "\"bitrateBps\" : null"),
      replaced("\"bitrateBps\" : 96000", "\"bitrateBps\" : \"fast\""),
      replaced("\"bitrateBps\" : 96000", "\"bitrateBps\" : null"),
      replaced("\"sha256\"", "\"sha256x\""),
      replaced("\"title\" : \"Réunion/équipe\"", "\"title\" : [\"a\"]"),
      replaced("\"tags\" : [", "\"tags\" : [null, "),
      replaced("\"tags\" : [", "\"tags\" : [{\"a\":1}, "),
      replaced("\"tags\" : [", "\"tags\" : {\"a\":[], \"b\":"),
      replaced("\"capsule\" : {", "\"capsule\" : 0, \"ignored\" : {"),
      replaced("\"capsule\" : {", "\"capsule\" : null, \"ignored\" : {"),
      replaced("\"deviceId\" : \"laptop\"", "\"deviceId\" : 1"),
      replaced("\"origin\" : {", "\"origin\" : \"x\", \"ignored\" : {"),
      replaced("\"updatedAt\" : {", "\"updatedAt\" : {\"note\" : \"bad\", "),
      replaced("\"markers\" : [", "\"markers\" : [3, "),
      replaced("\"markers\" : [", "\"markers\" : [{}, "),
      replaced("\"markers\" : [", "\"markers\" : [{\"offsetMs\" : null}, "),
      replaced("\"markers\" : [", "\"markers\" : [[], "),
      replaced("\"markers\" : [", "\"markers\" : {\"a\" : ["),
      replaced("\"markers\" : [", "\"markers\" : null, \"ignored\" : ["),
      replaced("\"accuracyM\" : 12", "\"accuracyM\" : null"),
      replaced("\"accuracyM\" : 12", "\"accuracyM\" : 1.25"),
      replaced("\"latitudeE6\" : 48856613", "\"latitude\" : 48856613"),
      replaced("\"location\" : {", "\"location\" : true, \"ignored\" : {"),
      // Several faults at once: the first in the tree decoder's order wins, not the first in
      // the text.
      replaced("\"audio\" : {", "\"audio\" : 1, \"zzz\" : {").replace(full.find("\"createdAt\""), 11, "\"createdAx\""),
      // Duplicate keys: the last value counts, whatever came before.
      "{\"title\" : 5, " + full.substr(1),
      "{\"audio\" : {\"file\" : \"../x\"}, " + full.substr(1),
      "{\"markers\" : [1, 2], " + full.substr(1),
      replaced("\"title\" : \"Réunion/équipe\"", "\"title\" : \"Réunion/équipe\", \"title\" : null"),
      replaced("\"file\" : \"", "\"file\" : \"a\", \"file\" : \""),
      replaced("\"offsetMs\" : 10", "\"offsetMs\" : \"x\", \"offsetMs\" : 11"),
      // Escaped keys are the same keys.
      replaced("\"title\" : \"Réunion/équipe\"", "\"t\\u0069tle\" : \"escaped\""),
      // Hostile audio file names.
      replaced("\"file\" : \"", "\"file\" : \"../"),
      replaced("\"file\" : \"", "\"file\" : \"a\\u0000"),
      // Broken UTF-8 and broken syntax.
      replaced("Réunion", "R\xC3union"), replaced("\"note\" : ", "\"note\" "), replaced("\"note\" : ", "\"note\" : ,"),
  };
  for (const std::string& bytes : documents) expectSameOutcome(bytes);
}

// Feeds mutated documents to both decoders. The seed is constant, so that a failure can be met
// again on the next run.
TEST(MemoMetadataStreamDecode, MatchesTheTreeDecoderOnRandomVariants) {
  const std::string sources[] = {fullDocument(), MemoMetadataCoder::encode(testing::sampleMetadata())};
  testing::JsonMutator mutator(20260317);
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    // Even rounds mutate the full document and odd rounds the plain sample, so members that are
    // present and members that are absent both get varied.
    const std::string bytes = mutator.mutate(sources[i % 2]);
    expectSameOutcome(bytes);
    // rfind with position 0 tests for a prefix. The tree decoder alone is enough for the count,
    // since the line above has just compared the two outcomes.
    if (outcome(treeDecode, bytes).rfind("value", 0) == 0) ++decoded;
    // Stops at the first difference, as going on could print thousands of similar failures.
    if (::testing::Test::HasFailure()) break;
  }
  // The variants must reach the decoding itself, not only the parser's refusals.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace quorvane
