/*
 * Checks how two versions of one memo's metadata are merged. Title, tags and note each follow
 * their own modification date, and on equal dates the text that orders last wins and the conflict
 * is recorded. Fields that identify the recording must agree or the merge throws, while the
 * remaining differences tested here resolve to the local side. The tests edit copies of one
 * sample, merge them, and compare the merged value, the sets of groups taken from each side and
 * the divergences.
 */
#include "core/memos/metadata_merge.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "memo_fixtures.h"

namespace quorvane {
namespace {

using testing::sampleMetadata;
using Edit = MetadataMerge::SimultaneousEdit;
using Immutable = MetadataMerge::ImmutableFieldsDiffer;

// Three ascending instants on one day, so that a case can say which side is newer and which date
// must survive.
const Date kNine = dateFromUTC(2026, 3, 2, 9), kTen = dateFromUTC(2026, 3, 2, 10), kEleven = dateFromUTC(2026, 3, 2, 11);

// With nothing to choose, neither side counts as taken, so all four derived flags must be false
// too.
TEST(MetadataMerge, IdenticalVersionsChangeNothing) {
  const MemoMetadata m = sampleMetadata();
  const auto result = MetadataMerge::merge(m, m);
  EXPECT_EQ(result.merged, m);
  EXPECT_TRUE(result.tookLocal.empty() && result.tookRemote.empty() && result.divergences.empty());
  EXPECT_FALSE(result.changedLocal() || result.changedRemote() || result.discardedLocal() || result.discardedRemote());
}

// Runs one pair of edits per case and checks the merged value together with every flag derived
// from it.
TEST(MetadataMerge, EachGroupFollowsItsOwnDate) {
  struct Case {
    const char* name;
    FieldGroup group;
    std::function<void(MemoMetadata& local, MemoMetadata& remote)> edit;
    // Applied to a copy of the edited local version, so a case states only what the merge must
    // change in it or what it must preserve.
    std::function<void(MemoMetadata& expected)> merged;
    std::set<FieldGroup> tookLocal, tookRemote;
    // Each divergence names the group, then the kept text, then the discarded one. For "Alpha"
    // against "Beta" at the same date that is "Beta", "Alpha", whichever side held which.
    std::vector<MetadataMerge::Divergence> divergences;
  };
  // The tie cases leave the dates as the sample sets them, equal on both sides. Order is by code,
  // so "a" (0x61) beats "B" (0x42). Tags are compared as one text joined with 0x1F: {"a", "c"}
  // beats {"a", "b"}. The lists {"a\x1F" "b"} and {"a", "b"} join to the same text yet differ, so
  // local is kept and a divergence is still recorded. The literals are split after \x1F because a
  // following b or c would be read as another hex digit.
  const Case cases[] = {
      {"same title, the earlier date stays", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) { l.updatedAt.title = kTen; r.updatedAt.title = kNine; },
       [](MemoMetadata& e) { e.updatedAt.title = kNine; }, {}, {}, {}},
      {"remote title newer", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) { l.title = "A"; l.updatedAt.title = kTen; r.title = "B"; r.updatedAt.title = kEleven; },
       [](MemoMetadata& e) { e.title = "B"; e.updatedAt.title = kEleven; }, {}, {FieldGroup::title}, {}},
      {"local note newer", FieldGroup::note,
       [](MemoMetadata& l, MemoMetadata& r) { l.note = "mine"; l.updatedAt.note = kEleven; r.note = "theirs"; r.updatedAt.note = kTen; },
       [](MemoMetadata& e) { e.note = "mine"; e.updatedAt.note = kEleven; }, {FieldGroup::note}, {}, {}},
      {"title tie, remote orders after", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) { l.title = "Alpha"; r.title = "Beta"; },
       [](MemoMetadata& e) { e.title = "Beta"; }, {}, {FieldGroup::title}, {Edit{FieldGroup::title, "Beta", "Alpha"}}},
      {"title tie, local orders after", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) { l.title = "Beta"; r.title = "Alpha"; },
       [](MemoMetadata& e) { e.title = "Beta"; }, {FieldGroup::title}, {}, {Edit{FieldGroup::title, "Beta", "Alpha"}}},
      {"upper case orders before lower case", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) { l.title = "a"; r.title = "B"; },
       [](MemoMetadata& e) { e.title = "a"; }, {FieldGroup::title}, {}, {Edit{FieldGroup::title, "a", "B"}}},
      {"tags tie", FieldGroup::tags,
       [](MemoMetadata& l, MemoMetadata& r) { l.tags = {"a", "b"}; r.tags = {"a", "c"}; },
       [](MemoMetadata& e) { e.tags = {"a", "c"}; }, {}, {FieldGroup::tags}, {Edit{FieldGroup::tags, "a\x1F" "c", "a\x1F" "b"}}},
      {"tags tie with equal texts keeps local", FieldGroup::tags,
       [](MemoMetadata& l, MemoMetadata& r) { l.tags = {"a\x1F" "b"}; r.tags = {"a", "b"}; },
       [](MemoMetadata& e) { e.tags = {"a\x1F" "b"}; }, {FieldGroup::tags}, {}, {Edit{FieldGroup::tags, "a\x1F" "b", "a\x1F" "b"}}},
      {"canonically equal titles count as equal", FieldGroup::title,
       [](MemoMetadata& l, MemoMetadata& r) {
         // The same word in two encodings: é as one code point, and e followed by a combining
         // accent. The titles count as equal, so neither side is taken; the earlier date (ten, not
         // eleven) is kept along with the local bytes.
         l.title = "caf\xC3\xA9"; l.updatedAt.title = kEleven; r.title = "cafe\xCC\x81"; r.updatedAt.title = kTen;
       },
       [](MemoMetadata& e) { e.title = "caf\xC3\xA9"; e.updatedAt.title = kTen; }, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoMetadata local = sampleMetadata(), remote = sampleMetadata();
    c.edit(local, remote);
    // Must be copied after the edit, since the expectation is expressed as a change to the edited
    // local version.
    MemoMetadata expected = local;
    c.merged(expected);
    const auto result = MetadataMerge::merge(local, remote);
    EXPECT_EQ(result.merged, expected);
    // Equality of metadata accepts canonically equivalent texts, so only this comparison of the
    // strings shows that the local byte form was kept.
    EXPECT_EQ(result.merged.title, expected.title) << "byte form of the kept title";
    EXPECT_EQ(result.tookLocal, c.tookLocal);
    EXPECT_EQ(result.tookRemote, c.tookRemote);
    EXPECT_EQ(result.divergences, c.divergences);
    // The local copy changes only when a group is taken from the remote one. In the first case the
    // merged date moves from ten to nine, and that alone does not count as a change.
    EXPECT_EQ(result.changedLocal(), !c.tookRemote.empty());
    // Losing to a newer date is not a discard. It takes a recorded divergence, that is a tie,
    // together with a group taken from the other side.
    EXPECT_EQ(result.discardedLocal(), !c.divergences.empty() && !c.tookRemote.empty());
    EXPECT_EQ(result.discardedRemote(), !c.divergences.empty() && !c.tookLocal.empty());
  }
}

