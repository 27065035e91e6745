/*
 * Checks how an entry is built, validated, written as JSON and read back. Building derives the
 * schema version and leaves out empty blocks; encoding gives one fixed text for one content and
 * refuses what could not be read again; decoding keeps what it finds. Failures come in two kinds
 * that the tests keep apart: JournalEntryError cases, named through errorOf, for broken rules and
 * sizes, and json::DecodingError for malformed input. Several tests change members after building,
 * which does not derive the version again.
 */
#include "core/journal/journal_entry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/common/json.h"
#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;

JournalKnowledge favourite() {
  JournalKnowledge k;
  k.favorite = false;  // false is a value: the block is not empty
  return k;
}

TEST(JournalEntry, SchemaVersionIsDerivedFromTheContent) {
  struct Case {
    const char* name;
    std::optional<JournalKnowledge> knowledge;
    std::optional<std::vector<std::string>> supersedes;
    int64_t version;
    bool keepsKnowledge;
  };
  const std::vector<std::string> one{revisionName(kEntryID)};
  // Knowledge with content gives version 3. Without it, a supersedes list gives 2, even an empty
  // one because its presence counts, and no list gives 1. An empty knowledge block is dropped, so
  // it neither raises the version nor survives in the entry.
  const Case cases[] = {
      {"first revision", std::nullopt, std::nullopt, 1, false},
      {"empty knowledge, first", JournalKnowledge(), std::nullopt, 1, false},
      {"later revision", std::nullopt, one, 2, false},
      {"empty supersedes list", std::nullopt, std::vector<std::string>{}, 2, false},
      {"empty knowledge, later", JournalKnowledge(), one, 2, false},
      {"knowledge, first", favourite(), std::nullopt, 3, true},
      {"knowledge, later", favourite(), one, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalEntry e = entry("x", {.knowledge = c.knowledge}, {.supersedes = c.supersedes});
    EXPECT_EQ(e.schemaVersion, c.version);
    EXPECT_EQ(e.knowledge.has_value(), c.keepsKnowledge);
    EXPECT_FALSE(e.openSource.has_value());
  }
}

TEST(JournalEntry, EmptyListsAreLeftOutAndAnEmptySupersedesListIsRefused) {
  const JournalEntry e = entry("x", {.extraPhotos = std::vector<std::string>{},
                                     .attachments = std::vector<JournalAttachment>{}});
  // The empty lists are already gone from the entry itself, so the JSON has no key to write for
  // them.
  EXPECT_FALSE(e.extraPhotos);
  EXPECT_FALSE(e.attachments);
  const std::string json = JournalEntry::encode(e);
  EXPECT_EQ(json.find("extraPhotos"), std::string::npos);
  EXPECT_EQ(json.find("attachments"), std::string::npos);

  // Unlike the lists above, this one is kept when the entry is built, and the refusal comes on
  // encoding.
  JournalEntry::Bookkeeping later{.updatedAt = updatedAt(), .supersedes = std::vector<std::string>{}};
  EXPECT_EQ(errorOf([&] { JournalEntry::encode(entry("x", {}, later)); }), "invalidEntry");
}

TEST(JournalEntry, EncodesSortedPrettyJsonWithUnescapedSlashes) {
  JournalEntry e = laterEntry("Voir https://exemple.fr/a/b");
  e.place = JournalPlace{"Lyon", 45.75, 4.85};
  e.document = JournalDocument{JournalDocument::Kind::journal, {}, 3};
  e.organization = JournalOrganization({"b", "A"}, {});
  // The absent third value leaves no key in the text, whereas the second is present and is
  // written.
  e.openSource = OpenJournalSource{"Journal/2024/note.md", "", std::nullopt};
  const std::string json = JournalEntry::encode(e);
  // The comparison is byte for byte: keys sorted at each level, a space on both sides of the
  // colon, slashes unescaped, and a blank line inside an empty array. The tags appear as A, b
  // because the organisation sorted them when it was built.
  const std::string expected = R"({
  "createdAt" : "2024-05-01T08:30:00Z",
  "document" : {
    "folders" : [

    ],
    "kind" : "journal",
    "position" : 3
  },
  "id" : "6F9619FF-8B86-D011-B42D-00C04FC964FF",
  "openSource" : {
    "path" : "Journal/2024/note.md",
    "properties" : ""
  },
  "organization" : {
    "collections" : [

    ],
    "tags" : [
      "A",
      "b"
    ]
  },
  "place" : {
    "latitude" : 45.75,
    "longitude" : 4.85,
    "name" : "Lyon"
  },
  "schemaVersion" : 2,
  "supersedes" : [
    ")" + revisionName(kEntryID) + R"("
  ],
  "text" : "Voir https://exemple.fr/a/b",
  "updatedAt" : "2024-05-02T09:00:00Z"
})";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(JournalEntry::decode(json), e);
}

