// JournalKnowledge: the optional block of structured knowledge of a journal entry: status,
// project and favourite flags, source address, due and review dates, board, saved view,
// transcript of the audio and PDF markup. Every field is optional; a present field counts,
// whatever its value, so a false flag makes the block non-empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/date.h"
#include "core/common/json.h"
#include "core/journal/journal_board.h"
#include "core/journal/journal_knowledge_status.h"
#include "core/journal/journal_pdf_markup.h"
#include "core/journal/journal_saved_view.h"
#include "core/journal/journal_transcript_segment.h"

namespace quorvane {

struct JournalKnowledge {
  using Status = JournalKnowledgeStatus;
  static constexpr size_t maximumSourceBytes = 4096;
  static constexpr size_t maximumTranscriptSegments = 8000;
  static constexpr size_t maximumTranscriptBytes = 500'000;

  std::optional<Status> status;
  std::optional<bool> isProject;
  std::optional<bool> favorite;
  std::optional<std::string> source;
  std::optional<Date> dueAt;
  std::optional<Date> reviewedAt;
  std::optional<Date> reviewAt;
  std::optional<JournalBoard> board;
  std::optional<JournalSavedView> savedView;
  std::optional<std::vector<JournalTranscriptSegment>> transcript;
  std::optional<JournalPDFMarkup> pdfMarkup;

  bool isEmpty() const { return *this == JournalKnowledge(); }

  // JournalEntryError::invalidEntry at the first broken rule: source (size, http(s) URL with a
  // host), dates finite, board, saved view, PDF markup, then the transcript, which needs audio
  // of a finite positive duration, 1 to 8,000 segments, at most 500,000 bytes of text, starts
  // within [0, duration] increasing strictly, and no empty text.
  void validate(std::optional<double> transcriptDuration) const;

  // Absent fields are left out; every key is optional on reading (missing or null is absent).
  json::Object encode() const;
  static JournalKnowledge decode(const json::Reader& reader);

  friend bool operator==(const JournalKnowledge&, const JournalKnowledge&) = default;
};

}  // namespace quorvane
