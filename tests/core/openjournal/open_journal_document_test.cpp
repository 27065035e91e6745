/*
 * Renders journal entries as Markdown notes and parses the text back, checking that the hash, the
 * managed values, the custom lines and the media block survive the trip. Most tests start from
 * render(), sometimes alter the text, and hand it to OpenJournalDocument; those on the reading
 * rules write their front matter by hand. Text the parser cannot accept is refused with a
 * JournalEntryError, whose case errorOf() extracts for comparison. Some refusals come from the
 * constructor and others only when a value is read, so the call placed inside errorOf() matters.
 */
#include "core/openjournal/open_journal_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

const LinuxChecksum checksum;

// Gives nothing when the call succeeds, so an expected refusal that does not come shows as a
// mismatch. An exception of another type passes through and fails the test.
std::optional<JournalEntryError::Case> errorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const JournalEntryError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

// The search resumes after the text just put in, so a replacement may contain what it replaces.
// With LF replaced by CR LF, "a\nb" matches at 1, becomes "a\r\nb", and the search goes on at 3,
// past the new LF. `from` must not be empty, since an empty string matches everywhere.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
  return text;
}

TEST(OpenJournalDocument, MinimalNoteHasSevenLinesAndNoAddedLineEnd) {
  const std::string note = OpenJournalDocument::render(entry("Bonjour"), "rev.entry", "Notes/a.md", "Bonjour", {}, checksum);
  const std::string expectedTail =
      "quorvane-id: 6f9619ff-8b86-d011-b42d-00c04fc964ff\nquorvane-base: rev.entry\n"
      "quorvane-path: \"Notes/a.md\"\ncreated: 2024-05-01T08:30:00Z\n---\nBonjour";
  // The opening fence and its line end take 4 characters and the hash key with its space takes 15,
  // hence 19. The SHA-256 in hexadecimal adds 64 and its line end 1, so the rest of the note
  // starts at 84.
  ASSERT_EQ(note.substr(0, 19), "---\nquorvane-hash: ");
  EXPECT_EQ(note.substr(19 + 64 + 1), expectedTail);
  const OpenJournalDocument document(note);
  EXPECT_TRUE(document.matchesPublishedContent(checksum));
  EXPECT_EQ(document.body, "Bonjour");
  EXPECT_EQ(document.id(), kEntryID);
  EXPECT_EQ(document.scalar("quorvane-path"), "Notes/a.md");
}

TEST(OpenJournalDocument, FullFrontMatterRoundTripsWithPropertiesAndMedia) {
  JournalKnowledge knowledge;
  knowledge.status = JournalKnowledgeStatus::active;
  // A value set to false is written as `project: false`, which is not the same as a value left
  // unset.
  knowledge.isProject = false;
  knowledge.favorite = true;
  knowledge.dueAt = dateFromUTC(2024, 3, 5, 14, 7, 9);
  knowledge.reviewAt = dateFromUTC(2024, 4, 1);
  knowledge.reviewedAt = dateFromUTC(2024, 1, 1);
  JournalEntry e = laterEntry("Texte", {.knowledge = knowledge,
                                        .organization = JournalOrganization({"b \"q\"", "a/x"}, {})});
  // The custom lines are expected after the last managed value, just before the closing fence.
  e.openSource = OpenJournalSource{"Notes/a.md", "aliases:\n  - Un\nauteur: moi", std::nullopt};
  const std::string note = OpenJournalDocument::render(e, "r", "Notes/a.md", "Texte\r\nfin", {"![Photo 1](x.jpg)", "[Audio](a.m4a)"}, checksum);
  EXPECT_NE(note.find("\ntags: [\"a/x\",\"b \\\"q\\\"\"]\ncollections: []\nstatus: active\nproject: false\n"
                      "favorite: true\ndue: 2024-03-05T14:07:09Z\nreview: 2024-04-01T00:00:00Z\naliases:\n  - Un\nauteur: moi\n---\n"),
            std::string::npos)
      << note;
  // The date of the last review has no line in the note, so it cannot be read back either, as the
  // last check of this test shows.
  EXPECT_EQ(note.find("reviewed"), std::string::npos);
  EXPECT_EQ(note.find('\r'), std::string::npos);

  const OpenJournalDocument document(note);
  EXPECT_TRUE(document.matchesPublishedContent(checksum));
  EXPECT_EQ(document.customProperties, "aliases:\n  - Un\nauteur: moi");
  ASSERT_TRUE(document.generatedMedia);
  EXPECT_EQ(document.generatedMedia->payload, "![Photo 1](x.jpg)\n[Audio](a.m4a)");
  // The media block is cut off because it is intact, and what remains is the text alone, with its
  // CR LF turned into LF.
  EXPECT_EQ(document.editableBody(checksum), "Texte\nfin");
  auto [organization, read] = document.properties(std::nullopt);
  EXPECT_EQ(organization.tags(), (std::vector<std::string>{"a/x", "b \"q\""}));
  EXPECT_EQ(read.status, JournalKnowledgeStatus::active);
  EXPECT_EQ(read.isProject, false);
  EXPECT_EQ(read.dueAt, knowledge.dueAt);
  EXPECT_FALSE(read.reviewedAt);
}

