// JournalDraft: the unsaved state of an entry being edited, either an edit of an existing
// revision (named by its file name) or a new entry. Drafts are not revisions: no schema version,
// no revision bookkeeping, and every date written as seconds since 2001-01-01T00:00:00Z.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/common/uuid.h"
#include "core/journal/journal_content.h"

namespace quorvane {

struct JournalDraft : JournalContent {
  static constexpr std::string_view currentKind = "quorvane-local-draft-v1";

  // What the constructor takes after the text.
  using Content = JournalContent;

  // Sets the current kind and stores empty extra-photo and attachment lists and an empty
  // knowledge block as absent. Never fails, checks nothing.
  JournalDraft(Uuid id, std::optional<std::string> sourceFilename, Date createdAt, std::string text, Content content = {});

  std::string kind;
  Uuid id;
  std::optional<std::string> sourceFilename;
  Date createdAt;
  std::string text;

  // Compact JSON, keys sorted at every level, "/" escaped, absent fields left out, dates as
  // numbers. json::EncodingError for a non-finite date or text that is not UTF-8.
  std::string encode() const;
  // Requires kind, id, createdAt and text; accepts any kind; nothing normalised. The JSON
  // reader's DecodingError for anything else.
  static JournalDraft decode(std::string_view bytes);

  friend bool operator==(const JournalDraft&, const JournalDraft&) = default;

 private:
  JournalDraft() = default;
};

// Seconds since 2001-01-01T00:00:00Z, the drafts' date form.
double secondsSince2001(Date date);
Date dateFromSecondsSince2001(double seconds);

}  // namespace quorvane
