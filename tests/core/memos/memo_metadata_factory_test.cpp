/*
 * Checks how metadata is built for a finished recording, and the free-space arithmetic that
 * governs capture. The factory tests write a small file in a temporary directory, then compare the
 * descriptor, digest and title the factory derives from it and from the audio profile. Titles
 * depend on ICU's process-wide locale and time zone, so tests that check them hold a
 * ScopedLocaleAndZone meanwhile. The CaptureSpace test needs no files and works on byte counts
 * alone.
 */
#include "core/memos/memo_metadata_factory.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "bridge/linux_checksum.h"
#include "core/memos/capture_space.h"
#include "memo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;

// Pins ICU's default locale and zone for one test and puts the previous ones back.
class ScopedLocaleAndZone {
 public:
  // The initialisers save the current defaults before the body replaces them. createDefault()
  // returns a zone the caller owns, hence the unique_ptr.
  ScopedLocaleAndZone(const char* locale, const char* zone) : locale_(icu::Locale::getDefault()), zone_(icu::TimeZone::createDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~ScopedLocaleAndZone() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale_, status);
    // adoptDefault() takes ownership, so the pointer is released; keeping it would delete the zone
    // twice.
    icu::TimeZone::adoptDefault(zone_.release());
  }

 private:
  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> zone_;
};

// Members are built in declaration order, and factory uses dir and checksum, so it has to stay
// last.
class MemoMetadataFactoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  LinuxChecksum checksum;
  MemoMetadataFactory factory{VaultLayout(dir / "vault"), checksum, "device-1", "1.2.0"};
};

