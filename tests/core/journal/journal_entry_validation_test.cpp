/*
 * Checks which error, if any, JournalEntry::validate throws for entries that are sound, at a limit
 * or just past it. Two table tests hand their rows to run(), which builds an entry, validates it
 * with the row's detachedMedia flag and the entry's own audio duration, and compares the name from
 * errorOf() with the expected one. Rows that break two rules at once pin the order of the checks,
 * since only the first error thrown is seen. The last test calls validate directly, to vary the
 * duration apart from the entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

// One card is enough to make the block count as content, even with an empty card text: an entry
// with blank text passes once it carries this board.
JournalKnowledge boardWithCard() {
  JournalKnowledge k;
  k.board = JournalBoard({JournalBoard::Card(kOtherID, "", 1, 1, JournalBoard::Color::blue)}, {});
  return k;
}

JournalDocument folderDocument() { return JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt}; }
JournalDocument pageDocument() { return JournalDocument{JournalDocument::Kind::page, {}, std::nullopt}; }

// Pads the loop index to 64 lower-case hex digits, so the names differ and all belong to kEntryID;
// index 10 gives 63 zeros and an "a". With distinct, well-formed names, a list of 65 can fail only
// on its length. The buffer holds the 64 digits and the closing null.
std::vector<std::string> names(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char digest[65];
    snprintf(digest, sizeof digest, "%064x", i);
    out.push_back(JournalEntryFile::filename(kEntryID, digest));
  }
  return out;
}

// The entry comes from a function, so it is built inside run() under the row's trace. The expected
// text is what errorOf() returns: "none" or the case name of a JournalEntryError.
struct Case {
  const char* name;
  std::function<JournalEntry()> make;
  const char* expected;
  bool detachedMedia = false;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built outside errorOf(), so an exception from construction fails the test instead of passing
    // for a validation result.
    const JournalEntry e = c.make();
    EXPECT_EQ(errorOf([&] { e.validate(c.detachedMedia, e.audio ? std::optional(e.audio->duration) : std::nullopt); }),
              c.expected);
  }
}

// Blank text fails on a first revision but passes with detached media, a board card, a page
// document or a later revision. Empty handwriting also gets past the blank check, then fails on
// its size with tooLarge. Rows that need a mismatched version assign schemaVersion after
// construction, because the constructor picks a version that fits: the board card passes untouched
// and fails once the version is set back to 1.
TEST(JournalEntryValidation, VersionRevisionFormAndContent) {
  run({
      {"valid first revision", [] { return entry(); }, "none"},
      {"version 0 with a blank text (rule 1 first)", [] { auto e = entry(" "); e.schemaVersion = 0; return e; }, "invalidEntry"},
      {"version 4", [] { auto e = entry(); e.schemaVersion = 4; return e; }, "invalidEntry"},
      {"version 3 without knowledge", [] { auto e = entry(); e.schemaVersion = 3; return e; }, "invalidEntry"},
      {"version 1 with knowledge", [] { auto e = entry("x", {.knowledge = boardWithCard()}); e.schemaVersion = 1; return e; }, "invalidEntry"},
      {"version 1 with an empty block", [] { auto e = entry(); e.knowledge = JournalKnowledge(); return e; }, "none"},
      {"NaN creation date", [] { auto e = entry(); e.createdAt = Date::fromSeconds(NAN); return e; }, "invalidEntry"},
      {"text of 1,000,000 bytes", [] { return entry(std::string(1'000'000, 'a')); }, "none"},
      {"text of 1,000,001 bytes", [] { return entry(std::string(1'000'001, 'a')); }, "invalidEntry"},
      {"blank first revision", [] { return entry(" \n\t\u2028"); }, "invalidEntry"},
      {"blank header with detached media", [] { return entry(" "); }, "none", true},
      {"only extra photos", [] { return entry("", {.extraPhotos = std::vector{jpeg(8)}}); }, "invalidEntry"},
      {"blank text and a board card", [] { return entry("", {.knowledge = boardWithCard()}); }, "none"},
      {"blank text and empty handwriting (content, then too large)", [] { return entry("", {.handwriting = ""}); }, "tooLarge"},
      {"blank later revision of a journal entry", [] { return laterEntry(""); }, "none"},
      {"blank page, first revision", [] { return entry("", {.document = pageDocument()}); }, "none"},
      {"blank folder", [] { return entry(" ", {.document = folderDocument()}); }, "invalidEntry"},
      {"version 1 with deletedAt", [] { return entry("x", {}, {.deletedAt = updatedAt()}); }, "invalidEntry"},
      {"version 1 with updatedAt", [] { return entry("x", {}, {.updatedAt = updatedAt()}); }, "invalidEntry"},
      {"version 2 without updatedAt", [] { auto e = laterEntry(); e.updatedAt.reset(); return e; }, "invalidEntry"},
      {"version 2, infinite deletedAt", [] { return laterEntry("x", {}, {.deletedAt = Date::fromSeconds(INFINITY)}); }, "invalidEntry"},
      {"64 names", [] { auto e = laterEntry(); e.supersedes = names(64); return e; }, "none"},
      {"65 names", [] { auto e = laterEntry(); e.supersedes = names(65); return e; }, "invalidEntry"},
      {"repeated name", [] { auto e = laterEntry(); e.supersedes = std::vector(2, revisionName(kEntryID)); return e; }, "invalidEntry"},
      {"name of another entry", [] { auto e = laterEntry(); e.supersedes = std::vector{revisionName(kOtherID)}; return e; }, "invalidEntry"},
      {"upper-case name", [] {
         // A digest of 64 "A" has the right length, so only the letter case is wrong. That is a
         // fault of form and gives invalidFilename, not invalidEntry.
         auto e = laterEntry();
         std::string name = revisionName(kEntryID, 'A');
         e.supersedes = std::vector{name};
         return e; }, "invalidFilename"},
      {"malformed name before a foreign one", [] {
         // The foreign name alone would give invalidEntry; the malformed one ahead of it decides
         // the error.
         auto e = laterEntry();
         e.supersedes = std::vector<std::string>{"x.entry", revisionName(kOtherID)};
         return e; }, "invalidFilename"},
  });
}

// The folder limit counts bytes: 199 letters and a two-byte "é" are 200 characters but 201 bytes,
// and fail. A folder is refused for the mere presence of an attachment list or knowledge block,
// even an empty one, which other entries may carry. Size errors differ by field: oversized
// handwriting gives tooLarge, an oversized photo invalidPhoto.
TEST(JournalEntryValidation, BlocksFolderRuleAndMedia) {
  run({
      {"open source with a bad path", [] { auto e = entry(); e.openSource = OpenJournalSource{"Autre/a.md", "", std::nullopt}; return e; }, "invalidEntry"},
      {"document naming the entry itself", [] { return entry("x", {.document = JournalDocument{JournalDocument::Kind::page, {kEntryID}, std::nullopt}}); }, "invalidEntry"},
      {"organisation with a comma", [] { return entry("x", {.organization = JournalOrganization::unnormalized({"a,b"}, {})}); }, "invalidEntry"},
      {"folder of 200 bytes", [] { return entry(std::string(100, 'a') + std::string(50, 'b') + std::string(25, 'c') + std::string(25, 'd'), {.document = folderDocument()}); }, "none"},
      {"folder of 201 bytes", [] { return entry(std::string(199, 'a') + "é", {.document = folderDocument()}); }, "invalidEntry"},
      {"folder with a line feed", [] { return entry("a\nb", {.document = folderDocument()}); }, "invalidEntry"},
      {"folder with U+2028", [] { return entry("a\u2028b", {.document = folderDocument()}); }, "invalidEntry"},
      {"folder with U+0085", [] { return entry("a\u0085b", {.document = folderDocument()}); }, "invalidEntry"},
      {"folder as a detached header", [] { return entry("Dossier", {.document = folderDocument()}); }, "invalidEntry", true},
      {"folder with an empty attachment list", [] { auto e = entry("Dossier", {.document = folderDocument()}); e.attachments = std::vector<JournalAttachment>{}; return e; }, "invalidEntry"},
      {"folder with an empty knowledge block", [] { auto e = entry("Dossier", {.document = folderDocument()}); e.knowledge = JournalKnowledge(); return e; }, "invalidEntry"},
      {"folder with a place", [] { return entry("Dossier", {.place = JournalPlace{"Lyon", std::nullopt, std::nullopt}, .document = folderDocument()}); }, "invalidEntry"},
      {"empty attachment list elsewhere", [] { auto e = entry(); e.attachments = std::vector<JournalAttachment>{}; return e; }, "none"},
      {"too many attachments before a bad name", [] {
         // Eleven attachments break the count and their names break the form; tooLarge shows that
         // the count is checked first. Random ids keep a repeated id from being the cause.
         std::vector<JournalAttachment> list;
         for (int i = 0; i < 11; ++i) list.push_back({Uuid::random(), "../x", ""});
         return entry("x", {.attachments = list}); }, "tooLarge"},
      {"bad attachment name", [] { return entry("x", {.attachments = std::vector<JournalAttachment>{{kOtherID, "a/b", ""}}}); }, "invalidFilename"},
      {"transcript without audio", [] {
         // Without audio, run() passes no duration, and a segment at 0 has nothing to be checked
         // against.
         JournalKnowledge k;
         k.transcript = std::vector<JournalTranscriptSegment>{{0, "a"}};
         return entry("x", {.knowledge = k}); }, "invalidEntry"},
      {"transcript with audio", [] {
         // The second segment starts at 2 in audio of 2 seconds: a start equal to the duration is
         // allowed.
         JournalKnowledge k;
         k.transcript = std::vector<JournalTranscriptSegment>{{0, "a"}, {2, "b"}};
         return entry("x", {.knowledge = k, .audio = audioOf(2)}); }, "none"},
      {"place before audio", [] { return entry("x", {.place = JournalPlace{" ", 1, 2}, .audio = audioOf(0)}); }, "invalidEntry"},
      {"audio of 0 seconds", [] { return entry("x", {.audio = audioOf(0)}); }, "invalidEntry"},
      {"handwriting of 2 MiB", [] { return entry("", {.handwriting = std::string(2'097'152, 'h')}); }, "none"},
      {"handwriting of 2 MiB + 1", [] { return entry("", {.handwriting = std::string(2'097'153, 'h')}); }, "tooLarge"},
      {"handwriting too large before a bad photo", [] { return entry("", {.photo = "png", .handwriting = ""}); }, "tooLarge"},
      {"photo of 8 MiB", [] { return entry("", {.photo = jpeg(8'388'608)}); }, "none"},
      {"photo of 8 MiB + 1", [] { return entry("", {.photo = jpeg(8'388'609)}); }, "invalidPhoto"},
      {"photo of 3 bytes", [] { return entry("", {.photo = std::string("\xFF\xD8\xD9", 3)}); }, "invalidPhoto"},
      {"smallest photo", [] { return entry("", {.photo = jpeg(4)}); }, "none"},
      {"PNG photo", [] { return entry("", {.photo = std::string("\x89PNG\r\n\x1a\n\xFF\xD9", 10)}); }, "invalidPhoto"},
      {"JPEG cut short", [] { std::string p = jpeg(100); p.pop_back(); return entry("", {.photo = p}); }, "invalidPhoto"},
      {"nine extra photos", [] { return entry("", {.photo = jpeg(4), .extraPhotos = std::vector(9, jpeg(4))}); }, "none"},
      {"ten valid extra photos", [] { return entry("", {.photo = jpeg(4), .extraPhotos = std::vector(10, jpeg(4))}); }, "invalidEntry"},
      {"ten extra photos, the tenth invalid", [] {
         // Ten sound extra photos give invalidEntry for their number. Spoiling index 9, the tenth,
         // turns that into invalidPhoto, so the bytes are checked before the count, even past the
         // ninth photo.
         auto photos = std::vector(10, jpeg(4));
         photos[9] = "bad!";
         return entry("", {.photo = jpeg(4), .extraPhotos = photos}); }, "invalidPhoto"},
      {"extra photos without photo", [] { return entry("x", {.extraPhotos = std::vector{jpeg(4)}}); }, "invalidEntry"},
      {"invalid extra photo without photo", [] { return entry("x", {.extraPhotos = std::vector<std::string>{"no"}}); }, "invalidPhoto"},
  });
}

// The header has no audio of its own, so the limit can come only from the argument. The last
// segment starts at 30: a duration of 30 admits it, 29 does not, and no duration refuses the
// transcript.
TEST(JournalEntryValidation, TheTranscriptIsCheckedAgainstTheDurationGiven) {
  JournalKnowledge k;
  k.transcript = std::vector<JournalTranscriptSegment>{{0, "a"}, {30, "b"}};
  const JournalEntry header = entry(" ", {.knowledge = k});
  EXPECT_EQ(errorOf([&] { header.validate(true, 30.0); }), "none");
  EXPECT_EQ(errorOf([&] { header.validate(true, 29.0); }), "invalidEntry");
  EXPECT_EQ(errorOf([&] { header.validate(true, std::nullopt); }), "invalidEntry");
  // validate() takes the entry's own audio.
  EXPECT_EQ(errorOf([&] { entry("x", {.knowledge = k, .audio = audioOf(30)}).validate(); }), "none");
}

}  // namespace
}  // namespace quorvane
