// Private pieces shared by the editing actions, the list continuation and the table edits: edits
// built from UTF-16 text, white space as these rules count it, and the line edits.
#pragma once

#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markdown/editing.h"

namespace quorvane::markdown_detail {

inline int64_t length(std::u16string_view text) { return static_cast<int64_t>(text.size()); }

// An edit whose replacement is given in UTF-16.
MarkdownEdit makeEdit(TextRange range, std::u16string_view replacement, TextRange selection);

// A space, a tab or another Unicode space separator (U+00A0, U+3000…): the blanks of a line.
inline bool isSpaceOrTab(char16_t c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }
// Unicode White_Space, line breaks included; every such character is a single UTF-16 unit.
inline bool isWhiteSpaceOrLineBreak(char16_t c) { return u_isUWhiteSpace(c); }

// The heading, paragraph, list, task, quote and indentation actions on the lines that the
// selection (`location`, `count`, already checked against `text`) touches.
MarkdownEdit lineEdit(const MarkdownAction& action, std::u16string_view text, int32_t location, int32_t count);

}  // namespace quorvane::markdown_detail