TEST(OpenJournalDocument, PropertiesParseBackAsThemselves) {
  // Custom lines that would read as the continuation of the last managed value after it.
  const char* const cases[] = {" tags: [a]", "\ttitre: x\nauteur: moi", "- a\n- b", "  - Un\n  - Deux", "aliases:\n  - Un"};
  for (const char* properties : cases) {
    SCOPED_TRACE(properties);
    JournalEntry e = laterEntry("Texte", {.organization = JournalOrganization({"t"}, {"c"})});
    e.openSource = OpenJournalSource{"Notes/a.md", properties, std::nullopt};
    const OpenJournalDocument document(OpenJournalDocument::render(e, "r", "Notes/a.md", "Texte", {}, checksum));
    EXPECT_TRUE(document.matchesPublishedContent(checksum));
    EXPECT_EQ(document.customProperties, properties);
    auto [organization, knowledge] = document.properties(std::nullopt);
    // The custom line ` tags: [a]` must neither replace the managed tags nor extend the managed
    // value before it, so both lists come back as the entry had them.
    EXPECT_EQ(organization.tags(), (std::vector<std::string>{"t"}));
    EXPECT_EQ(organization.collections(), (std::vector<std::string>{"c"}));
  }
}

TEST(OpenJournalDocument, HashSurvivesCrLfAndBomButNotOtherChanges) {
  const std::string note = OpenJournalDocument::render(entry("a\nb"), "r", "Notes/a.md", "a\nb", {"[Audio](x)"}, checksum);
  struct Case {
    const char* name;
    std::string bytes;
    bool matches;
  };
  // Line ends and a byte-order mark may differ without breaking the match. A line end added at the
  // bottom, a changed body, a changed managed line or a missing hash key each break it.
  const Case cases[] = {
      {"as written", note, true},
      {"CR LF", replaced(note, "\n", "\r\n"), true},
      {"byte-order mark", "\xEF\xBB\xBF" + note, true},
      {"final LF added", note + "\n", false},
      {"body byte", replaced(note, "a\nb", "a\nc"), false},
      {"created line", replaced(note, "created: 2024", "created: 2025"), false},
      {"hash key renamed", replaced(note, "quorvane-hash: ", "quorvane-hash2: "), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenJournalDocument(c.bytes).matchesPublishedContent(checksum), c.matches) << c.name;
  }
  // The hash line may move between managed lines without changing what it covers.
  const size_t start = note.find("quorvane-hash: ");
  // The + 1 takes the line end along, so that erasing the line leaves no empty one behind.
  const std::string hashLine = note.substr(start, note.find('\n', start) - start + 1);
  std::string moved = note;
  moved.erase(start, hashLine.size());
  // The place is looked up after the erasure, since every position behind the hash line has moved.
  moved.insert(moved.find("created: "), hashLine);
  EXPECT_TRUE(OpenJournalDocument(moved).matchesPublishedContent(checksum));
}

