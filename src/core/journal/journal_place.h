// JournalPlace: where a journal entry was written, a name and optionally its coordinates.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"

namespace quorvane {

struct JournalPlace {
  static constexpr size_t maximumNameBytes = 500;

  std::string name;
  std::optional<double> latitude;
  std::optional<double> longitude;

  // JournalEntryError::invalidEntry for a blank name, a name over 500 bytes, one coordinate
  // without the other, or a coordinate that is not finite or out of its range.
  void validate() const;

  json::Object encode() const;
  static JournalPlace decode(const json::Reader& reader);

  friend bool operator==(const JournalPlace&, const JournalPlace&) = default;
};

}  // namespace quorvane
