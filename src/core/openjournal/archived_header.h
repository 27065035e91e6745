// ArchivedRevision: what the open-journal archive keeps of each revision it decoded, a few dozen
// bytes rather than the whole header: what choosing the heads, working out the note paths and
// deciding that a published note still stands read of it. ArchivedHeader adds what the archive's
// look-ups are built from, and is the compact form in which the read cache keeps it, so that a
// pass after one change reads and decodes only the revisions that are new or changed.
// Revisions with media (inline, or a snapshot whose payload file must be looked at again) are
// never kept in that form: they are decoded from their files on every pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/journal_entry.h"

namespace quorvane {

struct ArchivedRevision {
  Uuid id;
  Date createdAt;
  std::optional<Date> deletedAt;
  std::optional<JournalDocument> document;
  // The note it was imported from (the path of its open-journal source).
  std::optional<std::string> sourcePath;
  // What its name is made of: a folder's whole text (a folder's text is one short line), for any
  // other entry the first non-empty line of its text, empty when it has none.
  std::string nameText;
  // Its note is made of the revision alone: no media in its header, no knowledge asset (board,
  // PDF markup, saved view), whose files the state lists, and no link to another note or a memo,
  // whose paths may have moved since it was published.
  bool selfContained = false;

  bool isFolder() const { return document && document->kind == JournalDocument::Kind::folder; }

  static ArchivedRevision of(const JournalEntry& header);
  friend bool operator==(const ArchivedRevision&, const ArchivedRevision&) = default;
};

struct ArchivedHeader {
  ArchivedRevision revision;
  // The revision file names it supersedes (none when it supersedes nothing).
  std::vector<std::string> supersedes;
  // The fingerprint of the note it was imported from.
  std::optional<std::string> fingerprint;

  static ArchivedHeader of(const JournalEntry& header);
  friend bool operator==(const ArchivedHeader&, const ArchivedHeader&) = default;
};

namespace archived_header {

// The payload of a revision's decoded header, or nothing for a header that holds media.
std::optional<std::string> encode(const JournalEntry& header);
std::string encode(const ArchivedHeader& header);

// What a payload stands for; nothing for a payload that is damaged or of another form.
std::optional<ArchivedHeader> decode(std::string_view payload);

}  // namespace archived_header

}  // namespace quorvane
