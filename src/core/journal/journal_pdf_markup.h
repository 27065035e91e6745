// JournalPDFMarkup: rectangles marked on a PDF attachment, which a source link names. The store
// keeps and checks the values; drawing them is the front end's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/journal/journal_links.h"

namespace quorvane {

class JournalPDFMarkup {
 public:
  static constexpr size_t maximumSourceBytes = 512;
  static constexpr size_t maximumRegions = 100;
  // A little over 1, so that a region computed in floating point up to the page edge passes.
  static constexpr double regionBound = 1.000001;

  struct Region {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Region&, const Region&) = default;
  };

  // `source` becomes the link's destination text; nothing is checked.
  JournalPDFMarkup(const JournalSourceLink& reference, std::string digest, std::vector<Region> regions);

  // The values as a revision holds them, source text included, unchecked.
  static JournalPDFMarkup unchecked(std::string source, std::string digest, std::vector<Region> regions);

  const std::string& source() const { return source_; }
  const std::string& digest() const { return digest_; }
  const std::vector<Region>& regions() const { return regions_; }

  // The source link, or nothing when `source` is no URL or no source link.
  std::optional<JournalSourceLink> reference() const;

  // JournalEntryError::invalidEntry: a source over 512 bytes, not a source link in its own
  // canonical text, or pointing into audio; a digest not 64 lower-case hexadecimal
  // characters; over 100 regions; a region outside the unit square (to 1.000001) or empty.
  void validate() const;

  json::Object encode() const;
  static JournalPDFMarkup decode(const json::Reader& reader);

  friend bool operator==(const JournalPDFMarkup&, const JournalPDFMarkup&) = default;

 private:
  JournalPDFMarkup() = default;

  std::string source_;
  std::string digest_;
  std::vector<Region> regions_;
};

}  // namespace quorvane
