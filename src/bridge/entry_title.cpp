/*
 * Drops the empty lines of a text, makes the first remaining line the title and joins the others
 * with spaces into the preview, each cut to its own limit only once it is whole.
 */
#include "bridge/entry_title.h"

#include <vector>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane {
namespace {

constexpr size_t kTitleCharacters = 120;
constexpr size_t kPreviewCharacters = 280;

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedCodePoint cp = decodeUTF8(text, i);
    if (isLineBreak(cp.codePoint)) {
      // An empty line has i equal to start and is not pushed, which also spares CR LF a case of
      // its own: in "a\r\nb" the LF closes an empty line and the result is "a", "b".
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + cp.length;
    }
    i += cp.length;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

EntryTitle entryTitle(std::string_view previewText) {
  const std::vector<std::string_view> lines = nonEmptyLines(previewText);
  EntryTitle out;
  if (lines.empty()) {
    out.title = "Sans titre";
    return out;
  }
  out.title = prefixOfGraphemes(lines.front(), kTitleCharacters);
  std::string rest;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) rest += ' ';
    rest += lines[i];
  }
  out.preview = prefixOfGraphemes(rest, kPreviewCharacters);
  return out;
}

}  // namespace quorvane
