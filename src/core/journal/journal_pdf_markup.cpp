/*
 * Holds a PDF's marked rectangles together with the link text and digest that identify the
 * attachment. The link is kept as text and parsed again by reference each time it is needed, so a
 * decoded value that names no valid link can still be held and compared. Neither construction nor
 * decoding checks anything; validate is the separate step that does.
 */
#include "core/journal/journal_pdf_markup.h"

#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_media.h"
#include "core/common/url.h"

namespace quorvane {

JournalPDFMarkup::JournalPDFMarkup(const JournalSourceLink& reference, std::string digest, std::vector<Region> regions)
    : source_(reference.destination()), digest_(std::move(digest)), regions_(std::move(regions)) {}

JournalPDFMarkup JournalPDFMarkup::unchecked(std::string source, std::string digest, std::vector<Region> regions) {
  JournalPDFMarkup markup;
  markup.source_ = std::move(source);
  markup.digest_ = std::move(digest);
  markup.regions_ = std::move(regions);
  return markup;
}

std::optional<JournalSourceLink> JournalPDFMarkup::reference() const {
  auto url = Url::parseEncodingInvalidCharacters(source_);
  if (!url) return std::nullopt;
  return JournalSourceLink::fromURL(*url);
}

void JournalPDFMarkup::validate() const {
  // The length is checked before the text is parsed.
  if (source_.size() > maximumSourceBytes) throw JournalEntryError::invalidEntry();
  auto link = reference();
  // Parsing encodes invalid characters, so a text can yield a link and still differ from that
  // link's own destination. Demanding equality leaves one accepted spelling per link.
  if (!link || link->destination() != source_) throw JournalEntryError::invalidEntry();
  if (!std::holds_alternative<JournalSourceLink::Attachment>(link->position())) throw JournalEntryError::invalidEntry();
  if (!JournalMediaReference::isDigest(digest_)) throw JournalEntryError::invalidEntry();
  if (regions_.size() > maximumRegions) throw JournalEntryError::invalidEntry();
  for (const Region& r : regions_) {
    // Each comparison is false for NaN, so a NaN anywhere fails.
    const bool inside = r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= regionBound &&
                        r.y + r.height <= regionBound;
    if (!inside) throw JournalEntryError::invalidEntry();
  }
}

json::Object JournalPDFMarkup::encode() const {
  json::Object o = json::Object::object();
  o["source"] = source_;
  o["digest"] = digest_;
  o["regions"] = json::Object::array();
  for (const Region& r : regions_) {
    json::Object region = json::Object::object();
    region["x"] = r.x;
    region["y"] = r.y;
    region["width"] = r.width;
    region["height"] = r.height;
    o["regions"].push_back(std::move(region));
  }
  return o;
}

JournalPDFMarkup JournalPDFMarkup::decode(const json::Reader& reader) {
  auto regions = reader.member("regions").array([](const json::Reader& r) {
    return Region{r.member("x").number(), r.member("y").number(), r.member("width").number(),
                  r.member("height").number()};
  });
  return unchecked(reader.member("source").string(), reader.member("digest").string(), std::move(regions));
}

}  // namespace quorvane
