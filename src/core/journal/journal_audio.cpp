/*
 * Checks a recording's length and container signature and converts it to and from JSON; decoding
 * does not validate.
 */
#include "core/journal/journal_audio.h"

#include <cmath>

#include "core/journal/journal_entry_error.h"

namespace quorvane {

void JournalAudio::validate() const {
  // NaN needs the explicit test, as both comparisons are false for it.
  if (!std::isfinite(duration) || duration <= 0 || duration > maximumDuration) throw JournalEntryError::invalidEntry();
  if (data.size() < 12 || static_cast<int64_t>(data.size()) > maximumBytes) throw JournalEntryError::invalidEntry();
  // The minimum size checked above guarantees that these four bytes exist.
  if (data.compare(4, 4, "ftyp") != 0) throw JournalEntryError::invalidEntry();
}

json::Object JournalAudio::encode() const {
  json::Object o = json::Object::object();
  o["data"] = json::dataValue(data);
  o["duration"] = duration;
  return o;
}

JournalAudio JournalAudio::decode(const json::Reader& reader) {
  return {reader.member("data").data(), reader.member("duration").number()};
}

}  // namespace quorvane
