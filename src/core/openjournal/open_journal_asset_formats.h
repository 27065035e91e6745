// The files the open journal writes beside its notes for what Markdown cannot hold: the WebVTT
// transcript of an entry's audio, the JSON metadata of its PDF markup and saved view, and the
// JSON Canvas form of its board. Every writer is deterministic, since the bytes name the file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/uuid.h"
#include "core/journal/journal_board.h"
#include "core/journal/journal_pdf_markup.h"
#include "core/journal/journal_saved_view.h"
#include "core/journal/journal_transcript_segment.h"
#include "core/vault/memo_id.h"

namespace quorvane {

// "WEBVTT", a blank line, one cue per segment separated by blank lines, a final LF. A segment
// ends where the next starts (the last at `duration`), never before its start plus 1 ms.
std::string webVTT(const std::vector<JournalTranscriptSegment>& segments, double duration);

// The metadata asset: the knowledge block's PDF markup and saved view.
struct OpenJournalExtras {
  std::optional<JournalPDFMarkup> pdfAnnotation;
  std::optional<JournalSavedView> savedView;

  // Pretty JSON, keys sorted, "/" as is; absent members left out.
  std::string encode() const;
  // The JSON reader's DecodingError.
  static OpenJournalExtras decode(std::string_view bytes);
};

// The board as a JSON Canvas document (pretty, keys sorted, "/" escaped). Cards linked to a note
// or memo with a known vault-relative path point to it.
std::string openCanvas(const JournalBoard& board, const std::map<Uuid, std::string>& notePaths,
                       const std::map<MemoID, std::string>& memoPaths);

}  // namespace quorvane
