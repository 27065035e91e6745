#include "core/journal/journal_media.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/journal/journal_media_payload.h"
#include "journal_fixtures.h"
#include "plist_builder.h"

namespace quorvane {
namespace {

using namespace testing_journal;

JournalEntry fullEntry() {
  JournalKnowledge k;
  k.status = JournalKnowledge::Status::active;
  k.transcript = std::vector<JournalTranscriptSegment>{{0, "début"}, {1.5, "suite"}};
  JournalEntry e = laterEntry("Texte / avec \"guillemets\"",
                              {.photo = jpeg(300),
                               .extraPhotos = std::vector{jpeg(5), jpeg(6)},
                               .attachments = std::vector<JournalAttachment>{{kOtherID, "plan été 🗺.pdf", "%PDF"},
                                                                             {kFolderA, "vide.txt", ""}},
                               .knowledge = k,
                               .place = JournalPlace{"Lyon", 45.75, 4.85},
                               .handwriting = std::string("\x00\x01\x02", 3),
                               .audio = JournalAudio{m4a(100), 2.345678901234567}});
  e.openSource = OpenJournalSource{std::nullopt, "extra: 1", std::string(64, 'f')};
  return e;
}

TEST(JournalMediaSnapshot, SplitAndApplyRoundTrip) {
  const JournalEntry entry = fullEntry();
  const JournalMediaPayload payload = JournalMediaPayload::of(entry);
  const std::string bytes = payload.encode();
  ASSERT_EQ(bytes.substr(0, 8), JournalMediaSnapshot::magic);
  EXPECT_EQ(JournalMediaPayload::decode(bytes), payload);

  const JournalMediaSnapshot snapshot = JournalMediaSnapshot::splitting(entry, std::string(64, 'c'));
  EXPECT_FALSE(snapshot.header.hasMedia());
  EXPECT_EQ(snapshot.header.text, entry.text);
  EXPECT_EQ(snapshot.header.openSource, entry.openSource);
  EXPECT_EQ(snapshot.header.schemaVersion, 3);
  EXPECT_EQ(errorOf([&] { snapshot.validate(); }), "none");

  const std::string json = snapshot.encode();
  const auto order = {json.find("\"header\""), json.find("\"inventory\""), json.find("\"media\""),
                      json.find("\"schemaVersion\" : 5")};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(json.find("\\/"), std::string::npos);
  const JournalMediaSnapshot read = JournalMediaSnapshot::decode(json);
  EXPECT_EQ(read, snapshot);
  EXPECT_EQ(read.encode(), json);

  const JournalEntry materialised = JournalMediaPayload::decode(bytes).applying(read.header);
  EXPECT_EQ(materialised, entry);
  EXPECT_EQ(JournalMediaInventory::of(materialised), read.inventory);
  EXPECT_EQ(materialised.audio->duration, 2.345678901234567);
}

TEST(JournalMediaPayload, TheSameMediaAlwaysGiveTheSameBytes) {
  const std::string first = JournalMediaPayload::of(fullEntry()).encode();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(JournalMediaPayload::of(fullEntry()).encode(), first);
  // Read back and written again: still the same bytes.
  EXPECT_EQ(JournalMediaPayload::decode(first).encode(), first);
  // Equal photos stay two photos.
  JournalMediaPayload twins;
  twins.photo = jpeg(1000);
  twins.extraPhotos = std::vector{jpeg(1000)};
  EXPECT_EQ(JournalMediaPayload::decode(twins.encode()), twins);
  EXPECT_TRUE(JournalMediaPayload::decode(JournalMediaPayload::empty.encode()).isEmpty());
}

TEST(JournalMediaPayload, ApplyingRebuildsThroughTheConstructor) {
  JournalKnowledge k;
  k.isProject = true;
  const JournalEntry withKnowledge = entry("x", {.photo = jpeg(4), .knowledge = k});
  const JournalEntry header = JournalMediaPayload::empty.applying(withKnowledge);
  EXPECT_EQ(header.schemaVersion, 3);
  EXPECT_FALSE(header.photo);

  JournalMediaPayload emptyLists;
  emptyLists.extraPhotos = std::vector<std::string>{};
  emptyLists.attachments = std::vector<JournalAttachment>{};
  const JournalEntry applied = emptyLists.applying(header);
  EXPECT_FALSE(applied.extraPhotos);
  EXPECT_FALSE(applied.attachments);
  EXPECT_NE(emptyLists, JournalMediaPayload::empty);  // an empty list is not an absent one

  JournalEntry stale = header;
  stale.schemaVersion = 1;  // a wrong stored version is derived again, not copied
  EXPECT_EQ(JournalMediaPayload::empty.applying(stale).schemaVersion, 3);
}

TEST(JournalMediaPayload, ApproximateBase64Bytes) {
  struct Case {
    size_t photoBytes;
    int64_t expected;
  };
  for (const Case& c : {Case{1, 4}, Case{2, 4}, Case{3, 4}, Case{4, 8}, Case{1'048'576, 1'398'104}}) {
    JournalMediaPayload p;
    p.photo = std::string(c.photoBytes, 'x');
    EXPECT_EQ(p.approximateBase64Bytes(), c.expected);
  }
  EXPECT_EQ(JournalMediaPayload::empty.approximateBase64Bytes(), 0);
  // 4 + 4 (extra) + 4 (attachment) + 4 (handwriting) + 136 (audio of 100 bytes)
  JournalMediaPayload all;
  all.photo = "a";
  all.extraPhotos = std::vector<std::string>{"b"};
  all.attachments = std::vector<JournalAttachment>{{kOtherID, "n", "c"}};
  all.handwriting = "d";
  all.audio = JournalAudio{m4a(100), 1};
  EXPECT_EQ(all.approximateBase64Bytes(), 152);
}

TEST(JournalMediaInventory, OfEntriesAndValidation) {
  EXPECT_EQ(JournalMediaInventory::of(entry("x", {.photo = jpeg(4), .extraPhotos = std::vector{jpeg(4), jpeg(4)}})).photoCount, 3);
  EXPECT_EQ(JournalMediaInventory::of(entry("x", {.photo = jpeg(4)})).photoCount, 1);
  EXPECT_TRUE(JournalMediaInventory::of(entry("x", {.handwriting = ""})).hasHandwriting);

  struct Case {
    const char* name;
    JournalMediaInventory inventory;
    const char* expected;
  };
  const auto names = [](size_t n, const std::string& name) { return std::vector<std::string>(n, name); };
  const Case cases[] = {
      {"nothing", {0, {}, false, std::nullopt}, "invalidEntry"},
      {"only audio", {0, {}, false, 0.5}, "none"},
      {"only handwriting", {0, {}, true, std::nullopt}, "none"},
      {"ten photos", {10, {}, false, std::nullopt}, "none"},
      {"eleven photos", {11, {}, false, std::nullopt}, "invalidEntry"},
      {"negative count", {-1, {}, true, std::nullopt}, "invalidEntry"},
      {"ten names, two alike", {0, names(10, "a.pdf"), false, std::nullopt}, "none"},
      {"eleven names", {0, names(11, "a.pdf"), false, std::nullopt}, "invalidEntry"},
      {"name ..", {0, {".."}, false, std::nullopt}, "invalidFilename"},
      {"name of 241 bytes", {0, {std::string(241, 'a')}, false, std::nullopt}, "invalidFilename"},
      {"too many photos before a bad name", {11, {".."}, false, std::nullopt}, "invalidEntry"},
      {"audio of 1200 s", {0, {}, false, 1200.0}, "none"},
      {"audio of 1200.01 s", {0, {}, false, 1200.01}, "invalidEntry"},
      {"audio of 0 s", {1, {}, false, 0.0}, "invalidEntry"},
      {"infinite audio", {1, {}, false, INFINITY}, "invalidEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { c.inventory.validate(); }), c.expected);
  }
}

TEST(JournalMediaSnapshot, ValidationOrder) {
  const auto snapshotOf = [](JournalEntry header) {
    return JournalMediaSnapshot{5, std::move(header), {std::string(64, 'a')}, {1, {}, false, std::nullopt}};
  };
  struct Case {
    const char* name;
    JournalMediaSnapshot snapshot;
    const char* expected;
  };
  JournalMediaSnapshot v4 = snapshotOf(entry(""));
  v4.schemaVersion = 4;
  v4.media.digest = "bad";
  JournalMediaSnapshot v6 = snapshotOf(entry("x"));
  v6.schemaVersion = 6;
  JournalEntry withEmptyList = entry("x");
  withEmptyList.attachments = std::vector<JournalAttachment>{};
  JournalMediaSnapshot upper = snapshotOf(entry("x"));
  upper.media.digest = std::string(64, 'A');
  JournalMediaSnapshot shortDigest = snapshotOf(entry("x"));
  shortDigest.media.digest = std::string(63, 'a');
  JournalMediaSnapshot afterF = snapshotOf(entry("x"));
  afterF.media.digest = std::string(63, 'a') + "g";
  JournalMediaSnapshot emptyInventory = snapshotOf(entry("x"));
  emptyInventory.inventory.photoCount = 0;
  JournalKnowledge transcript;
  transcript.transcript = std::vector<JournalTranscriptSegment>{{3, "a"}};
  JournalMediaSnapshot timed = snapshotOf(entry(" ", {.knowledge = transcript}));
  timed.inventory.audioDuration = 3;
  JournalMediaSnapshot tooShort = timed;
  tooShort.inventory.audioDuration = 2;
  const Case cases[] = {
      {"valid", snapshotOf(entry("x")), "none"},
      {"version 4 before everything", v4, "invalidEntry"},
      {"version 6", v6, "invalidEntry"},
      {"header with an empty attachment list", snapshotOf(withEmptyList), "invalidEntry"},
      {"header with a photo", snapshotOf(entry("x", {.photo = jpeg(4)})), "invalidEntry"},
      {"upper-case digest", upper, "invalidEntry"},
      {"63-character digest", shortDigest, "invalidEntry"},
      {"letter after f", afterF, "invalidEntry"},
      {"empty inventory", emptyInventory, "invalidEntry"},
      {"blank header: media are detached", snapshotOf(entry(" \n")), "none"},
      {"folder header", snapshotOf(entry("Dossier", {.document = JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt}})), "invalidEntry"},
      {"transcript within the inventory's audio", timed, "none"},
      {"transcript beyond the inventory's audio", tooShort, "invalidEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { c.snapshot.validate(); }), c.expected);
  }
  EXPECT_TRUE(JournalMediaReference::isDigest(std::string(32, 'a') + std::string(32, '9')));
}

TEST(JournalMediaSnapshot, DecodingNeedsEveryMember) {
  const std::string json = JournalMediaSnapshot::splitting(fullEntry(), std::string(64, 'c')).encode();
  for (const char* member : {"\"header\"", "\"media\"", "\"inventory\"", "\"schemaVersion\""}) {
    std::string broken = json;
    broken.replace(broken.find(member), std::strlen(member), "\"other\"");
    SCOPED_TRACE(member);
    EXPECT_THROW(JournalMediaSnapshot::decode(broken), json::DecodingError);
  }
  // A plain entry is no snapshot: the store then reads it as an entry.
  EXPECT_THROW(JournalMediaSnapshot::decode(JournalEntry::encode(entry())), json::DecodingError);
}

}  // namespace
}  // namespace quorvane