TEST(JournalEntry, TheSameEntryAlwaysGivesTheSameBytes) {
  // 0.1 + 0.2 is 0.30000000000000004, so a writer that rounded to fewer digits would read back 0.3
  // and break the equality. The handwriting bytes are not printable text and have to survive as
  // well.
  JournalEntry e = entry("é/ü", {.photo = jpeg(40), .extraPhotos = std::vector<std::string>{jpeg(9)},
                                 .handwriting = std::string("\x01\x02", 2), .audio = audioOf(0.1 + 0.2)});
  e.attachments = std::vector<JournalAttachment>{{kOtherID, "b.pdf", "x"}, {kFolderA, "a.pdf", "y"}};
  const std::string first = JournalEntry::encode(e);
  const JournalEntry copy = JournalEntry::decode(first);
  EXPECT_EQ(copy, e);
  EXPECT_EQ(JournalEntry::encode(copy), first);
  // The audio duration is compared for equality later: the shortest text must read back exactly.
  EXPECT_EQ(copy.audio->duration, 0.1 + 0.2);
}

TEST(JournalEntry, DoublesReadBackExactly) {
  // Includes the smallest positive double, 5e-324, and values around the longest duration, 1200,
  // which a rounded text would be likely to change.
  for (double d : {0.30000000000000004, 1e-7, 1199.9999999999998, 5e-324, 1.0, 1200.0, 0.1}) {
    SCOPED_TRACE(d);
    JournalEntry e = entry("x");
    // Dividing by 100 keeps the coordinates in range: 1200 becomes 12, while 1200 itself is no
    // latitude. 5e-324 / 100 becomes zero, and its negative still compares equal to it.
    e.place = JournalPlace{"P", d / 100, -d / 100};
    e.audio = audioOf(d);
    const JournalEntry back = JournalEntry::decode(JournalEntry::encode(e));
    EXPECT_EQ(back.audio->duration, d);
    EXPECT_EQ(*back.place->latitude, d / 100);
    EXPECT_EQ(*back.place->longitude, -d / 100);
  }
}

TEST(JournalEntry, DatesAreWholeSecondsAndOnlyWritableDatesEncode) {
  JournalEntry e = entry("x");
  // The fraction is dropped in writing, so 08:30:00.75 reads back as 08:30:00. An entry with such
  // a time is therefore not equal to its own round trip.
  e.createdAt = Date::fromSeconds(createdAt().secondsSince1970 + 0.75);
  const JournalEntry back = JournalEntry::decode(JournalEntry::encode(e));
  EXPECT_EQ(back.createdAt, createdAt());
  EXPECT_NE(back, e);

  // Finite dates pass validation, but only the years 0001 to 9999 can be written and read back.
  for (double seconds : {dateFromUTC(10000, 1, 1).secondsSince1970, dateFromUTC(0, 12, 31).secondsSince1970, 1e300}) {
    SCOPED_TRACE(seconds);
    JournalEntry far = entry("x");
    far.createdAt = Date::fromSeconds(seconds);
    // validate alone does not prove that an entry can be stored; the year limits apply only when
    // the date is written.
    EXPECT_EQ(errorOf([&] { far.validate(); }), "none");
    EXPECT_EQ(errorOf([&] { JournalEntry::encode(far); }), "invalidEntry");
  }
  JournalEntry edge = entry("x");
  edge.createdAt = dateFromUTC(9999, 12, 31, 23, 59, 59);
  EXPECT_EQ(JournalEntry::decode(JournalEntry::encode(edge)).createdAt, edge.createdAt);
  // Both ends of the writable range are included, from the first second of year 1 to the last of
  // 9999.
  edge.createdAt = dateFromUTC(1, 1, 1);
  EXPECT_EQ(JournalEntry::decode(JournalEntry::encode(edge)).createdAt, edge.createdAt);

  JournalEntry knowledgeDate = entry("x");
  knowledgeDate.knowledge = JournalKnowledge();
  knowledgeDate.knowledge->dueAt = Date::fromSeconds(1e15);
  // The knowledge was added after building, so the version has to be set by hand to match it. That
  // leaves the date, millions of years ahead, as the only fault.
  knowledgeDate.schemaVersion = 3;
  EXPECT_EQ(errorOf([&] { JournalEntry::encode(knowledgeDate); }), "invalidEntry");
}

