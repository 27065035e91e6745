/*
 * Compares memo records and turns degrees into the integer coordinates that are stored. The
 * comparisons build on one another: the one for metadata uses those for audio and origin, and
 * texts go through canonicallyEqual while numbers and dates use plain equality. The only state
 * kept here is the placeholder identifier, created on first use.
 */
#include "core/memos/memo_metadata.h"

#include <cmath>

#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

std::optional<int64_t> roundedScaled(double value, double scale) {
  const double scaled = std::round(value * scale);  // std::round rounds halves away from zero
  // Casting a double outside the range of int64_t is undefined, so the range is tested first. The
  // lower bound, minus 2^63, is itself valid; the upper bound, 2^63, is one past the largest
  // int64_t and is excluded. NaN and infinity fail isfinite.
  if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(scaled);
}

}  // namespace

const MemoID& unsetMemoID() {
  static const MemoID id = *MemoID::fromRawValue("00000000000000000000000000");
  return id;
}

bool canonicallyEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Equal sizes keep b[i] in range for each i. Order counts: {"x", "y"} differs from {"y", "x"}.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

bool operator==(const AudioDescriptor& a, const AudioDescriptor& b) {
  return canonicallyEqual(a.file, b.file) && canonicallyEqual(a.codec, b.codec) && a.sampleRate == b.sampleRate &&
         a.channels == b.channels && a.bitrateBps == b.bitrateBps && a.bytes == b.bytes &&
         canonicallyEqual(a.sha256, b.sha256);
}

bool operator==(const Origin& a, const Origin& b) {
  return canonicallyEqual(a.deviceId, b.deviceId) && canonicallyEqual(a.appVersion, b.appVersion);
}

bool operator==(const MemoMetadata& a, const MemoMetadata& b) {
  return a.schemaVersion == b.schemaVersion && a.id == b.id && a.createdAt == b.createdAt &&
         a.durationMs == b.durationMs && a.audio == b.audio && canonicallyEqual(a.title, b.title) &&
         canonicallyEqual(a.tags, b.tags) && canonicallyEqual(a.note, b.note) && a.capsule == b.capsule &&
         a.origin == b.origin && a.updatedAt == b.updatedAt && a.markers == b.markers && a.location == b.location;
}

bool operator==(const MemoFields& a, const MemoFields& b) {
  return canonicallyEqual(a.title, b.title) && canonicallyEqual(a.tags, b.tags) && canonicallyEqual(a.note, b.note) &&
         a.markers == b.markers && a.location == b.location;
}

std::optional<MemoLocation> MemoLocation::fromDegrees(double latitude, double longitude,
                                                      std::optional<double> accuracy) {
  const auto lat = roundedScaled(latitude, 1'000'000.0);
  const auto lon = roundedScaled(longitude, 1'000'000.0);
  if (!lat || !lon) return std::nullopt;
  MemoLocation location{*lat, *lon, std::nullopt};
  if (accuracy) {
    // A scale of 1 rounds to whole metres: 12.5 becomes 13. An accuracy that was given but does
    // not fit rejects the whole location, rather than passing as one without accuracy.
    location.accuracyM = roundedScaled(*accuracy, 1.0);
    if (!location.accuracyM) return std::nullopt;
  }
  return location;
}

}  // namespace quorvane
