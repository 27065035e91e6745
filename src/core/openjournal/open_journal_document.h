// OpenJournalDocument: an open-journal note as bytes. The writer renders an entry as Markdown
// with a front matter of managed keys, the user's own properties, a hash line over everything
// else and an optional generated media block with its own digest; the reader splits note bytes
// back into those parts, so that an untouched note can be told from an edited one.
//
// Everything here is pure computation on values; errors are JournalEntryError values.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/date.h"
#include "core/common/uuid.h"
#include "core/journal/journal_entry.h"

namespace quorvane {

class OpenJournalDocument {
 public:
  static constexpr size_t maximumNoteBytes = 1'098'304;
  static constexpr size_t maximumFrontMatterBytes = 65'536;
  static const std::array<std::string_view, 13> managedKeys;
  static const std::array<std::string_view, 2> roots;  // "Notes" (pages and folders), "Journal"

  struct GeneratedMedia {
    std::string hash;     // the digest written in the opening comment
    std::string payload;  // the lines between the comments
    std::string body;     // the body before the block
  };

  // Parses note bytes. invalidEntry over 1,098,304 bytes, for bytes that are not UTF-8 and for a
  // managed key given twice; tooLarge for a front matter over 65,536 bytes. A leading UTF-8
  // byte-order mark is dropped and CR LF reads as LF.
  explicit OpenJournalDocument(std::string_view bytes);

  // The note bytes of `entry` rendered from `revision` at `path`. tooLarge over 1,098,304 bytes;
  // invalidEntry for a date that cannot be written.
  static std::string render(const JournalEntry& entry, std::string_view revision, std::string_view path,
                            std::string_view body, const std::vector<std::string>& media,
                            const ChecksumProvider& checksum);

  bool hasFrontMatter = false;
  std::string body;
  std::string customProperties;
  std::map<std::string, std::string> fields;
  std::string unsignedText;
  std::optional<GeneratedMedia> generatedMedia;

  // "quorvane-id" as a UUID (either case), absent when missing or not a UUID.
  std::optional<Uuid> id() const;
  // The scalar-decoded value of a managed key, absent when the key is missing.
  std::optional<std::string> scalar(std::string_view key) const;
  // True when the hash line matches the rest of the note: untouched since it was rendered.
  bool matchesPublishedContent(const ChecksumProvider& checksum) const;
  // The body without the generated media block while that block is intact.
  std::string editableBody(const ChecksumProvider& checksum) const;

  // The organisation and knowledge the front matter describes, over the knowledge of `keeping`.
  // Errors in the order tags, collections, organisation check, status, project, favorite, due,
  // review: invalidEntry for a malformed value, the organisation check's own error.
  std::pair<JournalOrganization, JournalKnowledge> properties(const std::optional<JournalEntry>& keeping) const;

  // A date-time ("Z" or a numeric offset) or a plain ten-character date at midnight UTC.
  std::optional<Date> date(std::string_view key) const;
  // Not set for an absent key, an empty value or "null"; invalidEntry for anything unreadable.
  std::optional<Date> checkedDate(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::vector<std::string>> list(std::string_view key) const;

  // Trims, then a JSON string, a single-quoted text, or the text before " #".
  static std::string decodeScalar(std::string_view text);
};

// The key a line of a front matter starts with, when it is a managed one.
bool isManagedOpenJournalKey(std::string_view key);

}  // namespace quorvane
