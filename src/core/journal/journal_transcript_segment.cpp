/*
 * Converts a transcript segment to and from JSON, without checking that the start is finite or not
 * negative.
 */
#include "core/journal/journal_transcript_segment.h"

namespace quorvane {

json::Object JournalTranscriptSegment::encode() const {
  json::Object o = json::Object::object();
  o["start"] = start;
  o["text"] = text;
  return o;
}

JournalTranscriptSegment JournalTranscriptSegment::decode(const json::Reader& reader) {
  return {reader.member("start").number(), reader.member("text").string()};
}

}  // namespace quorvane