TEST_F(MemoMetadataFactoryTest, DescribesAFinishedArchiveRecording) {
  ScopedLocaleAndZone pinned("en_US", "UTC");
  testing::writeFile(dir / "take.wav", "abc");
  const MemoID id = testing::memoID(testing::kMemoA);
  const Date createdAt = dateFromUTC(2026, 3, 2, 14, 3, 7).adding(0.25);
  // The file holds only "abc", so codec, sample rate and channels must come from the profile; the
  // file supplies just its size and digest.
  const MemoMetadata m = factory.makeMetadata(id, createdAt, 1234, AudioProfile::archive(), dir / "take.wav");
  EXPECT_EQ(m.schemaVersion, 1);
  EXPECT_EQ(m.id, id);
  // The quarter second stays in createdAt, while the file name below carries whole seconds only.
  EXPECT_EQ(m.createdAt, createdAt);
  EXPECT_EQ(m.durationMs, 1234);
  EXPECT_EQ(m.audio.file, "20260302T140307Z-01JNB0Z8K3QW5E7R9T2Y4V6P8M.wav");
  EXPECT_EQ(m.audio.codec, "pcm-s24le");
  EXPECT_EQ(m.audio.sampleRate, 48000);
  EXPECT_EQ(m.audio.channels, 1);
  EXPECT_FALSE(m.audio.bitrateBps.has_value());
  EXPECT_EQ(m.audio.bytes, 3);
  EXPECT_EQ(m.audio.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The bytes before "PM" are U+202F, a narrow no-break space, so an ordinary space would not
  // match.
  EXPECT_EQ(m.title, "March 2, 2026 at 2:03\xE2\x80\xAFPM");
  EXPECT_TRUE(m.tags.empty());
  EXPECT_EQ(m.note, "");
  EXPECT_FALSE(m.capsule || m.markers || m.location);
  EXPECT_EQ(m.origin, (Origin{"device-1", "1.2.0"}));
  EXPECT_EQ(m.updatedAt, FieldTimestamps::all(createdAt));

  EXPECT_EQ(factory.makeAudioDescriptor(id, createdAt, AudioProfile::voice(), dir / "take.wav").bitrateBps, 96000);
}

// A missing file must raise FileSystemError before either sha256 overload runs, which the counter
// proves by staying at 0.
TEST_F(MemoMetadataFactoryTest, AMissingFileFailsBeforeAnyDigest) {
  class CountingChecksum : public ChecksumProvider {
   public:
    // Mutable because the sha256 overrides are const yet have to count their calls.
    mutable int calls = 0;
    std::string sha256(const std::filesystem::path&) const override { return ++calls, ""; }
    std::string sha256(std::string_view) const override { return ++calls, ""; }
  } counting;
  MemoMetadataFactory counted(VaultLayout(dir / "vault"), counting, "d", "v");
  EXPECT_THROW(counted.makeMetadata(testing::memoID(testing::kMemoA), Date{}, 1, AudioProfile::voice(), dir / "missing.m4a"),
               FileSystemError);
  EXPECT_EQ(counting.calls, 0);
}

TEST(MemoMetadataFactory, DefaultTitleIsLocalTimeInTheCurrentLocale) {
  const Date date = dateFromUTC(2026, 3, 2, 14, 3, 7);
  std::string paris, utc;
  {
    // Paris is one hour ahead of UTC on this date, so 14:03 reads 15:03. The inner block restores
    // the defaults before the next pair is pinned.
    ScopedLocaleAndZone pinned("fr_FR", "Europe/Paris");
    paris = MemoMetadataFactory::defaultTitle(date);
  }
  {
    ScopedLocaleAndZone pinned("fr_FR", "UTC");
    utc = MemoMetadataFactory::defaultTitle(date);
  }
  EXPECT_NE(paris.find("2 mars 2026"), std::string::npos) << paris;
  EXPECT_NE(paris.find("15:03"), std::string::npos) << paris;
  EXPECT_NE(utc.find("14:03"), std::string::npos) << utc;
}

TEST(CaptureSpace, FreeSpaceRules) {
  const auto voice = AudioProfile::voice(), archive = AudioProfile::archive();
  // The results imply 5,760,000 bytes a minute for voice and 8,640,000 for archive. Partial
  // minutes are dropped, so one byte less gives 14, and negative space counts as 0.
  EXPECT_EQ(CaptureSpace::minutesAvailable(86'400'000, voice), 15);
  EXPECT_EQ(CaptureSpace::minutesAvailable(86'400'000, archive), 10);
  EXPECT_EQ(CaptureSpace::minutesAvailable(86'399'999, voice), 14);
  EXPECT_EQ(CaptureSpace::minutesAvailable(-5, voice), 0);

  // Unknown free space does not block a start. For archive the limit lies at 15 whole minutes: 15
  // × 8,640,000 = 129,600,000 bytes, and one byte less is refused.
  EXPECT_TRUE(CaptureSpace::canStart(std::nullopt, archive));
  EXPECT_TRUE(CaptureSpace::canStart(86'400'000, voice));
  EXPECT_FALSE(CaptureSpace::canStart(86'400'000, archive));
  EXPECT_TRUE(CaptureSpace::canStart(129'600'000, archive));
  EXPECT_FALSE(CaptureSpace::canStart(129'599'999, archive));
  EXPECT_FALSE(CaptureSpace::canStart(-1, voice));

  // Voice needs an eighth of the captured bytes, rounded down, so 7 gives 0; archive needs the
  // full amount.
  EXPECT_EQ(CaptureSpace::finalizationBytes(960'000, voice), 120'000);
  EXPECT_EQ(CaptureSpace::finalizationBytes(960'000, archive), 960'000);
  EXPECT_EQ(CaptureSpace::finalizationBytes(7, voice), 0);

  EXPECT_FALSE(CaptureSpace::mustStop(std::nullopt, 1'000'000'000, voice));
  // Finalizing 960,000 voice bytes takes 120,000, which leaves 31,457,280 (30 × 1024 × 1024) of
  // the free space. Exactly that much is still enough; one byte less must stop the capture.
  // Unknown free space never does.
  EXPECT_FALSE(CaptureSpace::mustStop(31'577'280, 960'000, voice));
  EXPECT_TRUE(CaptureSpace::mustStop(31'577'279, 960'000, voice));
}

}  // namespace
}  // namespace quorvane
