// What an editor of journal Markdown asks of the module: the text edit that a formatting command
// makes on a text and its selection, the list continuation that Enter makes, and the edits of a
// GFM table's cells, rows and columns. Each gives one MarkdownEdit for the editor to apply; the
// module never applies it, keeps no state and reads no file. Every function is pure and safe on
// any thread (only `referenceLink` draws a new random label each time).
//
// Positions are TextRange values in UTF-16 code units of the text passed in, UTF-8 as everywhere
// in the module; the replacement is UTF-8 and the selection counts positions of the edited text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace quorvane {

// One command of the editor's formatting bar; equal when case and payload are equal.
class MarkdownAction {
 public:
  enum class Case {
    heading,        // payload: the level, limited to 1…6
    attachedImage,  // payload: the image destination, inserted unchanged
    paragraph,
    bold,
    italic,
    strike,
    inlineCode,
    codeBlock,
    bullet,
    numbered,
    task,
    toggleTask,
    quote,
    indent,
    outdent,
    link,
    image,
    referenceLink,
    divider,
    table,
    hardBreak,
    escape,
  };

  static MarkdownAction heading(int level) { return MarkdownAction(Case::heading, level, {}); }
  static MarkdownAction attachedImage(std::string destination) {
    return MarkdownAction(Case::attachedImage, 0, std::move(destination));
  }
  // Every case without a payload.
  static MarkdownAction plain(Case actionCase) { return MarkdownAction(actionCase, 0, {}); }

  Case actionCase() const { return case_; }
  int level() const { return level_; }
  const std::string& destination() const { return destination_; }

  friend bool operator==(const MarkdownAction&, const MarkdownAction&) = default;

 private:
  MarkdownAction(Case actionCase, int level, std::string destination)
      : case_(actionCase), level_(level), destination_(std::move(destination)) {}

  Case case_;
  int level_;
  std::string destination_;
};

// One edit for an editor: replace `range` of the current text with `replacement`, then select
// `selection` (positions of the edited text).
struct MarkdownEdit {
  TextRange range;
  std::string replacement;
  TextRange selection;

  friend bool operator==(const MarkdownEdit&, const MarkdownEdit&) = default;

  // The edit `action` makes on `text` with `selection`. Nothing only when the selection reaches
  // past the end of the text or a bound falls inside a user-perceived character (an emoji
  // sequence, a letter with its marks, a CR LF pair).
  static std::optional<MarkdownEdit> make(const MarkdownAction& action, std::string_view text, TextRange selection);

  // The edit Enter makes with the caret at the end of a list item or quote line: the next
  // marker, or the marker removed when the item is empty. Nothing for a selection that is not a
  // caret, a caret past the end, a caret inside a fenced code block, or a line that is no list
  // item or quote.
  static std::optional<MarkdownEdit> continuingLine(std::string_view text, TextRange selection);
};

// Edits of a table parsed from `source` (MarkdownTable(source, range)); their positions refer to
// that text, and the table must be parsed again once an edit is applied. Lines that these edits
// write carry the table's line break (CR LF when its text holds one) and its block-quote or list
// indentation.

// The cell at (`row`, `column`) set to `value`, trimmed and kept on one line with its pipes
// escaped. Nothing when the cell does not exist.
std::optional<MarkdownEdit> edit(const MarkdownTable& table, int64_t row, int64_t column, std::string_view value);
// An empty body row after the last line.
MarkdownEdit addingRow(const MarkdownTable& table, std::string_view source);
// An empty column after the last one, without alignment.
MarkdownEdit addingColumn(const MarkdownTable& table, std::string_view source);
// The table without body row `row` (1 or more: the header stays), rewritten in normal form.
std::optional<MarkdownEdit> removingRow(const MarkdownTable& table, int64_t row, std::string_view source);
// The table without column `column`, rewritten in normal form; nothing for the last column.
std::optional<MarkdownEdit> removingColumn(const MarkdownTable& table, int64_t column, std::string_view source);

}  // namespace quorvane
