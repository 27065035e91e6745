// JournalMediaPayload: the five media fields of an entry (photo, extra photos, attachments,
// handwriting, audio), stored apart from the revision as a binary property list so that
// revisions whose media did not change share one payload file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/journal_attachment.h"
#include "core/journal/journal_audio.h"
#include "core/journal/journal_entry.h"

namespace quorvane {

struct JournalMediaPayload {
  std::optional<std::string> photo;
  std::optional<std::vector<std::string>> extraPhotos;
  std::optional<std::vector<JournalAttachment>> attachments;
  std::optional<std::string> handwriting;
  std::optional<JournalAudio> audio;

  static const JournalMediaPayload empty;

  // The entry's five media fields, unchanged.
  static JournalMediaPayload of(const JournalEntry& entry);

  bool isEmpty() const { return *this == empty; }

  // The entry rebuilt through the entry constructor with these media (so empty lists and an
  // empty knowledge block become absent and the schema version is derived again), its
  // `openSource` kept. `empty.applying(to: entry)` is the entry's header.
  JournalEntry applying(const JournalEntry& entry) const;

  // The Base64 length (with padding) of every byte string, added up.
  int64_t approximateBase64Bytes() const;

  // A binary property list: a dictionary of the present fields; attachments as dictionaries of
  // "id" (upper-case UUID text), "filename" and "data", audio as "data" and "duration" (real).
  // The same payload always gives the same bytes. JournalEntryError::invalidEntry for a file
  // name that is not UTF-8; tooLarge over the file cap.
  std::string encode() const;

  // Any valid binary property list of that shape; missing keys are absent, other keys are
  // ignored. JournalEntryError::tooLarge over the file cap; invalidEntry for malformed or
  // hostile bytes and for values of the wrong type.
  static JournalMediaPayload decode(std::string_view bytes);

  friend bool operator==(const JournalMediaPayload&, const JournalMediaPayload&) = default;
};

}  // namespace quorvane
