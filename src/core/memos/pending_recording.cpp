/*
 * Converts a recording in progress to its JSON descriptor and back, sharing the marker, location
 * and writer rules of MemoMetadataCoder. Decoding leaves by exception on bad input, so a
 * half-filled recording is never returned.
 */
#include "core/memos/pending_recording.h"

#include "core/common/json.h"
#include "core/common/unicode_text.h"
#include "core/memos/memo_metadata_coder.h"

namespace quorvane {

// The scanner's discard relies on this to recognise a descriptor by its content.
bool operator==(const PendingRecording& a, const PendingRecording& b) {
  return a.id == b.id && a.startedAt == b.startedAt && a.profile == b.profile &&
         canonicallyEqual(a.captureFile, b.captureFile) && a.markers == b.markers && a.location == b.location;
}

std::string PendingRecordingCoder::encode(const PendingRecording& recording) {
  json::Object object = json::Object::object();
  object["captureFile"] = recording.captureFile;
  object["id"] = recording.id.encode();
  if (recording.location) object["location"] = MemoMetadataCoder::encodeLocation(*recording.location);
  object["markers"] = MemoMetadataCoder::encodeMarkers(recording.markers);
  object["profile"] = std::string(recording.profile.rawValue());
  object["startedAt"] = json::dateValue(recording.startedAt);
  return json::write(object, MemoMetadataCoder::makeEncoder());
}

PendingRecording PendingRecordingCoder::decode(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  const json::Reader reader(tree);
  reader.requireObject();
  PendingRecording recording;
  recording.id = MemoID::decode(reader.member("id"));
  recording.startedAt = reader.member("startedAt").date();
  const json::Reader profile = reader.member("profile");
  const auto parsed = AudioProfile::fromRawValue(profile.string());
  // An unknown profile ends the decoding here, before parsed is dereferenced below.
  if (!parsed) profile.corrupted("unknown audio profile: " + profile.string());
  recording.profile = *parsed;
  // Taken as written; the scanner's scan and captureURL test it with isPlainPathComponent before
  // using it as a file name.
  recording.captureFile = reader.member("captureFile").string();
  // Without markers the field keeps the empty list it was constructed with.
  if (auto markers = reader.optional("markers", MemoMetadataCoder::decodeMarkers)) recording.markers = std::move(*markers);
  recording.location = reader.optional("location", MemoMetadataCoder::decodeLocation);
  return recording;
}

}  // namespace quorvane
