// Converts cmark-gfm's node positions (lines, byte columns) into UTF-16 ranges of the text,
// with two tables built once per text: the byte offset of each line start
// and the UTF-16 offset of each UTF-8 offset (-1 inside a multi-byte sequence).
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "markdown/markdown.h"

struct cmark_node;

namespace quorvane::markdown_detail {

// What the range of a node needs to know of its kind: two kinds get their cmark-gfm 0.29
// positions completed (see range()).
enum class RangeKind { other, code, heading };
RangeKind rangeKindOf(std::string_view kind);

class NodePositions {
 public:
  // `utf8` must be valid UTF-8 and outlive this object.
  explicit NodePositions(std::string_view utf8);

  // The node's range, or nothing when its positions do not fit the text.
  //
  // cmark-gfm 0.29.0.gfm.6 (the Debian library) reports an inline code span without its backtick
  // runs and an ATX heading without its closing sequence and the white space around it, while an
  // editor needs both as part of the node. So, on the byte offsets found from the positions: a
  // "code" node directly followed by a run of k backticks and preceded by at least k backticks is
  // widened by k bytes on each side; a one-line "heading" is extended to the end of its line
  // (line break excluded). With positions that already include them nothing changes.
  std::optional<TextRange> range(cmark_node* node, RangeKind kind) const;

  int64_t utf16Length() const { return utf16Length_; }

 private:
  std::string_view text_;
  std::vector<int64_t> lineStarts_;
  std::vector<int32_t> utf16At_;
  int64_t utf16Length_ = 0;
};

// Builds the model of `utf8` (valid UTF-8) whose UTF-16 form is `utf16`.
MarkdownPresentation buildPresentation(std::string_view utf8, const icu::UnicodeString& utf16);

// The tables of an already parsed document of `utf8` (valid UTF-8), as the presentation model
// would list them; the position tables and the UTF-16 text are built only when a table is found.
std::vector<MarkdownTable> tablesOf(cmark_node* document, std::string_view utf8);

// Access to MarkdownTable's parser over UTF-16 text.
struct TableBuilder {
  static MarkdownTable parse(std::u16string_view source, TextRange range);
};

}  // namespace quorvane::markdown_detail
