/*
 * Checks a place and converts it to and from JSON. Decoding accepts half a coordinate pair or a
 * blank name, which validate then refuses.
 */
#include "core/journal/journal_place.h"

#include <cmath>

#include "core/common/unicode_text.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {

void JournalPlace::validate() const {
  // Trimming only tests for blankness: " Home " passes as it is, and its spaces count towards the
  // byte limit.
  if (trimmingWhitespaceAndNewlines(name).empty() || name.size() > maximumNameBytes) throw JournalEntryError::invalidEntry();
  if (latitude.has_value() != longitude.has_value()) throw JournalEntryError::invalidEntry();
  if (latitude) {
    const double lat = *latitude;
    const double lon = *longitude;
    // NaN is neither below nor above a bound, so the range tests alone would let it through. The
    // bounds themselves, such as 90 and -180, are accepted.
    if (!std::isfinite(lat) || !std::isfinite(lon) || lat < -90 || lat > 90 || lon < -180 || lon > 180) {
      throw JournalEntryError::invalidEntry();
    }
  }
}

json::Object JournalPlace::encode() const {
  json::Object o = json::Object::object();
  o["name"] = name;
  if (latitude) o["latitude"] = *latitude;
  if (longitude) o["longitude"] = *longitude;
  return o;
}

JournalPlace JournalPlace::decode(const json::Reader& reader) {
  JournalPlace place;
  place.name = reader.member("name").string();
  place.latitude = reader.optional("latitude", [](const json::Reader& r) { return r.number(); });
  place.longitude = reader.optional("longitude", [](const json::Reader& r) { return r.number(); });
  return place;
}

}  // namespace quorvane