TEST(OpenJournalDocument, FrontMatterLines) {
  struct Case {
    const char* name;
    std::string note;
    std::string custom;
    std::vector<std::string> tags;
  };
  // An indented line belongs to the managed key above it, and is custom when there is none. An
  // empty line ends that key: in the fourth case the item after it goes to the custom lines, and
  // tags reads as an empty list.
  const Case cases[] = {
      {"capital T is custom", "---\nTags: [a]\n---\n", "Tags: [a]", {}},
      {"indented first line is custom", "---\n tags: [a]\n---\n", " tags: [a]", {}},
      {"indented after managed is continuation", "---\ntags:\n  - a\n  - b\n---\n", "", {"a", "b"}},
      {"empty line ends the key", "---\ntags:\n\n  - a\n---\n", "\n  - a", {}},
      {"custom lines keep their order", "---\nx: 1\ntags: []\ny: 2\n---\n", "x: 1\ny: 2", {}},
  };
  for (const Case& c : cases) {
    const OpenJournalDocument document(c.note);
    EXPECT_TRUE(document.hasFrontMatter) << c.name;
    EXPECT_EQ(document.customProperties, c.custom) << c.name;
    EXPECT_EQ(document.properties(std::nullopt).first.tags(), c.tags) << c.name;
  }
  // The opening fence must be exactly three dashes on the very first line. With a space after
  // them, or with text before them, there is no front matter and the whole note is body.
  EXPECT_FALSE(OpenJournalDocument("--- \ntags: [a]\n---\nx").hasFrontMatter);
  EXPECT_FALSE(OpenJournalDocument("x\n---\n---\n").hasFrontMatter);
  EXPECT_EQ(OpenJournalDocument("--- \nx").body, "--- \nx");
}

TEST(OpenJournalDocument, ValueReaders) {
  struct Case {
    const char* value;
    std::optional<std::vector<std::string>> tags;  // nothing: invalidEntry
  };
  // Nothing, null and [] all read as an empty list, while a bare word is refused instead of being
  // taken as a list of one.
  const Case lists[] = {
      {"", std::vector<std::string>{}},
      {" null", std::vector<std::string>{}},
      {" []", std::vector<std::string>{}},
      {" [\"a\", \"b\"]", std::vector<std::string>{"a", "b"}},
      {" [bare, 'it''s', \"q\"]", std::vector<std::string>{"bare", "it's", "q"}},
      {"\n  - one\n  # comment\n  - two", std::vector<std::string>{"one", "two"}},
      {" word", std::nullopt},
  };
  for (const Case& c : lists) {
    // The value is glued to the colon, so each case brings its own space or line end.
    const OpenJournalDocument document(std::string("---\ntags:") + c.value + "\n---\n");
    if (c.tags) {
      EXPECT_EQ(document.list("tags"), c.tags) << c.value;
    } else {
      EXPECT_EQ(errorOf([&] { document.list("tags"); }), JournalEntryError::Case::invalidEntry) << c.value;
    }
  }
  EXPECT_EQ(OpenJournalDocument::decodeScalar(" \"a #b\" "), "a #b");
  EXPECT_EQ(OpenJournalDocument::decodeScalar("'l''eau'"), "l'eau");
  // A # starts a comment only after a space and outside quotes, as the lines around this one show.
  EXPECT_EQ(OpenJournalDocument::decodeScalar("mot # note"), "mot");
  EXPECT_EQ(OpenJournalDocument::decodeScalar("a#b"), "a#b");

  const OpenJournalDocument dates("---\ndue: 2024-03-05\nreview:\ncreated: 2024-03-05T10:00:00+02:00\nupdated: 5 mars\n---\n");
  // A date without a time is midnight UTC, an empty value is no date, and an offset is applied:
  // 10:00 at +02:00 is 08:00 UTC.
  EXPECT_EQ(dates.checkedDate("due"), dateFromUTC(2024, 3, 5));
  EXPECT_FALSE(dates.checkedDate("review"));
  EXPECT_EQ(dates.date("created"), dateFromUTC(2024, 3, 5, 8));
  EXPECT_EQ(errorOf([&] { dates.checkedDate("updated"); }), JournalEntryError::Case::invalidEntry);

  struct Bad {
    const char* line;
  };
  // Each line has a known key with a value outside its accepted words: booleans take neither yes
  // nor a capital T.
  for (const char* line : {"status: later", "project: yes", "favorite: True", "due: tomorrow"}) {
    const OpenJournalDocument document(std::string("---\n") + line + "\n---\n");
    EXPECT_EQ(errorOf([&] { document.properties(std::nullopt); }), JournalEntryError::Case::invalidEntry) << line;
  }
  const OpenJournalDocument unset("---\nstatus: null\nproject:\n---\n");
  JournalKnowledge kept;
  kept.status = JournalKnowledgeStatus::done;
  kept.source = "https://example.org";
  // The entry passed in supplies what the note does not express. The status key is present and
  // null, so it clears the status; the source has no key in the note, so it is kept.
  const auto [organization, knowledge] = unset.properties(entry("x", {.knowledge = kept}));
  EXPECT_FALSE(knowledge.status);
  EXPECT_EQ(knowledge.source, kept.source);
}

