/*
 * Maps the four workflow statuses to their JSON texts and back. The switch in rawValue() is the
 * only table: reading compares the text with its result for each listed status, so a new status
 * needs both a case there and a place in the array.
 */
#include "core/journal/journal_knowledge_status.h"

#include <string>

namespace quorvane {

std::optional<JournalKnowledgeStatus> journalKnowledgeStatus(std::string_view text) {
  for (JournalKnowledgeStatus status : allJournalKnowledgeStatuses) {
    if (text == rawValue(status)) return status;
  }
  return std::nullopt;
}

const char* rawValue(JournalKnowledgeStatus status) {
  switch (status) {
    case JournalKnowledgeStatus::inbox: return "inbox";
    case JournalKnowledgeStatus::active: return "active";
    case JournalKnowledgeStatus::done: return "done";
    case JournalKnowledgeStatus::archived: return "archived";
  }
  return "inbox";
}

JournalKnowledgeStatus decodeJournalKnowledgeStatus(const json::Reader& reader) {
  const std::string text = reader.string();
  auto status = journalKnowledgeStatus(text);
  // The dereference below relies on corrupted() not returning.
  if (!status) reader.corrupted("cannot initialize Status from invalid String value " + text);
  return *status;
}

}  // namespace quorvane
