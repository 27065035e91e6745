// The knowledge block and what hangs off it: board, saved view, PDF markup, transcript.
#include "core/journal/journal_knowledge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using Color = JournalBoard::Color;
using Card = JournalBoard::Card;

// Lets exceptions through to the caller, which the EXPECT_THROW checks rely on. The parsed value
// is a local that lives until decoding is done.
JournalKnowledge decodeKnowledge(const std::string& text) {
  const json::Value value = json::parse(text);
  return JournalKnowledge::decode(json::Reader(value));
}

// A block is empty when no field is set, not when its fields hold false or empty values. Unset
// fields are left out of the JSON, and on reading, null counts as unset and an unknown key is
// skipped.
TEST(JournalKnowledge, EmptinessAndJson) {
  JournalKnowledge k;
  EXPECT_TRUE(k.isEmpty());
  EXPECT_EQ(json::write(k.encode(), json::Style::compactSorted), "{}");
  EXPECT_TRUE(decodeKnowledge("{}").isEmpty());
  EXPECT_TRUE(decodeKnowledge(R"({"status":null,"unknown":3})").isEmpty());
  // A stored false is still a set value, so the block is no longer empty.
  k.isProject = false;
  EXPECT_FALSE(k.isEmpty());
  // A transcript that is present but has no segments makes the block non-empty, and validation
  // refuses it even with a usable duration. To say "no transcript", leave the field unset.
  JournalKnowledge emptyTranscript;
  emptyTranscript.transcript = std::vector<JournalTranscriptSegment>{};
  EXPECT_FALSE(emptyTranscript.isEmpty());
  EXPECT_EQ(errorOf([&] { emptyTranscript.validate(10.0); }), "invalidEntry");

  // In turn: a status in the wrong letter case, a string for a boolean, a number for a date, a
  // board without edges and a segment without text. Such faults of shape stop at decoding and do
  // not reach validate().
  for (const char* bad : {R"({"status":"Inbox"})", R"({"favorite":"yes"})", R"({"dueAt":12})",
                          R"({"board":{"cards":[]}})", R"({"transcript":[{"start":1}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decodeKnowledge(bad), json::DecodingError);
  }
  JournalKnowledge all;
  all.status = JournalKnowledge::Status::archived;
  all.favorite = true;
  all.source = "https://exemple.fr/a/b?c#d";
  all.dueAt = createdAt();
  all.savedView = JournalSavedView("q", "t", JournalKnowledge::Status::done, true, std::nullopt);
  // The exact text pins the stored form: sorted keys, slashes left unescaped, the date in UTC with
  // whole seconds, and the unset collection of the saved view omitted. Changing the expected
  // string means changing what is written for existing entries.
  const std::string json = json::write(all.encode(), json::Style::compactSorted);
  EXPECT_EQ(json, R"({"dueAt":"2024-05-01T08:30:00Z","favorite":true,"savedView":{"audioOnly":true,"query":"q",)"
                  R"("status":"done","tag":"t"},"source":"https://exemple.fr/a/b?c#d","status":"archived"})");
  EXPECT_EQ(decodeKnowledge(json), all);
  EXPECT_EQ(journalKnowledgeStatus("done"), JournalKnowledge::Status::done);
  EXPECT_EQ(journalKnowledgeStatus("Done"), std::nullopt);
}

// A source needs the scheme http or https, in either letter case, and a host. An empty string is
// refused too, so a missing source must be left unset.
TEST(JournalKnowledge, SourceAndDates) {
  const std::string host = "https://exemple.fr/";
  struct Case {
    std::string source;
    bool valid;
  };
  // The host prefix has 19 bytes, so 4,077 letters bring the first source to exactly 4,096 bytes
  // and one more letter takes the second over the limit.
  const Case cases[] = {
      {host + std::string(4096 - host.size(), 'a'), true},
      {host + std::string(4097 - host.size(), 'a'), false},
      {"HTTPS://EXEMPLE.FR", true},
      {"http://exemple.fr/chemin avec espaces/é", true},  // percent-encoded, not refused
      {"ftp://exemple.fr/", false},
      {"mailto:a@b.fr", false},
      {"http:///sans-hote", false},
      {"http:chemin", false},
      {"exemple.fr", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Keeps the trace short for the sources of about 4,096 bytes.
    SCOPED_TRACE(c.source.substr(0, 60));
    JournalKnowledge k;
    k.source = c.source;
    EXPECT_EQ(errorOf([&] { k.validate(std::nullopt); }), c.valid ? "none" : "invalidEntry");
  }
  // Three non-finite values in each of three date fields. The conditional below picks the field to
  // assign, so every round breaks just one date of a fresh block.
  for (double seconds : {INFINITY, -INFINITY, NAN}) {
    for (int field = 0; field < 3; ++field) {
      JournalKnowledge k;
      (field == 0 ? k.dueAt : field == 1 ? k.reviewedAt : k.reviewAt) = Date::fromSeconds(seconds);
      EXPECT_EQ(errorOf([&] { k.validate(std::nullopt); }), "invalidEntry");
    }
  }
  // Finite dates tens or hundreds of thousands of years away are accepted; no calendar range is
  // imposed at this scale.
  JournalKnowledge far;
  far.dueAt = Date::fromSeconds(-1e12);
  far.reviewAt = Date::fromSeconds(1e13);
  EXPECT_EQ(errorOf([&] { far.validate(std::nullopt); }), "none");
}

// Starts must rise strictly from 0 or later and may reach the duration but not pass it, and the
// duration itself must be a number above zero. A segment's text may be blank but not empty. The
// byte limit covers all segments together: 250,000 and 250,000 pass, one byte more fails.
TEST(JournalKnowledge, Transcript) {
  const auto segments = [](std::vector<std::pair<double, std::string>> list) {
    std::vector<JournalTranscriptSegment> out;
    for (auto& [start, text] : list) out.push_back({start, text});
    return out;
  };
  std::vector<JournalTranscriptSegment> eightThousand, eightThousandOne;
  // The first 8,000 segments go to one list and the last to the other, which then gets the 8,000
  // inserted in front so its starts stay in order. The final start is 800 seconds, below the 1,000
  // given, so only the count can fail.
  for (int i = 0; i < 8001; ++i) (i < 8000 ? eightThousand : eightThousandOne).push_back({i * 0.1, "a"});
  eightThousandOne.insert(eightThousandOne.begin(), eightThousand.begin(), eightThousand.end());
  struct Case {
    const char* name;
    std::vector<JournalTranscriptSegment> transcript;
    std::optional<double> duration;
    bool valid;
  };
  const Case cases[] = {
      {"at 0 and at the end", segments({{0, "a"}, {10, " "}}), 10.0, true},
      {"no audio", segments({{0, "a"}}), std::nullopt, false},
      {"audio of 0 s", segments({{0, "a"}}), 0.0, false},
      {"NaN duration", segments({{0, "a"}}), NAN, false},
      {"negative start", segments({{-0.1, "a"}}), 10.0, false},
      {"beyond the end", segments({{10.5, "a"}}), 10.0, false},
      {"NaN start", segments({{NAN, "a"}}), 10.0, false},
      {"same start twice", segments({{1, "a"}, {1, "b"}}), 10.0, false},
      {"out of order", segments({{2, "a"}, {1, "b"}}), 10.0, false},
      {"empty text", segments({{1, ""}}), 10.0, false},
      {"8000 segments", eightThousand, 1000.0, true},
      {"8001 segments", eightThousandOne, 1000.0, false},
      {"500,000 bytes", segments({{0, std::string(250'000, 'a')}, {1, std::string(250'000, 'b')}}), 10.0, true},
      {"500,001 bytes", segments({{0, std::string(250'000, 'a')}, {1, std::string(250'001, 'b')}}), 10.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalKnowledge k;
    k.transcript = c.transcript;
    EXPECT_EQ(errorOf([&] { k.validate(c.duration); }), c.valid ? "none" : "invalidEntry");
  }
  JournalKnowledge none;
  none.status = JournalKnowledge::Status::inbox;
  EXPECT_EQ(errorOf([&] { none.validate(NAN); }), "none");  // no transcript: the duration is not looked at
}

TEST(JournalSavedView, LimitsAndJson) {
  std::string sixty, sixtyOne;
  // Sixty "é" go to the first string and one to the second, which becomes 61 when the first is
  // appended. The 60 take 120 bytes and still pass as tag or collection, so that limit counts
  // characters, not bytes.
  for (int i = 0; i < 61; ++i) (i < 60 ? sixty : sixtyOne) += "é";
  sixtyOne += sixty;
  struct Case {
    JournalSavedView view;
    bool valid;
  };
  const Case cases[] = {
      {{std::string(512, 'q'), "", std::nullopt, false, std::nullopt}, true},
      {{std::string(513, 'q'), "", std::nullopt, false, std::nullopt}, false},
      {{"", sixty, std::nullopt, false, std::nullopt}, true},
      {{"", sixtyOne, std::nullopt, false, std::nullopt}, false},
      {{"", "", std::nullopt, false, sixty}, true},
      {{"", "", std::nullopt, false, sixtyOne}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.view.validate(); }), c.valid ? "none" : "invalidEntry");

  // The unset status and collection are omitted, but audioOnly is written even when false, because
  // decoding requires the key.
  const JournalSavedView made("q", "t", std::nullopt, false, std::nullopt);
  EXPECT_EQ(json::write(made.encode(), json::Style::compactSorted), R"({"audioOnly":false,"query":"q","tag":"t"})");
  const auto decode = [](const char* text) {
    const json::Value value = json::parse(text);
    return JournalSavedView::decode(json::Reader(value));
  };
  // Fills the optional filters as well, so the round trip covers keys that the short form above
  // leaves out.
  JournalSavedView full = made;
  full.period = JournalSavedView::Period::month;
  full.projectsOnly = false;
  full.unlinkedOnly = true;
  full.collection = "c";
  EXPECT_EQ(decode(json::write(full.encode(), json::Style::compactSorted).c_str()), full);
  // The query, tag and audioOnly keys are required, and null does not stand in for a tag. A period
  // outside the known names is refused instead of being dropped.
  for (const char* bad : {R"({"tag":"t","audioOnly":true})", R"({"query":"q","audioOnly":true})",
                          R"({"query":"q","tag":"t"})", R"({"query":"q","tag":"t","audioOnly":true,"period":"day"})",
                          R"({"query":"q","tag":null,"audioOnly":true})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decode(bad), json::DecodingError);
  }
}

TEST(JournalPDFMarkup, Validation) {
  // The link points at page 3 of an attachment in one exact revision, named by its digest, so the
  // markup stays tied to that revision and not to the entry in general.
  const JournalEntryFile revision(revisionName(kEntryID), "journal/" + kEntryID.lowerString());
  const JournalSourceLink page(revision, JournalSourceLink::Attachment{kOtherID, 3});
  const std::string digest(64, 'e');
  using Region = JournalPDFMarkup::Region;
  const JournalPDFMarkup valid(page, digest, {{0, 0, 1, 1}});
  EXPECT_EQ(errorOf([&] { valid.validate(); }), "none");
  // The expected link keeps the file name and position but has an empty path, because reference()
  // works from the stored source and not from the path used to build it.
  EXPECT_EQ(valid.reference(), JournalSourceLink(JournalEntryFile(revisionName(kEntryID), ""), page.position()));

  const std::string canonical = page.destination();
  std::string upper = canonical;
  // Swaps the 36-character attachment id for its upper-case form. It still names the same
  // attachment, but validation accepts only the canonical text, so one link cannot be stored in
  // two spellings.
  const size_t at = upper.find(kOtherID.lowerString());
  upper.replace(at, 36, kOtherID.upperString());
  // The regions are all identical, which shows that repeats are allowed and leaves the count as
  // the only difference between the two lists.
  std::vector<Region> hundred(100, Region{0, 0, 0.5, 0.5}), hundredOne(101, Region{0, 0, 0.5, 0.5});
  struct Case {
    const char* name;
    JournalPDFMarkup markup;
    bool valid;
  };
  const JournalSourceLink audio(revision, JournalSourceLink::Audio{3});
  // A region is x, y, width and height as fractions of the page, and x plus width may pass 1 by a
  // tiny margin: 0.5 + 0.5000005 is accepted, 0.5 + 0.500002 is not. The unchecked() rows supply
  // raw source text, for forms that a link object would not produce. The "+3" row cuts the final
  // "3" from the canonical link and appends "+3".
  const Case cases[] = {
      {"no regions", JournalPDFMarkup(page, digest, {}), true},
      {"100 regions", JournalPDFMarkup(page, digest, hundred), true},
      {"101 regions", JournalPDFMarkup(page, digest, hundredOne), false},
      {"within the tolerance", JournalPDFMarkup(page, digest, {{0.5, 0, 0.5000005, 1}}), true},
      {"past the tolerance", JournalPDFMarkup(page, digest, {{0.5, 0, 0.500002, 1}}), false},
      {"zero width", JournalPDFMarkup(page, digest, {{0, 0, 0, 1}}), false},
      {"zero height", JournalPDFMarkup(page, digest, {{0, 0, 1, 0}}), false},
      {"negative x", JournalPDFMarkup(page, digest, {{-0.1, 0, 0.5, 0.5}}), false},
      {"negative y", JournalPDFMarkup(page, digest, {{0, -0.1, 0.5, 0.5}}), false},
      {"NaN", JournalPDFMarkup(page, digest, {{0, 0, NAN, 0.5}}), false},
      {"upper-case digest", JournalPDFMarkup(page, std::string(64, 'E'), {}), false},
      {"63-character digest", JournalPDFMarkup(page, std::string(63, 'e'), {}), false},
      {"65-character digest", JournalPDFMarkup(page, std::string(65, 'e'), {}), false},
      {"a link into the audio", JournalPDFMarkup(audio, digest, {}), false},
      {"another text form of the same link", JournalPDFMarkup::unchecked(upper, digest, {}), false},
      {"a page written +3", JournalPDFMarkup::unchecked(canonical.substr(0, canonical.size() - 1) + "+3", digest, {}), false},
      {"a note link", JournalPDFMarkup::unchecked(JournalNoteLink::destination(kEntryID), digest, {}), false},
      {"a source over 512 bytes", JournalPDFMarkup::unchecked(canonical + std::string(600, 'x'), digest, {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { c.markup.validate(); }), c.valid ? "none" : "invalidEntry");
  }
  // The regions key must be present even though an empty list of regions is valid.
  const json::Value missing = json::parse(R"({"source":"s","digest":"d"})");
  EXPECT_THROW(JournalPDFMarkup::decode(json::Reader(missing)), json::DecodingError);
}

// Writes n as the first eight digits of the id, so card(1) begins with 00000001. Equal numbers
// give equal ids and different numbers different ones, which the duplicate and edge tests depend
// on. Keep n between 0 and 99,999,999: a longer or signed number breaks the id's form, and the
// parse result is dereferenced unchecked.
Card card(int n, double x = 10, double y = 10) {
  char text[40];
  snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
  return Card(*Uuid::parse(text), "carte", x, y, Color::yellow);
}

TEST(JournalBoard, Validation) {
  const MemoID memo = *MemoID::fromRawValue("01HZY5V3M9K2QW8X7T6R5P4N3B");
  std::vector<Card> cards120, cards121;
  // Card 120 goes alone into the second list, and the other 120 are then inserted before it. Both
  // lists keep distinct ids, so only the number of cards can fail.
  for (int i = 0; i < 121; ++i) (i < 120 ? cards120 : cards121).push_back(card(i));
  cards121.insert(cards121.begin(), cards120.begin(), cards120.end());
  std::vector<JournalBoard::Edge> edges360;
  // Each source card links to the first 20 cards except itself, 19 edges a round. Sources 0 to 17
  // give 342, and source 18 adds the last 18, ending at card 17. No pair repeats.
  for (int from = 0; edges360.size() < 360; ++from) {
    for (int to = 0; to < 20 && edges360.size() < 360; ++to) {
      if (from != to) edges360.push_back({cards120[static_cast<size_t>(from)].id, cards120[static_cast<size_t>(to)].id});
    }
  }
  auto edges361 = edges360;
  // A new pair between cards that are on the board, so the 361st edge breaks nothing but the
  // limit.
  edges361.push_back({cards120[100].id, cards120[101].id});
  std::string fourK(4094, 'a');
  fourK += "é";  // 4,096 bytes
  Card both = card(1);
  both.note = kEntryID;
  both.memo = memo;
  Card onlyMemo = card(1);
  onlyMemo.memo = memo;
  const Card a = card(1), b = card(2);
  struct Case {
    const char* name;
    JournalBoard board;
    bool valid;
  };
  // Coordinates run from 0 to 6000, both ends included. Edges have a direction: a to b and b to a
  // may coexist, while the same direction twice is refused, as is an edge with an end that is not
  // on the board.
  const Case cases[] = {
      {"empty", {}, true},
      {"120 cards", {cards120, {}}, true},
      {"121 cards", {cards121, {}}, false},
      {"360 edges", {cards120, edges360}, true},
      {"361 edges", {cards120, edges361}, false},
      {"shared card id", {{a, a}, {}}, false},
      {"text of 4,096 bytes", {{Card(a.id, fourK, 0, 0, Color::violet)}, {}}, true},
      {"text of 4,097 bytes", {{Card(a.id, fourK + "b", 0, 0, Color::violet)}, {}}, false},
      {"multi-byte text over the cap", {{Card(a.id, std::string(1366 * 3, 'x') + "éé", 0, 0, Color::violet)}, {}}, false},
      {"corners", {{card(1, 0, 0), card(2, 6000, 6000)}, {}}, true},
      {"negative x", {{card(1, -0.1, 0)}, {}}, false},
      {"y over 6000", {{card(1, 0, 6000.5)}, {}}, false},
      {"NaN", {{card(1, NAN, 0)}, {}}, false},
      {"note and memo", {{both}, {}}, false},
      {"memo only", {{onlyMemo}, {}}, true},
      {"self edge", {{a, b}, {{a.id, a.id}}}, false},
      {"both directions", {{a, b}, {{a.id, b.id}, {b.id, a.id}}}, true},
      {"same edge twice", {{a, b}, {{a.id, b.id}, {a.id, b.id}}}, false},
      {"edge to a card elsewhere", {{a}, {{a.id, b.id}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { c.board.validate(); }), c.valid ? "none" : "invalidEntry");
  }
  // For a card with both targets, link() returns the note, although validation refuses such a
  // card.
  EXPECT_EQ(both.link(), JournalLinkedContent::note(kEntryID));
  EXPECT_EQ(onlyMemo.link(), JournalLinkedContent::memo(memo));
  EXPECT_EQ(a.link(), std::nullopt);
}

// connect() keeps the board valid by ignoring requests it cannot honour instead of throwing, and
// keeps edges in the order they were added.
TEST(JournalBoard, ConnectAndRemove) {
  const Card a = card(1), b = card(2), c = card(3);
  JournalBoard board({a, b, c}, {});
  board.connect(a.id, b.id);
  board.connect(b.id, a.id);
  board.connect(a.id, c.id);
  using Edges = std::vector<JournalBoard::Edge>;
  EXPECT_EQ(board.edges, (Edges{{a.id, b.id}, {b.id, a.id}, {a.id, c.id}}));
  // Snapshot for four requests that must change nothing: a self edge, a repeated edge, an unknown
  // target and an unknown source.
  const JournalBoard before = board;
  board.connect(a.id, a.id);
  board.connect(a.id, b.id);
  board.connect(a.id, kEntryID);
  board.connect(kEntryID, a.id);
  EXPECT_EQ(board, before);

  std::vector<Card> many;
  for (int i = 0; i < 20; ++i) many.push_back(card(i));
  JournalBoard full(many, {});
  // The 400 calls include 20 self edges, leaving 380 possible pairs. connect() stops adding at
  // 360, so the full board still validates.
  for (int from = 0; from < 20; ++from) {
    for (int to = 0; to < 20; ++to) full.connect(many[static_cast<size_t>(from)].id, many[static_cast<size_t>(to)].id);
  }
  EXPECT_EQ(full.edges.size(), 360u);
  EXPECT_EQ(errorOf([&] { full.validate(); }), "none");

  // All three edges touch card a, as source or target, so removing it clears the list while b and
  // c stay.
  board.remove(a.id);
  EXPECT_EQ(board.cards, (std::vector<Card>{b, c}));
  EXPECT_TRUE(board.edges.empty());
  // The removed id has no card here, yet its edge goes. The edge from b to c stays although c is
  // not on the board: remove() drops only edges that touch the given id and does not tidy the
  // others.
  JournalBoard dangling({b}, {{kEntryID, b.id}, {b.id, c.id}});
  dangling.remove(kEntryID);
  EXPECT_EQ(dangling.cards, std::vector<Card>{b});
  EXPECT_EQ(dangling.edges, (Edges{{b.id, c.id}}));
}

TEST(JournalBoard, Json) {
  const json::Value value = json::parse(
      R"({"cards":[{"id":"00000001-0000-4000-8000-000000000000","text":"t","x":1.5,"y":2,"color":"pink","note":null}],"edges":[],"extra":1})");
  const JournalBoard board = JournalBoard::decode(json::Reader(value));
  // Stops the test on a wrong count, before cards[0] is read from a list that may be empty.
  ASSERT_EQ(board.cards.size(), 1u);
  EXPECT_FALSE(board.cards[0].note);
  EXPECT_FALSE(board.cards[0].memo);
  EXPECT_EQ(json::write(board.encode(), json::Style::compactSorted),
            R"({"cards":[{"color":"pink","id":"00000001-0000-4000-8000-000000000000","text":"t","x":1.5,"y":2}],"edges":[]})");
  // In turn: a colour outside the known set, a memo id in lower case, a card without text and an
  // edge without its target.
  for (const char* bad : {R"({"cards":[{"id":"00000001-0000-4000-8000-000000000000","text":"t","x":1,"y":2,"color":"red"}],"edges":[]})",
                          R"({"cards":[{"id":"00000001-0000-4000-8000-000000000000","text":"t","x":1,"y":2,"color":"pink","memo":"01hzy5v3m9k2qw8x7t6r5p4n3b"}],"edges":[]})",
                          R"({"cards":[{"id":"00000001-0000-4000-8000-000000000000","x":1,"y":2,"color":"pink"}],"edges":[]})",
                          R"({"cards":[],"edges":[{"from":"00000001-0000-4000-8000-000000000000"}]})"}) {
    SCOPED_TRACE(bad);
    // Parsed outside EXPECT_THROW, so only the decoding step can supply the expected error.
    const json::Value v = json::parse(bad);
    EXPECT_THROW(JournalBoard::decode(json::Reader(v)), json::DecodingError);
  }
}

}  // namespace
}  // namespace quorvane