TEST(OpenJournalDocument, MediaBlockRecognition) {
  // The body quotes something that looks like an opening marker. It must stay text, and only the
  // block added by render() may be cut.
  const std::string note = OpenJournalDocument::render(entry(), "r", "Notes/a.md", "Quote <!-- quorvane:media x -->", {"[Audio](a)"}, checksum);
  const OpenJournalDocument intact(note);
  ASSERT_TRUE(intact.generatedMedia);
  EXPECT_EQ(intact.editableBody(checksum), "Quote <!-- quorvane:media x -->");

  const OpenJournalDocument edited(replaced(note, "[Audio](a)", "[Audio](b)"));
  ASSERT_TRUE(edited.generatedMedia);
  // The block is still recognized, but its content is no longer what was generated. The whole body
  // is then returned, so the change made inside the block is not lost.
  EXPECT_EQ(edited.editableBody(checksum), edited.body);

  const OpenJournalDocument unclosed(replaced(note, "<!-- /quorvane:media -->\n", ""));
  EXPECT_FALSE(unclosed.generatedMedia);
}

TEST(OpenJournalDocument, Limits) {
  const std::string header = "---\nx: ";
  // The line is `x: ` plus the filling, so it measures 65536 bytes without its line end, the
  // largest accepted. One more byte is refused below.
  std::string frontMatter = header + std::string(65536 - 3, 'a') + "\n---\n";
  EXPECT_NO_THROW(OpenJournalDocument{frontMatter});
  frontMatter = header + std::string(65536 - 2, 'a') + "\n---\n";
  EXPECT_EQ(errorOf([&] { OpenJournalDocument{frontMatter}; }), JournalEntryError::Case::tooLarge);
  EXPECT_NO_THROW(OpenJournalDocument(std::string(OpenJournalDocument::maximumNoteBytes, 'a')));
  EXPECT_EQ(errorOf([] { OpenJournalDocument(std::string(OpenJournalDocument::maximumNoteBytes + 1, 'a')); }),
            JournalEntryError::Case::invalidEntry);
  // The byte FF occurs in no valid UTF-8 text.
  EXPECT_EQ(errorOf([] { OpenJournalDocument("a\xFF"); }), JournalEntryError::Case::invalidEntry);
  EXPECT_EQ(errorOf([] { OpenJournalDocument("---\ntags: []\ntags: [a]\n---\n"); }),
            JournalEntryError::Case::invalidEntry);
  EXPECT_EQ(errorOf([] {
              // A body of the maximum size leaves no room for the front matter. The refusal is
              // tooLarge here, whereas parsing a note that is too long gives invalidEntry.
              OpenJournalDocument::render(entry(), "r", "Notes/a.md", std::string(OpenJournalDocument::maximumNoteBytes, 'a'), {}, checksum);
            }),
            JournalEntryError::Case::tooLarge);
}

}  // namespace
}  // namespace quorvane
