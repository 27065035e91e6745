// The workflow status vocabulary of journal entries, shared by the knowledge block, saved
// views and calendar to-dos.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/common/json.h"

namespace quorvane {

enum class JournalKnowledgeStatus { inbox, active, done, archived };

inline constexpr std::array<JournalKnowledgeStatus, 4> allJournalKnowledgeStatuses{
    JournalKnowledgeStatus::inbox, JournalKnowledgeStatus::active, JournalKnowledgeStatus::done,
    JournalKnowledgeStatus::archived};

// Exactly "inbox", "active", "done" or "archived" (case counts); anything else gives nothing.
std::optional<JournalKnowledgeStatus> journalKnowledgeStatus(std::string_view rawValue);
const char* rawValue(JournalKnowledgeStatus status);

// JSON: the raw value; another text fails with dataCorrupted.
JournalKnowledgeStatus decodeJournalKnowledgeStatus(const json::Reader& reader);

}  // namespace quorvane
