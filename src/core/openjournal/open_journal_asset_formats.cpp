// WebVTT, metadata and canvas assets.
#include "core/openjournal/open_journal_asset_formats.h"

#include <cmath>
#include <cstdio>

#include "core/common/json.h"
#include "core/openjournal/open_journal_names.h"

namespace quorvane {

namespace {

// Seconds to whole milliseconds, halves away from zero. A time that is not finite or does not
// fit 64 bits of milliseconds shows as zero rather than stopping the refresh.
int64_t milliseconds(double seconds) {
  const double value = seconds * 1000.0;
  // The bound is tested before rounding because llround has no defined result for a value outside
  // its range. It sits far inside 64 bits, so the start + 1 in webVTT cannot overflow either.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e15) return 0;
  return std::llround(value);
}

std::string cueTime(int64_t ms) {
  if (ms < 0) ms = 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>((ms / 60'000) % 60), static_cast<long long>((ms / 1000) % 60),
                static_cast<long long>(ms % 1000));
  return buffer;
}

// Escaping comes first, so text holding "-->" can no longer be taken for a timing line. Empty
// lines are then dropped, because a blank line ends a cue in WebVTT and the rest of the text would
// be lost to it.
std::string cueText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  std::string out;
  for (std::string_view line : openTextLines(escaped)) {
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out.append(line);
  }
  return out;
}

// JSON Canvas has numbered preset colours and also accepts a hex value; pink has no preset, so it
// is written as hex. The return after the switch covers a value outside the enumerators.
const char* canvasColor(JournalBoard::Color color) {
  switch (color) {
    case JournalBoard::Color::yellow: return "3";
    case JournalBoard::Color::green: return "4";
    case JournalBoard::Color::blue: return "5";
    case JournalBoard::Color::violet: return "6";
    case JournalBoard::Color::pink: return "#e995b6";
  }
  return "3";
}

}  // namespace

std::string webVTT(const std::vector<JournalTranscriptSegment>& segments, double duration) {
  std::string out = "WEBVTT\n\n";
  for (size_t i = 0; i < segments.size(); ++i) {
    const int64_t start = milliseconds(segments[i].start);
    int64_t end = milliseconds(i + 1 < segments.size() ? segments[i + 1].start : duration);
    // Keeps each cue at least 1 ms long when two segments share a start or the duration falls
    // short. Starts of 0, 2.5 and 2.5 s with a duration of 4 s give 0 to 2.5, 2.5 to 2.501 and 2.5
    // to 4.
    if (end < start + 1) end = start + 1;
    if (i) out += "\n\n";
    out += cueTime(start) + " --> " + cueTime(end) + "\n" + cueText(segments[i].text);
  }
  return out + "\n";
}

std::string OpenJournalExtras::encode() const {
  json::Object root = json::Object::object();
  if (pdfAnnotation) root["pdfAnnotation"] = pdfAnnotation->encode();
  if (savedView) root["savedView"] = savedView->encode();
  return json::write(root, json::Style::prettySorted);
}

OpenJournalExtras OpenJournalExtras::decode(std::string_view bytes) {
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  reader.requireObject();
  OpenJournalExtras extras;
  extras.pdfAnnotation = reader.optional("pdfAnnotation", [](const json::Reader& r) { return JournalPDFMarkup::decode(r); });
  extras.savedView = reader.optional("savedView", [](const json::Reader& r) { return JournalSavedView::decode(r); });
  return extras;
}

std::string openCanvas(const JournalBoard& board, const std::map<Uuid, std::string>& notePaths,
                       const std::map<MemoID, std::string>& memoPaths) {
  json::Object nodes = json::Object::array();
  for (const JournalBoard::Card& card : board.cards) {
    json::Object node = json::Object::object();
    node["id"] = card.id.lowerString();
    node["type"] = "text";
    node["text"] = card.text;
    // A coordinate that is NaN or infinite has no integer form, so the card is placed at 0 on that
    // axis.
    node["x"] = std::llround(std::isfinite(card.x) ? card.x : 0.0);
    node["y"] = std::llround(std::isfinite(card.y) ? card.y : 0.0);
    node["width"] = 240;
    node["height"] = 140;
    node["color"] = canvasColor(card.color);
    std::optional<std::string> target;
    // A card's note link wins over its memo link: when the note has no known path, the memo is not
    // tried and the card stays plain text.
    if (card.note) {
      if (const auto found = notePaths.find(*card.note); found != notePaths.end()) target = found->second;
    } else if (card.memo) {
      if (const auto found = memoPaths.find(*card.memo); found != memoPaths.end()) target = found->second;
    }
    if (target) {
      // A linked card without text becomes a file node, and its "text" member is removed because
      // that belongs to text nodes. A linked card with text stays a text node and gets the link
      // appended.
      if (card.text.empty()) {
        node["type"] = "file";
        node["file"] = *target;
        node.erase("text");
      } else {
        // The canvas's real file name carries the digest of the text being built here, so it
        // cannot be known yet. A fixed name is used as the starting point of the relative link.
        node["text"] = card.text + "\n\n[Source](" + relativeOpenLink("Canevas/board.canvas", *target) + ")";
      }
    }
    nodes.push_back(std::move(node));
  }
  json::Object edges = json::Object::array();
  for (const JournalBoard::Edge& edge : board.edges) {
    json::Object item = json::Object::object();
    item["id"] = edge.from.lowerString() + "-" + edge.to.lowerString();
    item["fromNode"] = edge.from.lowerString();
    item["toNode"] = edge.to.lowerString();
    edges.push_back(std::move(item));
  }
  json::Object root = json::Object::object();
  root["nodes"] = std::move(nodes);
  root["edges"] = std::move(edges);
  return json::write(root, json::Style{true, true, true});
}

}  // namespace quorvane
