// User-perceived characters (extended grapheme clusters) of a UTF-16 text, for the editing actions:
// a selection may only start and end between two of them, and a table's indentation is blanked one
// of them at a time.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <vector>

namespace quorvane::markdown_detail {

// True when `offset` lies between two characters of `text`; the start and the end of the text
// count as such. False for an offset outside the text.
bool isGraphemeBoundary(const icu::UnicodeString& text, int32_t offset);

// The end offset of every character of `text`, in order; empty for an empty text.
std::vector<int32_t> graphemeEnds(const icu::UnicodeString& text);

}  // namespace quorvane::markdown_detail
