/*
 * Turns free bytes into recording time through the profile's capture rate, and compares the
 * finished file's estimated size with the space left.
 */
#include "core/memos/capture_space.h"

#include <algorithm>

namespace quorvane {

int64_t CaptureSpace::minutesAvailable(int64_t freeBytes, AudioProfile profile) {
  return std::max<int64_t>(freeBytes, 0) / profile.captureBytesPerSecond() / 60;
}

bool CaptureSpace::canStart(std::optional<int64_t> freeBytes, AudioProfile profile) {
  if (!freeBytes) return true;
  return std::max<int64_t>(*freeBytes, 0) / profile.captureBytesPerSecond() >= minimumMinutesToStart * 60;
}

int64_t CaptureSpace::finalizationBytes(int64_t capturedBytes, AudioProfile profile) {
  const auto bitrate = profile.bitrateBps();
  if (!bitrate) return capturedBytes;
  // Multiplying first leaves a single rounding down; the 8 turns bits into bytes.
  return capturedBytes * *bitrate / (8 * int64_t{profile.captureBytesPerSecond()});
}

bool CaptureSpace::mustStop(std::optional<int64_t> freeBytes, int64_t capturedBytes, AudioProfile profile) {
  if (!freeBytes) return false;
  // A voice capture of 80 MiB needs 10 + 30 MiB, so exactly 40 MiB free still continues.
  return finalizationBytes(capturedBytes, profile) + safetyMarginBytes > *freeBytes;
}

}  // namespace quorvane
