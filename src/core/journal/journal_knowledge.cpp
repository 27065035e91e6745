/*
 * Checks, writes and reads the knowledge block of a journal entry. Reading and checking are
 * separate: decode() fills the fields from JSON and enforces only their types, while the limits
 * and the order of transcript segments are enforced by validate(), which the caller has to run.
 * Nested values such as the board and the saved view take part through their own validate(),
 * encode() and decode(). Absence survives a round trip, since encode() skips an absent field and
 * decode() leaves it absent again.
 */
#include "core/journal/journal_knowledge.h"

#include <cmath>

#include "core/journal/journal_entry_error.h"
#include "core/common/url.h"

namespace quorvane {

namespace {

// An http or https address (the scheme in any case) with a host. Characters a URL may not
// hold are percent-encoded rather than refused, as a browser would.
bool isWebAddress(const std::string& text) {
  // Only the scheme and the host decide. The percent-encoded form exists just for this test; the
  // text in the source field stays as it was given.
  auto url = Url::parseEncodingInvalidCharacters(text);
  if (!url) return false;
  std::string scheme = url->scheme();
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return (scheme == "http" || scheme == "https") && url->host() && !url->host()->empty();
}

}  // namespace

void JournalKnowledge::validate(std::optional<double> transcriptDuration) const {
  // The length is counted in bytes and tested first, so an oversized text is never parsed.
  if (source && (source->size() > maximumSourceBytes || !isWebAddress(*source))) {
    throw JournalEntryError::invalidEntry();
  }
  for (const auto* date : {&dueAt, &reviewedAt, &reviewAt}) {
    if (*date && !std::isfinite((*date)->secondsSince1970)) throw JournalEntryError::invalidEntry();
  }
  if (board) board->validate();
  if (savedView) savedView->validate();
  if (pdfMarkup) pdfMarkup->validate();
  if (transcript) {
    // The duration comes from the caller because this block doesn't store it. It matters only when
    // a transcript is present; without one, a missing or invalid duration is ignored.
    if (!transcriptDuration || !std::isfinite(*transcriptDuration) || *transcriptDuration <= 0) {
      throw JournalEntryError::invalidEntry();
    }
    const double duration = *transcriptDuration;
    if (transcript->empty() || transcript->size() > maximumTranscriptSegments) throw JournalEntryError::invalidEntry();
    // The byte limit applies to the sum over the segments, so one long segment can use it up
    // alone.
    size_t bytes = 0;
    for (const auto& segment : *transcript) bytes += segment.text.size();
    if (bytes > maximumTranscriptBytes) throw JournalEntryError::invalidEntry();
    for (const auto& segment : *transcript) {
      // Negating the range test makes a NaN start fail, because both comparisons are then false. A
      // start equal to the duration passes.
      if (!(segment.start >= 0 && segment.start <= duration) || segment.text.empty()) {
        throw JournalEntryError::invalidEntry();
      }
    }
    // Equal starts fail too: 0, 2.5, 2.5 is refused at i = 2. A single segment has no neighbour
    // and skips the loop.
    for (size_t i = 1; i < transcript->size(); ++i) {
      if (!((*transcript)[i - 1].start < (*transcript)[i].start)) throw JournalEntryError::invalidEntry();
    }
  }
}

json::Object JournalKnowledge::encode() const {
  json::Object o = json::Object::object();
  if (status) o["status"] = rawValue(*status);
  // The test is for presence, so a flag set to false is still written as false and reads back as
  // present.
  if (isProject) o["isProject"] = *isProject;
  if (favorite) o["favorite"] = *favorite;
  if (source) o["source"] = *source;
  if (dueAt) o["dueAt"] = json::dateValue(*dueAt);
  if (reviewedAt) o["reviewedAt"] = json::dateValue(*reviewedAt);
  if (reviewAt) o["reviewAt"] = json::dateValue(*reviewAt);
  if (board) o["board"] = board->encode();
  if (savedView) o["savedView"] = savedView->encode();
  if (transcript) {
    json::Object list = json::Object::array();
    for (const auto& segment : *transcript) list.push_back(segment.encode());
    o["transcript"] = std::move(list);
  }
  if (pdfMarkup) o["pdfMarkup"] = pdfMarkup->encode();
  return o;
}

JournalKnowledge JournalKnowledge::decode(const json::Reader& reader) {
  reader.requireObject();
  const auto flag = [](const json::Reader& r) { return r.boolean(); };
  const auto date = [](const json::Reader& r) { return r.date(); };
  JournalKnowledge k;
  k.status = reader.optional("status", decodeJournalKnowledgeStatus);
  k.isProject = reader.optional("isProject", flag);
  k.favorite = reader.optional("favorite", flag);
  k.source = reader.optional("source", json::asString);
  k.dueAt = reader.optional("dueAt", date);
  k.reviewedAt = reader.optional("reviewedAt", date);
  k.reviewAt = reader.optional("reviewAt", date);
  k.board = reader.optional("board", JournalBoard::decode);
  k.savedView = reader.optional("savedView", JournalSavedView::decode);
  k.transcript = reader.optional("transcript", [](const json::Reader& r) { return r.array(JournalTranscriptSegment::decode); });
  k.pdfMarkup = reader.optional("pdfMarkup", JournalPDFMarkup::decode);
  return k;
}

}  // namespace quorvane
