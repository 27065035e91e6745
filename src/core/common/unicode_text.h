// Text comparisons and trimming that follow Unicode rather than bytes: two texts that a user
// cannot tell apart (a precomposed accented letter and its decomposed form) are the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The text in normalisation form C. Ill-formed UTF-8 comes out with U+FFFD in its place.
std::string nfc(std::string_view text);

// True when both texts have the same canonical composition.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Orders texts by their Unicode scalar values after canonical composition, a prefix first:
// negative, zero or positive like strcmp.
int compareCanonically(std::string_view a, std::string_view b);

// The text without the white space and line breaks (the Unicode White_Space property) at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace quorvane

namespace quorvane {

// The user-perceived characters (extended grapheme clusters) of a text, as views into it. A
// letter with its combining marks, an emoji sequence or a CR LF pair is one character.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The first `count` user-perceived characters of a text (all of it when it has fewer).
std::string_view prefixOfGraphemes(std::string_view text, size_t count);

}  // namespace quorvane
