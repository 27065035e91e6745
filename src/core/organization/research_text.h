// How the research excerpts read a text: the words that count and the sentences of a source.
// Both are linear in the text they are given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::organization {

// The words of the text search that count for research, in text order, repeats kept: three
// characters at least (or holding kana or a CJK ideograph, U+3040 to U+9FFF), not a stop word.
std::vector<std::string> researchTerms(std::string_view text);

// The sentences of a source text, as views into it: the first 24,000 characters split into
// paragraphs at every line break, each cut into sentences ended by . ! ? 。 ！ or ？ before white
// space or the end of a 440-character window, else at the window's last white space, else at
// the window's end; trimmed, empty ones dropped.
std::vector<std::string_view> researchSentences(std::string_view text);

}  // namespace quorvane::organization
