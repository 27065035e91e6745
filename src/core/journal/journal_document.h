// JournalDocument: where an entry stands, in the journal or in the page tree (as a page or a
// folder), with the chain of folders holding it; it also decides the entry's storage folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct JournalDocument {
  enum class Kind { journal, page, folder };
  static constexpr size_t maximumFolders = 12;

  Kind kind = Kind::journal;
  std::vector<Uuid> folders;  // outermost first, down to the direct parent
  std::optional<int64_t> position;

  static std::optional<Kind> kindFromRawValue(std::string_view text);
  static const char* rawValue(Kind kind);

  // JournalEntryError::invalidEntry for more than 12 folders, a repeated folder, the entry
  // itself among its folders, or a journal entry with folders.
  void validate(const Uuid& id) const;

  // "journal" or "pages", every folder, then the entry, in lower case, joined with "/".
  std::string directory(const Uuid& id) const;

  json::Object encode() const;
  static JournalDocument decode(const json::Reader& reader);

  friend bool operator==(const JournalDocument&, const JournalDocument&) = default;
};

}  // namespace quorvane
