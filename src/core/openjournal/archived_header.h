// ArchivedHeader: the compact form in which the read cache keeps what the open-journal archive
// decodes from one revision, so that a pass after one change decodes only the revisions that are
// new or changed. Only revisions whose whole header fits the form are kept: no media of any kind
// (inline, or a snapshot whose payload file must be looked at again) and no knowledge block. Everything else is decoded from its file as before.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/journal/journal_entry.h"

namespace quorvane {

namespace archived_header {

// The payload of a revision's decoded header, or nothing when the header does not fit the form
// or would not read back as exactly the same value.
std::optional<std::string> encode(const JournalEntry& header);

// The header a payload stands for; nothing for a payload that is damaged or not of this form.
std::optional<JournalEntry> decode(std::string_view payload);

}  // namespace archived_header

}  // namespace quorvane
