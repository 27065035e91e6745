// What a voice memo is: the records of its metadata file, the user-editable subset, and the
// in-memory memo (metadata plus where its two files lie). Plain values: a copy shares nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/date.h"
#include "core/vault/memo_id.h"

namespace quorvane {

// Equality of every record below compares all fields; texts compare under Unicode canonical
// equivalence (a precomposed "é" equals "e" plus a combining accent), dates exactly.

struct AudioDescriptor {
  std::string file;  // a file name only; the audio lies beside the metadata file
  std::string codec;
  int64_t sampleRate = 0;
  int64_t channels = 0;
  std::optional<int64_t> bitrateBps;
  int64_t bytes = 0;
  std::string sha256;

  friend bool operator==(const AudioDescriptor&, const AudioDescriptor&);
};

struct Origin {
  std::string deviceId;
  std::string appVersion;

  friend bool operator==(const Origin&, const Origin&);
};

// When each editable group last changed: the units in which two versions are merged.
struct FieldTimestamps {
  Date title;
  Date tags;
  Date note;

  static FieldTimestamps all(Date date) { return {date, date, date}; }
  friend bool operator==(const FieldTimestamps&, const FieldTimestamps&) = default;
};

// Carries no content: only its presence means something.
struct CapsuleDescriptor {
  friend bool operator==(const CapsuleDescriptor&, const CapsuleDescriptor&) = default;
};

struct Marker {
  int64_t offsetMs = 0;

  friend bool operator==(const Marker&, const Marker&) = default;
  friend auto operator<=>(const Marker&, const Marker&) = default;
};

struct MemoLocation {
  int64_t latitudeE6 = 0;
  int64_t longitudeE6 = 0;
  std::optional<int64_t> accuracyM;

  // From degrees and metres, each scaled value rounded half away from zero. Nothing for an
  // input that is not finite or whose scaled value does not fit in 64 bits.
  static std::optional<MemoLocation> fromDegrees(double latitude, double longitude,
                                                 std::optional<double> accuracy = std::nullopt);

  double latitude() const { return static_cast<double>(latitudeE6) / 1'000'000.0; }
  double longitude() const { return static_cast<double>(longitudeE6) / 1'000'000.0; }

  friend bool operator==(const MemoLocation&, const MemoLocation&) = default;
};

// Twenty-six zeros: the identifier a record holds until it is filled in, so that records can be
// built field by field.
const MemoID& unsetMemoID();

// The content of one memo metadata file.
struct MemoMetadata {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  MemoID id = unsetMemoID();
  Date createdAt;
  int64_t durationMs = 0;
  AudioDescriptor audio;
  std::string title;
  std::vector<std::string> tags;
  std::string note;
  std::optional<CapsuleDescriptor> capsule;
  Origin origin;
  FieldTimestamps updatedAt;
  std::optional<std::vector<Marker>> markers;  // absent and empty are different values
  std::optional<MemoLocation> location;

  friend bool operator==(const MemoMetadata&, const MemoMetadata&);
};

// What a user edits on a memo, as one value.
struct MemoFields {
  std::string title;
  std::vector<std::string> tags;
  std::string note;
  std::optional<std::vector<Marker>> markers;
  std::optional<MemoLocation> location;

  friend bool operator==(const MemoFields&, const MemoFields&);
};

// One memo as found on disk. A store builds `audioURL` as the folder of `metadataURL` joined
// with `metadata.audio.file`; the audio file need not exist.
struct Memo {
  MemoMetadata metadata;
  std::filesystem::path audioURL;
  std::filesystem::path metadataURL;

  const MemoID& id() const { return metadata.id; }
  friend bool operator==(const Memo&, const Memo&) = default;
};

// Lists of texts compare element by element under canonical equivalence.
bool canonicallyEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace quorvane
