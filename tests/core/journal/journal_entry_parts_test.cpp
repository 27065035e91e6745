// Organisation, place, audio, document and attachments of an entry.
#include <gtest/gtest.h>

#include <cmath>

#include "core/journal/journal_attachment.h"
#include "core/journal/journal_audio.h"
#include "core/journal/journal_document.h"
#include "core/journal/journal_organization.h"
#include "core/journal/journal_place.h"
#include "journal_fixtures.h"

namespace quorvane {
namespace {

using namespace testing_journal;
using Strings = std::vector<std::string>;
using Group = JournalOrganization::Group;

// The same input goes in as tags and as collections, since both lists follow the same rules. In
// the first row "  Work " is trimmed, "work" merges into it with the first spelling kept, the
// blank name is dropped, and sorting puts Travel first.
TEST(JournalOrganization, NormalisationTrimsMergesAndSorts) {
  struct Case {
    Strings given;
    Strings expected;
  };
  const Case cases[] = {
      {{"  Work ", "work", "", "Travel"}, {"Travel", "Work"}},
      {{"\u00A0\u3000Zen\u2029", "\t"}, {"Zen"}},
      // Canonical equivalence: é precomposed and e + combining acute are one name.
      {{"caf\u00E9", "CAFE\u0301", "cafe"}, {"cafe", "caf\u00E9"}},
      // Case without regard to locale: the German sharp s lower-cases to itself, İ to i + dot.
      {{"\u0130stanbul", "i\u0307STANBUL"}, {"\u0130stanbul"}},
      // Order by the composed lower-case bytes, a prefix first.
      {{"ab", "A", "B", "a\u00E9", "b\u00E0"}, {"A", "ab", "a\u00E9", "B", "b\u00E0"}},
      {{"Zèbre", "zebre", "Éclair", "eclair"}, {"eclair", "zebre", "Zèbre", "Éclair"}},
  };
  for (const auto& c : cases) {
    const JournalOrganization o(c.given, c.given);
    EXPECT_EQ(o.tags(), c.expected);
    EXPECT_EQ(o.collections(), c.expected);
  }
}

// These lists go in through unnormalized because the ordinary constructor would trim and merge
// them, hiding the faults validate must find.
TEST(JournalOrganization, ValidationOfStoredLists) {
  struct Case {
    Strings tags;
    Strings collections;
    bool valid;
  };
  Strings thirtyTwo, thirtyThree;
  // t0 to t31 go to thirtyTwo and t32 to thirtyThree, which then receives the other 32. Its 33
  // names are all different, so only the count can be refused.
  for (int i = 0; i < 33; ++i) (i < 32 ? thirtyTwo : thirtyThree).push_back("t" + std::to_string(i));
  thirtyThree.insert(thirtyThree.end(), thirtyTwo.begin(), thirtyTwo.end());
  std::string threeByte40;
  // The euro sign takes three UTF-8 bytes, so 40 of them make 120 bytes. Adding "a" gives 121
  // bytes but only 41 characters, which shows that the limit counts bytes.
  for (int i = 0; i < 40; ++i) threeByte40 += "\u20AC";
  const Case cases[] = {
      {{"b", "a"}, {}, true},           // unsorted is fine
      {{"Work"}, {"Work"}, true},       // a tag and a collection may share a name
      {{" Work"}, {}, false},
      {{"Work", "WORK"}, {}, false},
      {{"caf\u00E9", "cafe\u0301"}, {}, false},
      {thirtyTwo, {}, true},
      {thirtyThree, {}, false},
      {{threeByte40}, {}, true},
      {{threeByte40 + "a"}, {}, false},
      {{"a,b"}, {}, false},
      {{"a\u200Db"}, {}, false},
      {{"a\tb"}, {}, false},
      {{""}, {}, false},
      {{}, {"ok", " bad"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tags.empty() ? "collections" : c.tags[0]);
    const auto o = JournalOrganization::unnormalized(c.tags, c.collections);
    EXPECT_EQ(errorOf([&] { o.validate(); }), c.valid ? "none" : "invalidEntry");
  }
}

// A change finds the name without regard to outer spaces or case, renames or removes it, then
// normalises the list again. Renaming C to "a" beside "A" leaves only "A", as the earlier spelling
// wins. Normalising happens even when the name is absent, so {"b", "a", "a"} becomes {"a", "b"}.
TEST(JournalOrganization, ChangingRenamesMergesAndRemoves) {
  const auto home = JournalOrganization::unnormalized({"Home", "work"}, {"work"});
  struct Case {
    Strings tags;
    std::string name;
    std::optional<std::string> to;
    Strings expected;
  };
  const Case cases[] = {
      {{"Home", "work"}, " WORK ", "Office", {"Home", "Office"}},
      {{"Home", "work"}, " WORK ", std::nullopt, {"Home"}},
      {{"Home", "work"}, "work", "Work", {"Home", "Work"}},
      {{"A", "C"}, "C", "a", {"A"}},
      {{"Home", "work"}, "absent", "Other", {"Home", "work"}},
      {{"b", "a", "a"}, "absent", std::nullopt, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The collection shares the name "work" with the tags, so the check after it proves that only
    // the chosen group is changed.
    const auto o = JournalOrganization::unnormalized(c.tags, {"work"}).changing(Group::tag, c.name, c.to);
    EXPECT_EQ(o.tags(), c.expected);
    EXPECT_EQ(o.collections(), Strings{"work"});
  }
  // changing returns a new organisation and leaves home as it was, so both calls start from the
  // same lists.
  EXPECT_EQ(home.changing(Group::collection, "WORK", "Bureau").collections(), Strings{"Bureau"});
  EXPECT_EQ(home.changing(Group::collection, "WORK", "Bureau").tags(), (Strings{"Home", "work"}));

  // The first pair has a blank name to look for; the others have a bad replacement: blank, with a
  // comma, 121 bytes long, or with a control character. An unusable replacement is an error and is
  // not taken as a removal.
  for (const auto& [name, to] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"  ", "x"}, {"work", " \t"}, {"work", "a,b"}, {"work", std::string(121, 'a')}, {"work", "a\u0007"}}) {
    SCOPED_TRACE(name + " -> " + to.value_or("(none)"));
    EXPECT_EQ(errorOf([&] { home.changing(Group::tag, name, to); }), "invalidEntry");
  }
  // An organisation that was already invalid fails once normalised again.
  Strings many;
  // Removing one of the 40 names leaves 39, still above the limit of 32.
  for (int i = 0; i < 40; ++i) many.push_back("n" + std::to_string(i));
  EXPECT_EQ(errorOf([&] { JournalOrganization::unnormalized(many, {}).changing(Group::tag, "n1", std::nullopt); }),
            "invalidEntry");
  EXPECT_EQ(JournalOrganization::groupFromRawValue("collection"), Group::collection);
  EXPECT_EQ(JournalOrganization::groupFromRawValue("Tag"), std::nullopt);
}

// Storing and reading do not normalise: the leading space and the duplicate survive the round
// trip, so validate can still see them. Both lists are required members, and leaving out
// collections is a JSON error.
TEST(JournalOrganization, JsonKeepsTheListsAsStored) {
  const auto o = JournalOrganization::unnormalized({" b", "a", "a"}, {});
  const std::string json = json::write(o.encode(), json::Style::compactSorted);
  EXPECT_EQ(json, R"({"collections":[],"tags":[" b","a","a"]})");
  const json::Value value = json::parse(json);
  EXPECT_EQ(JournalOrganization::decode(json::Reader(value)), o);
  const json::Value missing = json::parse(R"({"tags":[]})");
  EXPECT_THROW(JournalOrganization::decode(json::Reader(missing)), json::DecodingError);
}

TEST(JournalPlace, Validation) {
  const double inf = INFINITY;
  struct Case {
    JournalPlace place;
    bool valid;
  };
  // Coordinates come as a pair or not at all, and the bounds of 90 and 180 degrees are themselves
  // allowed. The name limit is 500 bytes: 499 letters plus "é" make 500 characters but 501 bytes.
  const Case cases[] = {
      {{"Lyon", std::nullopt, std::nullopt}, true},
      {{"Pôle", 90, -180}, true},
      {{"Sud", -90, 180}, true},
      {{"Lyon", 45, std::nullopt}, false},
      {{"Lyon", 90.000001, 0}, false},
      {{"Lyon", 0, inf}, false},
      {{"Lyon", NAN, 0}, false},
      {{" \n", std::nullopt, std::nullopt}, false},
      {{std::string(500, 'p'), std::nullopt, std::nullopt}, true},
      {{std::string(499, 'p') + "é", std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place.name.substr(0, 12));
    EXPECT_EQ(errorOf([&] { c.place.validate(); }), c.valid ? "none" : "invalidEntry");
  }
}

TEST(JournalAudio, Validation) {
  struct Case {
    JournalAudio audio;
    bool valid;
  };
  // Eleven bytes is one short of the minimum. The second sample is long enough but has a changed
  // byte at offset 4, so only the check of the container signature can refuse it.
  std::string eleven = m4a(12);
  eleven.pop_back();
  std::string noBox = m4a(64);
  noBox[4] = 'F';
  // A duration must be above 0 and at most 1200 seconds, and NaN must fail as well although it
  // compares false with both bounds. The data may hold 12 to 16,777,216 bytes (16 MiB), both ends
  // included.
  const Case cases[] = {
      {{m4a(12), 1200}, true},
      {{m4a(12), 0}, false},
      {{m4a(12), -1}, false},
      {{m4a(12), 1200.5}, false},
      {{m4a(12), NAN}, false},
      {{eleven, 5}, false},
      {{noBox, 5}, false},
      {{m4a(16'777'216), 5}, true},
      {{m4a(16'777'217), 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.audio.data.size()) + " bytes, " + std::to_string(c.audio.duration) + " s");
    EXPECT_EQ(errorOf([&] { c.audio.validate(); }), c.valid ? "none" : "invalidEntry");
  }
}

TEST(JournalDocument, ValidationAndStorageFolder) {
  using Kind = JournalDocument::Kind;
  std::vector<Uuid> twelve, thirteen;
  // The first twelve ids go to one list and the last to the other, which then takes the twelve
  // too, giving 13 distinct folders.
  for (int i = 0; i < 13; ++i) (i < 12 ? twelve : thirteen).push_back(Uuid::random());
  thirteen.insert(thirteen.end(), twelve.begin(), twelve.end());
  struct Case {
    JournalDocument document;
    bool valid;
  };
  // A journal document takes no parent folders. For the others the limit is 12, a folder may not
  // appear twice, and the entry's own id may not be among its parents, as that would put it inside
  // itself.
  const Case cases[] = {
      {{Kind::journal, {}, std::nullopt}, true},
      {{Kind::journal, {kFolderA}, std::nullopt}, false},
      {{Kind::page, twelve, std::nullopt}, true},
      {{Kind::page, thirteen, std::nullopt}, false},
      {{Kind::page, {kFolderA, kFolderA}, std::nullopt}, false},
      {{Kind::folder, {kEntryID}, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { c.document.validate(kEntryID); }), c.valid ? "none" : "invalidEntry");
  }
  const std::string id = kEntryID.lowerString();
  // Pages and folders share the "pages" root, the parents keep their given order, and position has
  // no part in the path.
  EXPECT_EQ((JournalDocument{Kind::journal, {}, std::nullopt}.directory(kEntryID)), "journal/" + id);
  EXPECT_EQ((JournalDocument{Kind::page, {}, std::nullopt}.directory(kEntryID)), "pages/" + id);
  EXPECT_EQ((JournalDocument{Kind::folder, {kFolderB, kFolderA}, 7}.directory(kEntryID)),
            "pages/" + kFolderB.lowerString() + "/" + kFolderA.lowerString() + "/" + id);
  // The deepest folder a revision may lie in is still a valid revision folder.
  const std::string deepest = JournalDocument{Kind::page, twelve, std::nullopt}.directory(kEntryID);
  // Ties two limits together: if documents allowed more parents than JournalEntryFile accepts, a
  // valid entry would get a folder whose name cannot be parsed.
  EXPECT_EQ(JournalEntryFile(revisionName(kEntryID), deepest).directory(), deepest);

  const json::Value bad = json::parse(R"({"kind":"chapter","folders":[]})");
  EXPECT_THROW(JournalDocument::decode(json::Reader(bad)), json::DecodingError);
  // JSON accepts a lower-case id, whereas folder names on disk accept no upper case.
  const json::Value lower = json::parse(R"({"kind":"page","folders":["aaaaaaaa-0000-4000-8000-000000000001"]})");
  EXPECT_EQ(JournalDocument::decode(json::Reader(lower)).folders, std::vector<Uuid>{kFolderA});
}

TEST(JournalAttachment, NamesAndSizes) {
  // Besides separators and control characters, the invisible mark U+200E is refused. 241 bytes is
  // one over the limit.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a\tb", "a\u200Eb", std::string(241, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { JournalAttachment{kOtherID, name, ""}.validate(); }), "invalidFilename");
  }
  // Leading dots are fine; only the whole names "." and ".." are refused.
  for (const std::string& name : std::vector<std::string>{".hidden", "..notes", "rapport été.pdf", std::string(240, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { JournalAttachment{kOtherID, name, ""}.validate(); }), "none");
  }
  EXPECT_EQ(errorOf([&] { JournalAttachment{kOtherID, "a", std::string(16'777'217, 'x')}.validate(); }), "tooLarge");

  const auto list = [](int count, size_t bytes) {
    std::vector<JournalAttachment> out;
    // Random ids keep the duplicate check out of the size and count cases.
    for (int i = 0; i < count; ++i) out.push_back({Uuid::random(), "a", std::string(bytes, 'x')});
    return out;
  };
  constexpr size_t MiB = 1 << 20;
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(list(10, 2 * MiB)); }), "none");
  // Empty attachments leave the total at zero, so only the count of 11 can be at fault.
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(list(11, 0)); }), "tooLarge");
  // Two files of 12 MiB reach the 24 MiB total exactly, while each stays under its own limit of 16
  // MiB. One more byte then breaks the total alone.
  auto pair = list(2, 12 * MiB);
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(pair); }), "none");
  pair[1].data.push_back('x');
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(pair); }), "tooLarge");
  // Two small files with one id are reported as tooLarge too, although neither the count nor the
  // size is exceeded.
  auto twins = list(2, 1);
  twins[1].id = twins[0].id;
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(twins); }), "tooLarge");
  // The list checks come before the names.
  pair[0].filename = "..";
  // pair is still one byte over the total and now has a bad name as well, so the error returned
  // shows which check ran first.
  EXPECT_EQ(errorOf([&] { JournalAttachment::validate(pair); }), "tooLarge");
}

}  // namespace
}  // namespace quorvane
