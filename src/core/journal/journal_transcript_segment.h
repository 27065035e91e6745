// JournalTranscriptSegment: one timed piece of the transcript of an entry's audio. The rules on
// a list of segments need the audio's duration and belong to the knowledge block.
#pragma once

#include <string>

#include "core/common/json.h"

namespace quorvane {

struct JournalTranscriptSegment {
  double start = 0;  // seconds from the beginning of the audio
  std::string text;

  json::Object encode() const;
  static JournalTranscriptSegment decode(const json::Reader& reader);

  friend bool operator==(const JournalTranscriptSegment&, const JournalTranscriptSegment&) = default;
};

}  // namespace quorvane
