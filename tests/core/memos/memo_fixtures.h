// Memo metadata values shared by the memo tests.
#pragma once

#include <string>

#include "core/common/date.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/vault_layout.h"

namespace quorvane::testing {

inline MemoID memoID(std::string_view text) { return *MemoID::fromRawValue(text); }

inline constexpr std::string_view kMemoA = "01JNB0Z8K3QW5E7R9T2Y4V6P8M";
inline constexpr std::string_view kMemoB = "01JNB0Z8K3QW5E7R9T2Y4V6P8N";
inline constexpr std::string_view kMemoC = "01JNB0Z8K3QW5E7R9T2Y4V6P8P";

// An AAC memo with whole-second dates, no tags, no capsule, markers or location.
inline MemoMetadata sampleMetadata(std::string_view id = kMemoA, Date createdAt = dateFromUTC(2026, 3, 2, 14, 3, 7)) {
  MemoMetadata m;
  m.id = memoID(id);
  m.createdAt = createdAt;
  m.durationMs = 4200;
  m.audio.file = VaultLayout::audioFilename(m.id, createdAt, AudioProfile::voice());
  m.audio.codec = "aac-lc";
  m.audio.sampleRate = 48000;
  m.audio.channels = 1;
  m.audio.bitrateBps = 96000;
  m.audio.bytes = 12345;
  m.audio.sha256 = std::string(64, 'a');
  m.title = "Réunion/équipe";
  m.origin = Origin{"laptop", "1.2.0"};
  m.updatedAt = FieldTimestamps::all(createdAt);
  return m;
}

}  // namespace quorvane::testing