// Each side is newer in a different group. Both edits must survive, which means that both copies
// have something to receive.
TEST(MetadataMerge, GroupsMergeIndependently) {
  MemoMetadata local = sampleMetadata(), remote = sampleMetadata();
  const Date noon = dateFromUTC(2026, 3, 3, 12);  // after the sample's creation
  local.note = "local note";
  local.updatedAt.note = noon;
  remote.tags = {"remote"};
  remote.updatedAt.tags = noon;
  const auto result = MetadataMerge::merge(local, remote);
  EXPECT_EQ(result.merged.note, "local note");
  EXPECT_EQ(result.merged.tags, std::vector<std::string>{"remote"});
  EXPECT_EQ(result.tookLocal, std::set<FieldGroup>{FieldGroup::note});
  EXPECT_EQ(result.tookRemote, std::set<FieldGroup>{FieldGroup::tags});
  EXPECT_TRUE(result.changedLocal() && result.changedRemote());
}

// An edit to any of these fields makes the merge throw instead of picking a side.
TEST(MetadataMerge, RefusesVersionsOfDifferentRecordings) {
  struct Case {
    const char* field;
    std::function<void(MemoMetadata&)> edit;
  };
  // The id, createdAt and audio.sha256 cases also change durationMs, yet the error must name only
  // the first field. This pins the order of the checks, with durationMs after those three. A
  // creation date that is off by one millisecond is already a difference.
  const Case cases[] = {
      {"id", [](MemoMetadata& m) { m.id = testing::memoID(testing::kMemoB); m.durationMs = 1; }},
      {"createdAt", [](MemoMetadata& m) { m.createdAt = m.createdAt.adding(0.001); m.durationMs = 1; }},
      {"schemaVersion", [](MemoMetadata& m) { m.schemaVersion = 2; }},
      {"audio.file", [](MemoMetadata& m) { m.audio.file = "other.m4a"; }},
      {"audio.sha256", [](MemoMetadata& m) { m.audio.sha256 = std::string(64, 'b'); m.durationMs = 1; }},
      {"durationMs", [](MemoMetadata& m) { m.durationMs = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    MemoMetadata remote = sampleMetadata();
    c.edit(remote);
    try {
      MetadataMerge::merge(sampleMetadata(), remote);
      // Reached only when merge returned instead of throwing.
      ADD_FAILURE() << "merged";
    } catch (const MetadataMerge::MergeError& error) {
      EXPECT_EQ(error, MetadataMerge::MergeError({Immutable{c.field}}));
    }
  }
}

// These remote differences are dropped without an error, a divergence or a changed flag. The audio
// size and codec belong here too, unlike the audio file name and digest, which must match.
TEST(MetadataMerge, EverythingElseStaysLocal) {
  MemoMetadata local = sampleMetadata(), remote = sampleMetadata();
  remote.markers = std::vector<Marker>{{5}};
  remote.location = MemoLocation{1, 2, 3};
  remote.audio.bytes = 1;
  remote.audio.codec = "pcm-s24le";
  remote.origin = Origin{"phone", "9"};
  remote.capsule = CapsuleDescriptor{};
  const auto result = MetadataMerge::merge(local, remote);
  EXPECT_EQ(result.merged, local);
  EXPECT_FALSE(result.changedLocal() || result.changedRemote());
}

// Raw values are case-sensitive: "Title" is no group and gives an empty result.
TEST(FieldGroup, RawValues) {
  EXPECT_EQ(FieldGroups::fromRawValue("tags"), FieldGroup::tags);
  EXPECT_FALSE(FieldGroups::fromRawValue("Title"));
  EXPECT_EQ(FieldGroups::rawValue(FieldGroup::note), "note");
}

}  // namespace
}  // namespace quorvane
