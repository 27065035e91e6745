/*
 * Pins the exact text that the open-journal helpers give for file names, links, identifiers,
 * captions and boards, by comparing literal expected strings. The helpers are called directly on
 * values built in each test, so no vault is created and the tests share no state. Tables of cases
 * feed most checks and print the failing input or case name, while the board is searched for
 * fragments of its JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/linux_checksum.h"
#include "core/openjournal/open_journal_asset_formats.h"
#include "core/openjournal/open_journal_names.h"
#include "core/vault/memo_id.h"

namespace quorvane {
namespace {

TEST(OpenJournalNames, SafeNames) {
  std::string emoji;
  // Each emoji takes four bytes in UTF-8 but two UTF-16 units, so the expected 100 bytes are 25
  // whole emoji, or 50 units, the same limit that cuts 60 letters to 50.
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    std::string title;
    std::string name;
  };
  const Case cases[] = {
      {"  .R\xC3\xA9union: budget/2025 ?#", "R\xC3\xA9union- budget-2025 -"},
      {"..", "Sans titre"},
      {"", "Sans titre"},
      {std::string(60, 'a'), std::string(50, 'a')},
      {emoji, emoji.substr(0, 100)},
      {"a\tb\xE2\x80\x8B|c", "a-b--c"},  // tab and zero-width space are controls inside
      {"\xC2\xA0x\xC2\xA0", "x"},         // no-break spaces trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(openName(c.title), c.name) << c.title;
}

TEST(OpenJournalNames, RelativeLinks) {
  struct Case {
    const char* from;
    const char* to;
    const char* link;
  };
  // Each folder of the source left behind costs one "../", its file name none: Notes/A/B/n.md
  // climbs three times. Literals are split after \xA9 because the "d" that follows would be read
  // as another hex digit.
  const Case cases[] = {
      {"Notes/A/B/n.md", "M\xC3\xA9" "dias/photo-d.jpg", "../../../M%C3%A9dias/photo-d.jpg"},
      {"Notes/A/n.md", "M\xC3\xA9" "dias/x.jpg", "../../M%C3%A9dias/x.jpg"},
      {"Notes/a.md", "Notes/b c.md", "b%20c.md"},
      {"Journal/2024-01-01-abcd.md", "memos/2024/01/m.m4a", "../memos/2024/01/m.m4a"},
      {"Notes/A/n.md", "Notes/A/B/m.md", "B/m.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(relativeOpenLink(c.from, c.to), c.link) << c.from << " → " << c.to;
}

TEST(OpenJournalNames, DerivedIdentifierFollowsPathAndBytes) {
  const LinuxChecksum checksum;
  const Uuid a = openID("Notes/a.md", "x", checksum);
  EXPECT_EQ(openID("Notes/a.md", "x", checksum), a);
  EXPECT_NE(openID("Notes/b.md", "x", checksum), a);
  EXPECT_NE(openID("Notes/a.md", "y", checksum), a);
  // The identifier starts with the first eight hex digits of the SHA-256 of path, newline and
  // contents, so changing that layout would change the identifiers derived for the same notes.
  EXPECT_EQ(a.lowerString().substr(0, 8), checksum.sha256(std::string_view("Notes/a.md\nx")).substr(0, 8));
}

TEST(OpenJournalAssetFormats, WebVTT) {
  struct Case {
    const char* name;
    std::vector<JournalTranscriptSegment> segments;
    // In seconds; it ends the last cue, as each earlier cue ends where the next starts: 3725.25
    // gives 01:02:05.250. An end that is not later than its start, or not finite, becomes the
    // start plus one millisecond.
    double duration;
    std::string vtt;
  };
  const Case cases[] = {
      {"two segments",
       {{0, "Bonjour"}, {61.5, "Suite"}},
       3725.25,
       "WEBVTT\n\n00:00:00.000 --> 00:01:01.500\nBonjour\n\n00:01:01.500 --> 01:02:05.250\nSuite\n"},
      {"same start", {{2, "a"}, {2, "b"}}, 3, "WEBVTT\n\n00:00:02.000 --> 00:00:02.001\na\n\n00:00:02.000 --> 00:00:03.000\nb\n"},
      {"escapes and blank lines",
       {{0, "a < b &amp; c\n\nd\r\ne"}},
       1,
       "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\na &lt; b &amp;amp; c\nd\ne\n"},
      {"empty", {}, 1, "WEBVTT\n\n\n"},
      {"not finite", {{0, "a"}}, std::numeric_limits<double>::infinity(), "WEBVTT\n\n00:00:00.000 --> 00:00:00.001\na\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(webVTT(c.segments, c.duration), c.vtt) << c.name;
}

TEST(OpenJournalAssetFormats, Canvas) {
  const Uuid a = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
  const Uuid b = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");
  const Uuid note = *Uuid::parse("CCCCCCCC-0000-4000-8000-000000000003");
  const MemoID memo = *MemoID::fromRawValue("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(openCanvas(JournalBoard(), {}, {}), "{\n  \"edges\" : [\n\n  ],\n  \"nodes\" : [\n\n  ]\n}");

  JournalBoard board({JournalBoard::Card(a, "Id\xC3\xA9" "e", 10.4, 20.6, JournalBoard::Color::pink, note),
                      JournalBoard::Card(b, "", 0, 0, JournalBoard::Color::violet)},
                     {JournalBoard::Edge{a, b}});
  // With a known path this card becomes a file node, whose path stays relative to the vault,
  // whereas the note link above climbs one folder first.
  board.cards[1].memo = memo;
  const std::string withPaths = openCanvas(board, {{note, "Notes/x y.md"}}, {{memo, "memos/2024/05/m.m4a"}});
  EXPECT_NE(withPaths.find("\"text\" : \"Id\xC3\xA9" "e\\n\\n[Source](..\\/Notes\\/x%20y.md)\""), std::string::npos) << withPaths;
  EXPECT_NE(withPaths.find("\"file\" : \"memos\\/2024\\/05\\/m.m4a\""), std::string::npos);
  EXPECT_NE(withPaths.find("\"type\" : \"file\""), std::string::npos);
  EXPECT_NE(withPaths.find("\"color\" : \"#e995b6\""), std::string::npos);
  EXPECT_NE(withPaths.find("\"x\" : 10,"), std::string::npos);
  // Coordinates are rounded to the nearest integer, 20.6 to 21 and 10.4 to 10.
  EXPECT_NE(withPaths.find("\"y\" : 21\n"), std::string::npos);
  EXPECT_NE(withPaths.find("\"id\" : \"aaaaaaaa-0000-4000-8000-000000000001-bbbbbbbb-0000-4000-8000-000000000002\""),
            std::string::npos);
  // Without known paths, the card keeps its plain text.
  const std::string without = openCanvas(board, {}, {});
  EXPECT_NE(without.find("\"text\" : \"Id\xC3\xA9" "e\","), std::string::npos) << without;
  EXPECT_EQ(without.find("\"file\""), std::string::npos);
}

}  // namespace
}  // namespace quorvane
