// OpenJournalSource: where a revision came from in the open journal (the note path it was
// imported from, the note's own front-matter lines, the import fingerprint). Entries carry it
// so that later renderings keep the user's properties.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"

namespace quorvane {

struct OpenJournalSource {
  static constexpr size_t maximumPropertiesBytes = 65536;

  std::optional<std::string> path;
  std::string properties;
  std::optional<std::string> fingerprint;

  // JournalEntryError::invalidEntry when `path` is not a note path, `properties` is over
  // 65,536 bytes, or `fingerprint` is not 64 lower-case hexadecimal characters.
  void validate() const;

  // "path" and "fingerprint" only when present; "properties" always and required on reading.
  json::Object encode() const;
  static OpenJournalSource decode(const json::Reader& reader);

  friend bool operator==(const OpenJournalSource&, const OpenJournalSource&) = default;
};

}  // namespace quorvane
