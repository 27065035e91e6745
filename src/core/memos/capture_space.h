// Free-space rules for recording: whether there is room to start, and when a running recording
// must stop so that the finished file still fits with a safety margin left free.
#pragma once

#include <cstdint>
#include <optional>

#include "core/vault/audio_profile.h"

namespace quorvane {

struct CaptureSpace {
  static constexpr int64_t minimumMinutesToStart = 15;
  static constexpr int64_t safetyMarginBytes = 30 * 1'048'576;

  // Whole minutes of capture that fit in the free bytes (a negative count counts as 0).
  static int64_t minutesAvailable(int64_t freeBytes, AudioProfile profile);
  // True when the free space is unknown or holds at least fifteen minutes.
  static bool canStart(std::optional<int64_t> freeBytes, AudioProfile profile);
  // The size of the finished file: the capture itself for an archive, one eighth of it for
  // voice, which is re-encoded at 96,000 bit/s.
  static int64_t finalizationBytes(int64_t capturedBytes, AudioProfile profile);
  // True when the finished file plus the safety margin no longer fits; false when unknown.
  static bool mustStop(std::optional<int64_t> freeBytes, int64_t capturedBytes, AudioProfile profile);
};

}  // namespace quorvane
