// JournalAttachment: a file attached to a journal entry (identifier, file name, bytes), and the
// limits an entry's attachments keep together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct JournalAttachment {
  static constexpr size_t maximumCount = 10;
  static constexpr int64_t maximumBytes = 16'777'216;
  static constexpr int64_t maximumTotalBytes = 25'165'824;
  static constexpr size_t maximumFilenameBytes = 240;

  Uuid id;
  std::string filename;
  std::string data;

  // JournalEntryError::invalidFilename for an empty name, one over 240 bytes, "." or "..", one
  // holding "/", "\" or a control character; tooLarge for data over maximumBytes.
  void validate() const;

  // tooLarge for more than 10 attachments, a repeated id or over 24 MiB together; then each
  // attachment's own check in order. File names need not be unique.
  static void validate(const std::vector<JournalAttachment>& attachments);

  json::Object encode() const;
  static JournalAttachment decode(const json::Reader& reader);

  friend bool operator==(const JournalAttachment&, const JournalAttachment&) = default;
};

}  // namespace quorvane
