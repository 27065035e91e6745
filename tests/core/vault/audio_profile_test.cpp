/*
 * Checks that the voice and archive profiles are found by exact, case-sensitive text and report
 * fixed rates.
 */
#include "core/vault/audio_profile.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(AudioProfile, ValuesAndLookups) {
  EXPECT_EQ(AudioProfile::fromCodec("pcm-s24le"), AudioProfile::archive());
  EXPECT_EQ(AudioProfile::fromCodec("aac-lc"), AudioProfile::voice());
  EXPECT_FALSE(AudioProfile::fromCodec(""));
  EXPECT_FALSE(AudioProfile::fromCodec("AAC-LC"));
  EXPECT_EQ(AudioProfile::fromRawValue("voice"), AudioProfile::voice());
  EXPECT_FALSE(AudioProfile::fromRawValue("Voice"));
  EXPECT_EQ(AudioProfile::voice().captureBytesPerSecond(), 96000);
  EXPECT_EQ(AudioProfile::archive().captureBytesPerSecond(), 144000);
  // Equal numbers, different units: capture takes 96000 bytes a second, which is 768000 bits,
  // eight times this bitrate.
  EXPECT_EQ(AudioProfile::voice().bitrateBps(), 96000);
  EXPECT_FALSE(AudioProfile::archive().bitrateBps());
  EXPECT_EQ(AudioProfile::archive().fileExtension(), "wav");
}

}  // namespace
}  // namespace quorvane
