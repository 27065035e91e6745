// JournalAudio: the voice recording of a journal entry, an ISO base media file and its length.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/json.h"

namespace quorvane {

struct JournalAudio {
  static constexpr int64_t maximumBytes = 16'777'216;
  static constexpr double maximumDuration = 1200;

  std::string data;
  double duration = 0;

  // JournalEntryError::invalidEntry unless 0 < duration <= 1200 (finite), 12 <= bytes <=
  // 16 MiB and the bytes at offsets 4 to 7 are "ftyp".
  void validate() const;

  json::Object encode() const;
  static JournalAudio decode(const json::Reader& reader);

  friend bool operator==(const JournalAudio&, const JournalAudio&) = default;
};

}  // namespace quorvane
