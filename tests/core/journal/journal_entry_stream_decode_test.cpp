// The revision decoder that reads the parser's events must give exactly what the tree decoder
// gives: the same entry, or the same error (a JSON error with its kind, coding path and message,
// or the validation's case).
#include <gtest/gtest.h>

#include <optional>
#include <typeinfo>

#include "core/journal/journal_entry_error.h"
#include "journal_fixtures.h"
#include "support/json_mutations.h"

namespace quorvane {
namespace {

using namespace testing_journal;

// The result of one decoder in a form that can be compared: either entry is set and error is
// empty, or entry is empty and error holds the text.
struct Outcome {
  std::optional<JournalEntry> entry;
  std::string error;
};

// Turns an exception into text so that two failures can be compared with ==. Something thrown that
// is not a std::exception passes through and fails the test.
template <class Decode>
Outcome outcome(Decode decode, const std::string& bytes) {
  try {
    return {decode(bytes), ""};
  } catch (const JournalEntryError& error) {
    // Validation errors are compared by case name alone, and this handler must stand before the
    // general one to do so.
    return {std::nullopt, std::string("JournalEntryError ") + JournalEntryError::caseName(error.errorCase())};
  } catch (const std::exception& error) {
    // The type name goes in front of the message, so two different exception types with the same
    // wording still count as different.
    return {std::nullopt, std::string(typeid(error).name()) + " " + error.what()};
  }
}

// The reference decoder. The order of its steps decides which error is reported when several
// apply: size, then syntax of the whole document, then the members, then validation. The streaming
// decoder has to give the same precedence although it meets the members while still parsing.
JournalEntry treeDecode(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) throw JournalEntryError::tooLarge();
  const json::Value tree = json::parse(bytes);
  JournalEntry entry = JournalEntry::fromJSON(json::Reader(tree));
  entry.validate();
  return entry;
}

// Whether the variant decoded.
bool expectSameOutcome(const std::string& bytes) {
  // Both decoders get the same bytes, and the input is printed with each failure so that it can be
  // replayed.
  const Outcome streamed = outcome(JournalEntry::decode, bytes);
  const Outcome tree = outcome(treeDecode, bytes);
  EXPECT_EQ(streamed.error, tree.error) << bytes;
  EXPECT_EQ(streamed.entry.has_value(), tree.entry.has_value()) << bytes;
  if (streamed.entry && tree.entry) {
    EXPECT_TRUE(*streamed.entry == *tree.entry) << bytes;
  }
  // The two may differ after a failed expectation; the count of decoded variants follows the
  // reference.
  return tree.entry.has_value();
}

// Fills the optional members because the table below edits their keys in the encoded text.
// Dropping one here would leave its pattern with nothing to match.
JournalEntry richEntry() {
  JournalKnowledge k;
  k.board = JournalBoard({JournalBoard::Card(kOtherID, "c", 1, 2, JournalBoard::Color::green)}, {});
  k.transcript = std::vector<JournalTranscriptSegment>{{0, "a"}};
  k.source = "https://exemple.fr";
  return laterEntry("texte\n- point", {.photo = jpeg(16),
                                       .extraPhotos = std::vector<std::string>{jpeg(8), jpeg(9)},
                                       .attachments = std::vector<JournalAttachment>{{kFolderA, "é.pdf", "pdf"}},
                                       .knowledge = k,
                                       .place = JournalPlace{"Lyon", 1, 2},
                                       .handwriting = "h",
                                       .audio = JournalAudio{m4a(16), 3},
                                       .document = JournalDocument{JournalDocument::Kind::journal, {}, 1},
                                       .organization = JournalOrganization({"a"}, {"b"})},
                    {.deletedAt = updatedAt()});
}

TEST(JournalEntryStreamDecode, MatchesTheTreeDecoderOnATableOfDocuments) {
  const std::string rich = JournalEntry::encode(richEntry());
  const std::string plain = JournalEntry::encode(entry());
  // Edits the first place where the pattern occurs in the encoded rich entry. The patterns include
  // the encoder's " : " spacing, so a change of layout makes them miss; the expectation then names
  // the pattern, and replace throws out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = rich;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // An added "ignored" key takes over the old value, so that a member can get a wrong type while
  // the document stays well formed. Rows that open an extra brace without closing it hold a wrong
  // type and a syntax error at once, and the syntax error must win. rich.substr(1) drops the
  // opening brace so that new members can be put before the real ones.
  const std::vector<std::string> documents = {
      rich, plain, "", "null", "[]", "{}", "{\"id\" : 1}", rich + "x", std::string(300, '[') + std::string(300, ']'),
      replaced("\"schemaVersion\" : 3", "\"schemaVersion\" : 3.0"),
      replaced("\"schemaVersion\" : 3", "\"schemaVersion\" : 7"),
      replaced("\"schemaVersion\" : 3", "\"schemaVersion\" : null"),
      replaced("\"id\" : \"", "\"id\" : \"x"),
      replaced("\"text\" : \"", "\"text\" : 1, \"ignored\" : \""),
      replaced("\"photo\" : \"", "\"photo\" : \"@@"),
      replaced("\"photo\" : \"", "\"photo\" : null, \"ignored\" : \""),
      replaced("\"extraPhotos\" : [", "\"extraPhotos\" : [1, "),
      replaced("\"extraPhotos\" : [", "\"extraPhotos\" : [null, "),
      replaced("\"extraPhotos\" : [", "\"extraPhotos\" : {\"a\" : ["),
      replaced("\"attachments\" : [", "\"attachments\" : [3, "),
      replaced("\"attachments\" : [", "\"attachments\" : {\"x\" : ["),
      replaced("\"knowledge\" : {", "\"knowledge\" : {\"board\" : 3, "),
      replaced("\"place\" : {", "\"place\" : [], \"ignored\" : {"),
      replaced("\"document\" : {", "\"document\" : null, \"ignored\" : {"),
      replaced("\"organization\" : {", "\"organization\" : {\"tags\" : [1], "),
      replaced("\"audio\" : {", "\"audio\" : \"x\", \"ignored\" : {"),
      replaced("\"updatedAt\" : \"", "\"updatedAt\" : \"2024"),
      replaced("\"supersedes\" : [", "\"supersedes\" : [7, "),
      replaced("\"supersedes\" : [", "\"supersedes\" : [], \"ignored\" : ["),
      replaced("\"deletedAt\" : \"", "\"deletedAt\" : false, \"ignored\" : \""),
      "{\"openSource\" : {\"x\" : 1}, " + rich.substr(1),
      "{\"openSource\" : 5, " + rich.substr(1),
      // Duplicates: the last counts, whatever came before.
      "{\"text\" : [1, 2], \"knowledge\" : 4, \"supersedes\" : 1, " + rich.substr(1),
      replaced("\"text\" : \"", "\"text\" : \"a\", \"text\" : \""),
      replaced("\"place\" : {", "\"place\" : {}, \"place\" : {"),
      // Several faults at once report the first in the tree decoder's order.
      replaced("\"audio\" : {", "\"audio\" : 1, \"ignored\" : {").replace(rich.find("\"createdAt\""), 11, "\"createdAx\""),
      replaced("\"text\" : \"", "\"text\" : \"\xC3"),
  };
  for (const std::string& bytes : documents) expectSameOutcome(bytes);
}

TEST(JournalEntryStreamDecode, MatchesTheTreeDecoderOnRandomVariants) {
  // A deleted entry with most members, a plain first revision and a later revision with tags give
  // the mutations different shapes to start from.
  const std::string sources[] = {JournalEntry::encode(richEntry()), JournalEntry::encode(entry()),
                                 JournalEntry::encode(laterEntry("# Titre\n\ntexte", {.organization = JournalOrganization({"a"}, {})}))};
  testing::JsonMutator mutator(20240501);
  int decoded = 0;
  // Stops at the first mismatch, since one failing document is enough to work from and thousands
  // would bury it.
  for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i) {
    // i % 3 takes the sources in turn, and a variant counts only if it passed validation as well
    // as parsing.
    if (expectSameOutcome(mutator.mutate(sources[i % 3]))) ++decoded;
  }
  // The variants must reach the validation, not only the parser's refusals.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace quorvane
