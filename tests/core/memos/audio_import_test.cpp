/*
 * Pins down how an imported recording becomes the facts of a memo: a title and date from its file
 * name, the choice between keeping and transcoding its audio, the creation date that wins, and the
 * existing memo it probably repeats. Each test feeds literal values to static functions and
 * compares whole results, so no call depends on an earlier one.
 */
#include "core/memos/audio_import.h"

#include <gtest/gtest.h>

#include <memory>

#include "memo_fixtures.h"

namespace quorvane {
namespace {

using Conversion = AudioImport::Conversion;
using Codec = AudioImport::SourceCodec;

TEST(AudioImport, Stem) {
  // A leading dot, a closing dot, and endings such as backup, é or b-c do not count as an
  // extension, so those names come back whole. One extension goes at most: archive.tar.gz keeps
  // its .tar.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/Memo.m4a", "Memo"}, {"archive.tar.gz", "archive.tar"}, {".profile", ".profile"}, {"name.", "name."},
      {"file.backup", "file.backup"}, {"notes.\xC3\xA9", "notes.\xC3\xA9"}, {"a/b/", "b"}, {"", ""}, {"///", "///"},
      {"x.MP3", "x"}, {"a.b-c", "a.b-c"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(AudioImport::stem(name), stem) << name;
}

TEST(AudioImport, HintsFromTheName) {
  std::unique_ptr<icu::TimeZone> paris(icu::TimeZone::createTimeZone("Europe/Paris"));
  const Date at = dateFromUTC(2024, 3, 5, 13, 30);
  struct Case {
    const char* name;
    AudioImport::NameHints hints;
  };
  // Paris is one hour ahead of UTC in March, so 14h30 gives 13:30 UTC. When the stamp is
  // impossible, or followed by text without a dash, the trimmed stem becomes the title and no date
  // is given.
  const Case cases[] = {
      {"2024-03-05 14h30 \xE2\x80\x93 R\xC3\xA9union.m4a", {"R\xC3\xA9union", at}},
      {"2024-03-05 14h30 - \t Point \xC2\xA0.m4a", {"Point", at}},
      {"2024-03-05 14h30.m4a", {"", at}},
      {"  Enregistrement 12 .wav", {"Enregistrement 12", std::nullopt}},
      {"2024-03-05 14h30 (2).m4a", {"2024-03-05 14h30 (2)", std::nullopt}},
      {"2024-13-05 14h30.m4a", {"2024-13-05 14h30", std::nullopt}},
      {"2023-02-29 10h00.m4a", {"2023-02-29 10h00", std::nullopt}},
      {"2024-03-05 24h00.m4a", {"2024-03-05 24h00", std::nullopt}},
      {"2024-03-05 14h60.m4a", {"2024-03-05 14h60", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioImport::hints(c.name, *paris), c.hints) << c.name;
  EXPECT_TRUE(AudioImport::hints("2024-02-29 10h00.m4a", *paris).createdAt.has_value());
}

TEST(AudioImport, ConversionDecisions) {
  struct Case {
    AudioImport::SourceFormat format;
    Conversion expected;
  };
  // The lossless rows go to the archive profile and keep rates from 8000 to 192000; 7999 and
  // 384000 fall back to 48000. Six channels become two and zero becomes one. AAC is kept when its
  // last flag is true.
  const Case cases[] = {
      {{Codec::flac, 44100, 2, false}, Conversion::transcode(AudioProfile::archive(), 44100, 2)},
      {{Codec::linearPCM, 384000, 6, false}, Conversion::transcode(AudioProfile::archive(), 48000, 2)},
      {{Codec::linearPCM, 8000, 1, false}, Conversion::transcode(AudioProfile::archive(), 8000, 1)},
      {{Codec::linearPCM, 7999, 1, false}, Conversion::transcode(AudioProfile::archive(), 48000, 1)},
      {{Codec::appleLossless, 192000, 1, true}, Conversion::transcode(AudioProfile::archive(), 192000, 1)},
      {{Codec::aacLC, 44100, 2, true}, Conversion::keep()},
      {{Codec::aacLC, 44100, 1, false}, Conversion::transcode(AudioProfile::voice(), 48000, 1)},
      {{Codec::other, 22050, 0, true}, Conversion::transcode(AudioProfile::voice(), 48000, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioImport::conversion(c.format), c.expected) << static_cast<int>(c.format.codec) << " " << c.format.sampleRate;
  }
  // The voice rate is 96000 per channel; archive and keep carry none.
  EXPECT_EQ(Conversion::transcode(AudioProfile::voice(), 48000, 1).bitrateBps(), 96000);
  EXPECT_EQ(Conversion::transcode(AudioProfile::voice(), 48000, 2).bitrateBps(), 192000);
  EXPECT_FALSE(Conversion::transcode(AudioProfile::archive(), 48000, 1).bitrateBps());
  EXPECT_FALSE(Conversion::keep().bitrateBps());
  EXPECT_EQ(Conversion::keep().profile(), AudioProfile::voice());
}

TEST(AudioImport, CreationDatePrefersPlausibleRecordedDates) {
  const Date now = dateFromUTC(2026, 3, 2, 12).adding(0.7);
  const Date name = dateFromUTC(2026, 3, 1, 9).adding(0.4);
  const Date file = dateFromUTC(2026, 2, 1);
  const Date before1970 = Date{-10};
  using Dating = AudioImport::Dating;
  // One second past now is refused, so the name's date wins, cut to whole seconds. The flag is
  // true for a recorded or named date, and now itself is still accepted on the next line.
  EXPECT_EQ(AudioImport::creationDate(now.adding(1), name, file, now), (Dating{dateFromUTC(2026, 3, 1, 9), true}));
  EXPECT_EQ(AudioImport::creationDate(now, name, file, now), (Dating{dateFromUTC(2026, 3, 2, 12), true}));
  EXPECT_EQ(AudioImport::creationDate(before1970, std::nullopt, file, now), (Dating{file, false}));
  EXPECT_EQ(AudioImport::creationDate(std::nullopt, before1970, now.adding(5), now), (Dating{dateFromUTC(2026, 3, 2, 12), false}));
  EXPECT_EQ(AudioImport::creationDate(std::nullopt, std::nullopt, std::nullopt, Date{-1.5}), (Dating{Date{-1.5}, false}));
}

TEST(AudioImport, LikelyDuplicateWithinTwoSecondsAndOneSecondOfDuration) {
  const Date at = dateFromUTC(2026, 3, 2, 12);
  auto memo = [](std::string_view id, Date createdAt, int64_t duration) {
    Memo m;
    m.metadata = testing::sampleMetadata(id, createdAt);
    m.metadata.durationMs = duration;
    return m;
  };
  // A is one millisecond too far in time. B sits on both limits, 2 seconds and 1000 ms, and is
  // returned ahead of C, an exact match later in the list.
  const std::vector<Memo> memos = {memo(testing::kMemoA, at.adding(2.001), 5000), memo(testing::kMemoB, at.adding(-2.0), 6000),
                                   memo(testing::kMemoC, at, 5000)};
  const auto found = AudioImport::likelyDuplicate(at, 5000, memos);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id().rawValue(), testing::kMemoB);
  EXPECT_FALSE(AudioImport::likelyDuplicate(at, 7001, memos));
  EXPECT_FALSE(AudioImport::likelyDuplicate(at, 5000, {}));
}

}  // namespace
}  // namespace quorvane
