// The media snapshot: the JSON a revision file holds when the entry's media live in a payload
// file. It carries the entry without its media (the header), the payload's digest, and an
// inventory of what the payload holds, so a listing can tell which media an entry has without
// reading the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/journal/journal_entry.h"

namespace quorvane {

struct JournalMediaReference {
  std::string digest;  // SHA-256 of the payload file's bytes

  // JournalEntryError::invalidEntry unless the digest is 64 lower-case hexadecimal characters.
  void validate() const;
  static bool isDigest(std::string_view text);

  json::Object encode() const;
  static JournalMediaReference decode(const json::Reader& reader);
  friend bool operator==(const JournalMediaReference&, const JournalMediaReference&) = default;
};

struct JournalMediaInventory {
  static constexpr int64_t maximumPhotos = 10;
  static constexpr size_t maximumAttachmentNames = 10;

  int64_t photoCount = 0;
  std::vector<std::string> attachmentNames;
  bool hasHandwriting = false;
  std::optional<double> audioDuration;

  // What a full entry's media hold (an empty handwriting value counts as present).
  static JournalMediaInventory of(const JournalEntry& entry);

  // JournalEntryError::invalidEntry for a photo count outside 0 to 10, more than 10 names, an
  // audio duration not in (0, 1200], or nothing at all; invalidFilename for a name that is no
  // valid attachment file name.
  void validate() const;

  json::Object encode() const;
  static JournalMediaInventory decode(const json::Reader& reader);
  friend bool operator==(const JournalMediaInventory&, const JournalMediaInventory&) = default;
};

struct JournalMediaSnapshot {
  static constexpr int64_t currentSchemaVersion = 5;
  // Every payload file starts with the binary property list signature.
  static constexpr std::string_view magic = "bplist00";

  int64_t schemaVersion = currentSchemaVersion;
  JournalEntry header;
  JournalMediaReference media;
  JournalMediaInventory inventory;

  // The snapshot of a full entry whose payload bytes hash to `payloadDigest`.
  static JournalMediaSnapshot splitting(const JournalEntry& entry, std::string payloadDigest);

  // In order: version 5, no media field in the header (an empty list counts), the reference,
  // the inventory, then the header's own validation with media detached and the inventory's
  // audio duration for the transcript. JournalEntryError of the first failure.
  void validate() const;

  // Pretty JSON with sorted keys, like a plain revision; unvalidated. invalidEntry when a date
  // cannot be written in a form that reads back.
  std::string encode() const;

  // The snapshot form only, unvalidated: tooLarge over the file cap, the JSON reader's
  // DecodingError for anything else that is not a snapshot.
  static JournalMediaSnapshot decode(std::string_view bytes);

  friend bool operator==(const JournalMediaSnapshot&, const JournalMediaSnapshot&) = default;
};

}  // namespace quorvane
