// The Markdown module over cmark-gfm: journal Markdown to plain text, list previews, HTML and
// CommonMark; the presentation model of a text with its UTF-16 ranges; link, image and wiki-link
// rewriting; and the GFM table parser.
//
// Texts are UTF-8. Every range given or taken is a TextRange counted in UTF-16 code units from the
// start of the text. Every operation is a pure function of its arguments, safe on any thread, and
// never reports an error: it falls back to the source text (plain text) or to the escaped source
// (HTML). A text holding bytes that are not UTF-8 is read as if each bad sequence were U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

namespace markdown_detail {
struct TableBuilder;
}

// A range of a text: location and length in UTF-16 code units from the start of the text.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  constexpr std::int64_t end() const { return location + length; }
  friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
};

// One GFM table read from a range of a text by its own line and pipe rules.
class MarkdownTable {
 public:
  struct Cell {
    TextRange range;     // the trimmed cell text in the source; empty for a blank or added cell
    std::string text;    // the cell text with every "\|" turned into "|"
    std::string suffix;  // for an added cell: what to write after a new value (table edits)
    // For an added cell, its place among the row's added cells (0 for the first); -1 for a cell
    // present in the text. The prefix is built from it on demand: stored, the prefixes of a wide
    // table's short rows would take memory growing with the square of the table's width.
    int64_t addedIndex = -1;

    // For an added cell: what to write before a new value (table edits); empty otherwise.
    std::string prefix() const;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  // Parses the table that occupies `range` in `source`; never fails. A table whose short rows
  // would need more added cells than a small multiple of the source's length gives no rows at
  // all, so that memory stays in proportion to the text.
  MarkdownTable(std::string_view source, TextRange range);

  const TextRange& range() const { return range_; }
  // Row 0 is the header, then the body rows; every row has as many cells as the header.
  const std::vector<std::vector<Cell>>& rows() const { return rows_; }
  // One per cell of the delimiter row: 0 none (or left), 1 centre, 2 right.
  const std::vector<int>& alignments() const { return alignments_; }

 private:
  friend struct markdown_detail::TableBuilder;
  explicit MarkdownTable(TextRange range) : range_(range) {}

  TextRange range_;
  std::vector<std::vector<Cell>> rows_;
  std::vector<int> alignments_;
};

// Where the structures of one Markdown text lie, as UTF-16 ranges. Every list is in
// document order; a node's records come before those of its children.
struct MarkdownPresentation {
  struct Span {
    std::string kind;  // cmark-gfm's type name: "paragraph", "heading", "text", "link", …
    TextRange range;
    int level = 0;  // 1 to 6 for a heading, 0 otherwise
    friend bool operator==(const Span&, const Span&) = default;
  };
  struct Image {
    TextRange range;  // the whole image construct
    std::string url;
    std::string description;  // the literal of the image's first child
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct Link {
    TextRange range;  // the whole link construct
    std::string url;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct Marker {
    TextRange range;
    std::string symbol;  // "•", "☐" or "☑"
    friend bool operator==(const Marker&, const Marker&) = default;
  };

  MarkdownPresentation() = default;
  // Builds the model of `text`; a text that cannot be parsed gives six empty lists.
  explicit MarkdownPresentation(std::string_view text);

  std::vector<Link> links;
  std::vector<MarkdownTable> tables;
  std::vector<Image> images;
  std::vector<Marker> markers;
  std::vector<Span> spans;
  std::vector<TextRange> concealed;  // markup characters an editor may hide
};

// The operations on journal Markdown; a namespace of static functions.
struct JournalMarkdown {
  JournalMarkdown() = delete;

  // Plain text with line breaks trimmed at both ends.
  static std::string plainText(std::string_view text);
  // The text a list shows: tables flattened, plain text, task boxes.
  static std::string previewText(std::string_view text);

  // HTML with the local JPEG images of `images` (and the photo, under its file name) inlined.
  static std::string html(std::string_view text, std::optional<std::string_view> photo,
                          std::optional<std::string_view> photoFilename,
                          const std::map<std::string, std::string>& images);
  static bool referencesPhoto(std::string_view text, std::string_view filename);
  static bool hasRemoteImages(std::string_view text);
  // The licence text of cmark-gfm, or an empty string when it cannot be read.
  static std::string license();

  // Link destinations replaced through the document tree; a changed text is re-rendered as
  // CommonMark, an unchanged one comes back byte for byte.
  static std::string rewritingLinks(std::string_view text, const std::map<std::string, std::string>& destinations);
  // Image names replaced in inline images and link reference definitions; images removed.
  static std::string rewritingImages(std::string_view text, const std::map<std::string, std::string>& names,
                                     const std::set<std::string>& removing);
  // [[target]] and [[target|label]] turned into links where `resolve` gives a destination.
  using WikiResolver = std::function<std::optional<std::string>(const std::string& target)>;
  static std::string rewritingWikiLinks(std::string_view text, const WikiResolver& resolve);
};

}  // namespace quorvane