TEST(JournalEntry, TheFileSizeCapHoldsAtExactly48MiB) {
  constexpr int64_t cap = JournalEntry::maximumFileBytes;
  // Pad a valid revision with white space to exactly the cap: it is parsed and accepted.
  std::string json = JournalEntry::encode(entry("x"));
  // Inserting before the closing brace keeps the padding inside the object. The count is the cap
  // minus the present size, so the total comes to exactly 50,331,648 bytes.
  json.insert(json.size() - 1, static_cast<size_t>(cap) - json.size(), ' ');
  ASSERT_EQ(static_cast<int64_t>(json.size()), cap);
  EXPECT_EQ(JournalEntry::decode(json), entry("x"));
  // One byte more is refused before parsing: it would not even be JSON.
  std::string over(static_cast<size_t>(cap) + 1, '#');
  // '#' cannot start a JSON document, so tooLarge instead of a JSON error proves that the size is
  // checked first.
  EXPECT_EQ(errorOf([&] { JournalEntry::decode(over); }), "tooLarge");

  // Encoding: media within their own limits, an attachment and the text sized so that the
  // JSON is exactly the cap; one more byte of text is refused.
  JournalEntry big = entry("x");
  big.photo = jpeg(JournalEntry::maximumPhotoBytes);
  big.extraPhotos = std::vector<std::string>{jpeg(JournalEntry::maximumPhotoBytes)};
  big.audio = JournalAudio{m4a(JournalAudio::maximumBytes), 10};
  big.attachments = std::vector<JournalAttachment>{{kOtherID, "a", std::string(4'000'000, 'a')}};
  // Base64 turns three bytes into four characters, so the attachment closes the gap in steps of
  // four and the text fills the rest one byte at a time. A deficit of 10 adds 10 / 4 * 3 = 6
  // bytes, which become 8 characters, and then 2 letters of text. Adding whole groups of three
  // leaves the padding at the end unchanged.
  const int64_t deficit = cap - static_cast<int64_t>(JournalEntry::encode(big).size());
  // A negative deficit would turn into a huge count in the size_t casts below.
  ASSERT_GT(deficit, 0);
  (*big.attachments)[0].data.append(static_cast<size_t>(deficit / 4 * 3), 'a');
  big.text.append(static_cast<size_t>(deficit % 4), 'x');
  EXPECT_EQ(static_cast<int64_t>(JournalEntry::encode(big).size()), cap);
  big.text.push_back('x');
  EXPECT_EQ(errorOf([&] { JournalEntry::encode(big); }), "tooLarge");
}

TEST(JournalEntry, DecodingKeepsWhatItReads) {
  const std::string base = R"({"schemaVersion":1,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                           R"("createdAt":"2024-05-01T08:30:00Z","text":"t",)";
  // An empty knowledge block stays as read under version 1 and is refused under version 3.
  const JournalEntry kept = JournalEntry::decode(base + R"("knowledge":{}})");
  // Building an entry would have dropped this block. Decoding does not, so an entry read from a
  // file can hold an empty block that a new one cannot.
  ASSERT_TRUE(kept.knowledge);
  EXPECT_TRUE(kept.knowledge->isEmpty());
  std::string v3 = base + R"("knowledge":{}})";
  // 17 is the length of the searched text with its quotes, colon and digit, so just the version
  // changes.
  v3.replace(v3.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":3");
  EXPECT_EQ(errorOf([&] { JournalEntry::decode(v3); }), "invalidEntry");
  // Unknown members are ignored; null means absent; the id is read in either case.
  const JournalEntry e = JournalEntry::decode(base + R"("futureKey":[1,2],"photo":null,"place":null})");
  EXPECT_EQ(e, entry("t"));
  // Members that are not known are lost when the entry is written again.
  EXPECT_EQ(JournalEntry::encode(e).find("futureKey"), std::string::npos);
}

TEST(JournalEntry, MalformedJsonGivesTheReadersError) {
  // Has no closing brace, so each case can add further members and close the object itself.
  const std::string base = R"({"schemaVersion":1,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                           R"("createdAt":"2024-05-01T08:30:00Z","text":"t")";
  // Besides broken syntax these cover a missing schemaVersion, a fraction where an integer is
  // needed, bad base64 and enum names in the wrong case. They must end as a JSON error and not as
  // a JournalEntryError. In the duplicate row the later "1" is the value that counts, so the valid
  // number before it does not help.
  const std::string cases[] = {
      "",
      "[]",
      base,                                        // unterminated
      base + R"(,"schemaVersion":"1"})",           // duplicate key with the wrong type
      R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","createdAt":"2024-05-01T08:30:00Z","text":"t"})",
      base + R"(,"photo":"not base64!"})",
      base + R"(,"createdAt2":1})" + "x",
      R"({"schemaVersion":1.5,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","createdAt":"2024-05-01T08:30:00Z","text":"t"})",
      base + R"(,"document":{"kind":"Journal","folders":[]}})",
      base + R"(,"knowledge":{"status":"Inbox"}})",
      std::string(100000, '[') + std::string(100000, ']'),  // deeper than the reader's limit
  };
  for (const auto& json : cases) {
    // Cuts the text because the nesting case is 200,000 characters long.
    SCOPED_TRACE(json.substr(0, 120));
    EXPECT_THROW(JournalEntry::decode(json), json::DecodingError);
  }
}

TEST(JournalEntry, DeletionAndEquality) {
  JournalEntry trashed = laterEntry("x", {}, {.deletedAt = updatedAt()});
  EXPECT_TRUE(trashed.isDeleted());
  JournalEntry restored = laterEntry("x");
  EXPECT_FALSE(restored.isDeleted());
  EXPECT_NE(trashed, restored);
  // Giving both entries the same deletion date makes them equal again, so deletedAt takes part in
  // equality and is the only thing that told them apart.
  restored.deletedAt = updatedAt();
  EXPECT_EQ(trashed, restored);
}

}  // namespace
}  // namespace quorvane
