// JournalEntry: one revision of one journal entry (text, media, structured blocks and the
// revision bookkeeping), its schema version derived from its content, and its JSON form, the
// body of a revision file: pretty, keys sorted at every level, "/" unescaped, whole-second
// ISO 8601 dates, Base64 bytes, upper-case UUIDs. The same entry always encodes to the same
// bytes, which name the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"
#include "core/journal/journal_content.h"
#include "core/journal/open_journal_source.h"

namespace quorvane {

// The revision bookkeeping the JournalEntry constructor takes after the content, so callers name
// only what they give: JournalEntry(id, date, text, {.photo = …}, {.supersedes = …}).
struct JournalEntryBookkeeping {
  std::optional<Date> updatedAt = std::nullopt;
  std::optional<std::vector<std::string>> supersedes = std::nullopt;
  std::optional<Date> deletedAt = std::nullopt;
};

struct JournalEntry : JournalContent {
  static constexpr int64_t maximumFileBytes = 50'331'648;
  static constexpr int64_t maximumPhotoBytes = 8'388'608;
  static constexpr int64_t maximumHandwritingBytes = 2'097'152;
  static constexpr size_t maximumExtraPhotos = 9;
  static constexpr size_t maximumTextBytes = 1'000'000;
  static constexpr size_t maximumFolderNameBytes = 200;
  static constexpr size_t maximumSupersededNames = 64;

  // What the constructor takes after the text: the content, then the revision bookkeeping.
  using Content = JournalContent;
  using Bookkeeping = JournalEntryBookkeeping;

  // Derives the schema version (3 with a non-empty knowledge block, else 2 when `supersedes`
  // is given, even empty, else 1), stores empty extra-photo and attachment lists and an empty
  // knowledge block as absent, and leaves `openSource` absent. Never fails, checks nothing.
  JournalEntry(Uuid id, Date createdAt, std::string text, Content content = {}, Bookkeeping bookkeeping = {});

  int64_t schemaVersion = 1;
  Uuid id;
  Date createdAt;
  std::string text;
  std::optional<Date> updatedAt;
  std::optional<std::vector<std::string>> supersedes;
  std::optional<Date> deletedAt;
  std::optional<OpenJournalSource> openSource;

  bool isDeleted() const { return deletedAt.has_value(); }
  bool hasMedia() const { return photo || extraPhotos || attachments || handwriting || audio; }

  // The checks of a revision, in a fixed order; the first failure is thrown as a
  // JournalEntryError (invalidEntry, invalidPhoto, tooLarge, or invalidFilename from a
  // superseded name), or as the error of a nested block's check. `detachedMedia` is true for
  // the header of a media snapshot, whose media are stored apart.
  void validate(bool detachedMedia, std::optional<double> transcriptDuration) const;
  // Not detached, the transcript checked against the entry's own audio.
  void validate() const;

  // Validated JSON of a revision. The validation's error; JournalEntryError::invalidEntry when
  // the entry cannot be written in a form that reads back (a date outside the years 0001 to
  // 9999, text that is not UTF-8); tooLarge over maximumFileBytes.
  static std::string encode(const JournalEntry& entry);

  // tooLarge over maximumFileBytes before parsing; the JSON reader's DecodingError for JSON that
  // is malformed, too deep or of the wrong shape; then the validation's error. Decoded from the
  // parser's events: the same entry or error as fromJSON over json::parse, then validate.
  static JournalEntry decode(std::string_view bytes);

  // The JSON object of the entry, unvalidated (also the header of a media snapshot).
  // json::EncodingError for a date outside the years 0001 to 9999.
  json::Object jsonObject() const;
  static JournalEntry fromJSON(const json::Reader& reader);

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;

 private:
  JournalEntry() = default;
};

}  // namespace quorvane
