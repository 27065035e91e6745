// A recording in progress: the capture file in the vault's .pending folder, named after the
// future memo's identifier, and the JSON descriptor beside it that says when the capture started,
// with which profile, the markers set so far and the place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/audio_profile.h"
#include "core/vault/memo_id.h"

namespace quorvane {

struct PendingRecording {
  static constexpr std::string_view captureFileExtension = "caf";
  static std::string captureFilename(const MemoID& id) { return id.rawValue() + "." + std::string(captureFileExtension); }
  static std::string descriptorFilename(const MemoID& id) { return id.rawValue() + ".json"; }

  MemoID id = unsetMemoID();
  Date startedAt;
  AudioProfile profile = AudioProfile::voice();
  std::string captureFile;      // one file name inside .pending, normally captureFilename(id)
  std::vector<Marker> markers;  // may be empty, never absent
  std::optional<MemoLocation> location;

  friend bool operator==(const PendingRecording&, const PendingRecording&);
};

// The descriptor's bytes: the memo metadata writer settings, keys `captureFile`, `id`,
// `location` (left out when absent), `markers` (written even when empty), `profile`, `startedAt`.
struct PendingRecordingCoder {
  static std::string encode(const PendingRecording& recording);
  // `id`, `startedAt`, `profile` and `captureFile` are required; missing or null `markers` give
  // an empty list, missing or null `location` none; other keys are ignored. json::DecodingError
  // otherwise (an unknown profile included).
  static PendingRecording decode(std::string_view bytes);
};

}  // namespace quorvane
