// The archive's record of a revision and the compact form the read cache keeps it in: every header
// it accepts reads back as exactly the record made from the header itself, what the record says of
// a header is what the pass would see in the header, and anything it cannot hold, or any damaged
// payload, is refused so that the revision is decoded from its file instead.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/journal/journal_fixtures.h"
#include "core/openjournal/archived_header.h"

namespace quorvane {
namespace {

using namespace testing_journal;

// The constructor calls here take no import source, so it is set afterwards on the by-value
// parameter, which leaves the caller's entry untouched.
JournalEntry withSource(JournalEntry entry, OpenJournalSource source) {
  entry.openSource = std::move(source);
  return entry;
}

// Replaces the version the constructor settled on, so a decoder that worked the version out again
// instead of reading the stored one would fail the comparison.
JournalEntry withSchemaVersion(JournalEntry entry, int64_t version) {
  entry.schemaVersion = version;
  return entry;
}

JournalKnowledge favoriteOnly() {
  JournalKnowledge knowledge;
  knowledge.favorite = true;
  return knowledge;
}

// A board does not stop a header from being encoded, as a photo or handwriting does, but it makes
// the record not self-contained. A lone favorite mark does neither.
JournalKnowledge withBoard() {
  JournalKnowledge knowledge;
  knowledge.board = JournalBoard({JournalBoard::Card(kOtherID, "c", 1, 2, JournalBoard::Color::green)}, {});
  return knowledge;
}

// Each header goes through encode and decode, and the result is compared with the record made
// straight from the header, so the payload layout itself is not pinned here.
TEST(ArchivedHeader, EveryHeaderOfTheFormReadsBackAsItsRecord) {
  // Absent, empty and filled optional fields get separate cases, because a form that merged two of
  // them could still pass the plain ones. The odd values have their reasons too: 1.7e9 +
  // 0.123456789 would lose its fraction if dates were kept in whole seconds, -7 needs a signed
  // position, and "zèbre" before "Été" would change places if decoding sorted the tags.
  const std::vector<std::pair<const char*, JournalEntry>> cases = {
      {"plain journal entry", JournalEntry(kEntryID, createdAt(), "Journée\nTexte")},
      {"empty text, fractional date", JournalEntry(kEntryID, Date::fromSeconds(1.7e9 + 0.123456789), "")},
      {"page in folders with a position",
       JournalEntry(kOtherID, createdAt(), "Idées",
                    {.document = JournalDocument{JournalDocument::Kind::page, {kFolderA, kFolderB}, int64_t{-7}}})},
      {"folder", JournalEntry(kFolderA, createdAt(), "Classeur",
                              {.document = JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt}})},
      {"updated, superseding, trashed",
       JournalEntry(kEntryID, createdAt(), "Texte", {},
                    {.updatedAt = updatedAt(), .supersedes = std::vector<std::string>{"a.json", "b.json"},
                     .deletedAt = updatedAt()})},
      {"empty supersedes list", JournalEntry(kEntryID, createdAt(), "Texte", {}, {.supersedes = std::vector<std::string>{}})},
      {"imported from a note",
       withSource(JournalEntry(kEntryID, createdAt(), "Texte"),
                  OpenJournalSource{"Notes/a.md", "tags: [x]\n", std::string(64, 'a')})},
      {"import source without path or fingerprint",
       withSource(JournalEntry(kEntryID, createdAt(), "Texte"), OpenJournalSource{std::nullopt, "", std::nullopt})},
      {"schema version other than derived", withSchemaVersion(JournalEntry(kEntryID, createdAt(), "Texte"), 3)},
      {"tags and collections kept as decoded, unsorted",
       JournalEntry(kEntryID, createdAt(), "Texte",
                    {.organization = JournalOrganization::unnormalized({"zèbre", "Été"}, {"Projets"})})},
      {"empty organization", JournalEntry(kEntryID, createdAt(), "Texte",
                                          {.organization = JournalOrganization::unnormalized({}, {})})},
      {"place with coordinates",
       JournalEntry(kEntryID, createdAt(), "Texte", {.place = JournalPlace{"Lyon", 45.764043, -4.835659}})},
      {"place without coordinates, with everything else",
       withSource(JournalEntry(kOtherID, createdAt(), "Texte",
                               {.place = JournalPlace{"Quelque part", std::nullopt, std::nullopt},
                                .document = JournalDocument{JournalDocument::Kind::page, {kFolderA}, int64_t{2}},
                                .organization = JournalOrganization({"x"}, {})},
                               {.updatedAt = updatedAt(), .supersedes = std::vector<std::string>{"a.json"}}),
                  OpenJournalSource{"Notes/a.md", "", std::string(64, 'b')})},
      {"knowledge without assets", JournalEntry(kEntryID, createdAt(), "Texte", {.knowledge = favoriteOnly()})},
      {"knowledge with a board", JournalEntry(kEntryID, createdAt(), "Texte", {.knowledge = withBoard()})},
      {"link to another note",
       JournalEntry(kEntryID, createdAt(), "[x](quorvane://note/" + kOtherID.upperString() + ")")},
  };
  for (const auto& [name, header] : cases) {
    SCOPED_TRACE(name);
    const std::optional<std::string> payload = archived_header::encode(header);
    // ASSERT rather than EXPECT, since the next step dereferences the optional. A failure leaves
    // the whole test, so later cases do not run.
    ASSERT_TRUE(payload.has_value());
    const std::optional<ArchivedHeader> decoded = archived_header::decode(*payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, ArchivedHeader::of(header));
    // The comparison above uses ArchivedHeader::of on one side, so a field that of itself got
    // wrong would go unnoticed. These checks go back to the header.
    EXPECT_EQ(decoded->revision.id, header.id);
    EXPECT_EQ(decoded->revision.deletedAt, header.deletedAt);
    EXPECT_EQ(decoded->revision.document, header.document);
    // The record holds a plain list: a header without supersedes and one with an empty list both
    // read back as an empty list.
    EXPECT_EQ(decoded->supersedes, header.supersedes.value_or(std::vector<std::string>{}));
  }
}

// What the record says in place of the text and the blocks it leaves out.
TEST(ArchivedHeader, TheRecordNamesAndJudgesAsTheHeaderWould) {
  const JournalDocument folder{JournalDocument::Kind::folder, {}, std::nullopt};
  const std::string note = "quorvane://note/" + kOtherID.upperString();
  struct Case {
    const char* name;
    JournalEntry header;
    std::string nameText;
    // False as soon as the header links to a note or memo, has a board or carries inline media.
    // Web links and a lone favorite mark leave it true.
    bool selfContained;
  };
  // Two cases rule out a plain search for the scheme. "quorvane&#58;//note/" never spells it out,
  // yet &#58; is a colon in Markdown, so it is a real link; "quorvane: rien & autre" contains both
  // the scheme and an ampersand but links to nothing. The escaped link also sits on the second
  // line, so the judgement has to cover the whole text while the name stops at "a".
  const std::vector<Case> cases = {
      {"first line", JournalEntry(kEntryID, createdAt(), "Titre\nSuite"), "Titre", true},
      {"blank lines first", JournalEntry(kEntryID, createdAt(), "\n\r\n\u2028Titre\nSuite"), "Titre", true},
      {"no text", JournalEntry(kEntryID, createdAt(), ""), "", true},
      {"only line breaks", JournalEntry(kEntryID, createdAt(), "\n\n"), "", true},
      {"a folder keeps its whole text", JournalEntry(kFolderA, createdAt(), " Classeur ", {.document = folder}),
       " Classeur ", true},
      {"link to a note", JournalEntry(kEntryID, createdAt(), "Voir [x](" + note + ")"), "Voir [x](" + note + ")", false},
      {"link to a memo", JournalEntry(kEntryID, createdAt(), "[m](quorvane://memo/01HZZZZZZZZZZZZZZZZZZZZZZZ)"),
       "[m](quorvane://memo/01HZZZZZZZZZZZZZZZZZZZZZZZ)", false},
      {"escaped scheme", JournalEntry(kEntryID, createdAt(), "a\n[x](quorvane&#58;//note/" + kOtherID.upperString() + ")"),
       "a", false},
      {"the scheme in plain text only", JournalEntry(kEntryID, createdAt(), "quorvane: rien & autre"),
       "quorvane: rien & autre", true},
      {"a web link", JournalEntry(kEntryID, createdAt(), "[w](https://example.org)"), "[w](https://example.org)", true},
      {"knowledge without assets", JournalEntry(kEntryID, createdAt(), "T", {.knowledge = favoriteOnly()}), "T", true},
      {"a board", JournalEntry(kEntryID, createdAt(), "T", {.knowledge = withBoard()}), "T", false},
      {"inline media", JournalEntry(kEntryID, createdAt(), "T", {.handwriting = std::string("dessin")}), "T", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Built directly, without encoding, so it also covers the handwriting header that encode
    // refuses.
    const ArchivedRevision record = ArchivedRevision::of(item.header);
    EXPECT_EQ(record.nameText, item.nameText);
    EXPECT_EQ(record.selfContained, item.selfContained);
  }
}

// Media makes encode return nothing at all, rather than a payload with the media silently dropped.
TEST(ArchivedHeader, HeadersWithMediaAreNotKept) {
  const std::vector<std::pair<const char*, JournalEntry>> cases = {
      {"inline photo", JournalEntry(kEntryID, createdAt(), "Texte", {.photo = std::string("\xFF\xD8\xFF", 3)})},
      {"handwriting", JournalEntry(kEntryID, createdAt(), "Texte", {.handwriting = std::string("dessin")})},
  };
  for (const auto& [name, header] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(archived_header::encode(header).has_value());
  }
}

// Starts from one valid payload, a page in one folder without a position, so that the document
// fields are present to be damaged.
TEST(ArchivedHeader, DamagedOrForeignPayloadsAreRefused) {
  const std::string payload = *archived_header::encode(
      JournalEntry(kOtherID, createdAt(), "Idées", {.document = JournalDocument{JournalDocument::Kind::page, {kFolderA}, std::nullopt}}));
  // Each function receives its own copy of the payload, so the damages do not add up.
  const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> cases = {
      {"empty", [](std::string) { return std::string(); }},
      {"truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() - 3); }},
      {"trailing bytes", [](std::string bytes) { return bytes + "x"; }},
      {"another form", [](std::string bytes) { bytes[0] = 9; return bytes; }},
      {"unknown document kind", [](std::string bytes) {
         // kind follows form, identifier, creation and trash dates and the document flag
         const size_t at = 8 + (8 + 16) + 16 + 16 + 8;
         // The offset is 8 + 24 + 16 + 16 + 8 = 72. One byte is swapped for another and the length
         // stays the same, so the refusal has to come from checking the value, not the size. If a
         // field before the kind changes width, this sum must change with it, or the case damages
         // something else.
         bytes.replace(at, 1, 1, '\x07');
         return bytes;
       }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(archived_header::decode(damage(payload)).has_value());
  }
  // Undamaged, it reads.
  EXPECT_TRUE(archived_header::decode(payload).has_value());
}

}  // namespace
}  // namespace quorvane
