// The title and preview of a journal entry's list row, cut from its plain-text preview.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

struct EntryTitle {
  std::string title;    // the first line, at most 120 characters; "Sans titre" when there is none
  std::string preview;  // the other lines joined with one space, at most 280 characters
};

// Lines end at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029; empty lines are dropped and
// nothing is trimmed. Characters are user-perceived characters; no ellipsis is added.
EntryTitle entryTitle(std::string_view previewText);

}  // namespace quorvane
