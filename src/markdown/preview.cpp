// List previews: tables flattened into lines of cells, the Markdown rendered as plain
// text with line breaks trimmed, task items shown as check boxes.
#include <algorithm>

#include "markdown/internal/document.h"
#include "markdown/internal/positions.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using namespace markdown_detail;

// The flat form of a table: cell texts joined with " · ", rows joined with "\n", a final "\n".
std::string flattened(const MarkdownTable& table) {
  std::string flat;
  for (const auto& row : table.rows()) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) flat += " \u00B7 ";
      flat += row[i].text;
    }
    flat += '\n';
  }
  return flat;
}

// Step 3: replaces each table's range with its flat form, from the last table to the first.
std::string withFlatTables(std::string_view text, std::vector<MarkdownTable> tables) {
  std::stable_sort(tables.begin(), tables.end(), [](const MarkdownTable& a, const MarkdownTable& b) {
    return a.range().location > b.range().location;
  });
  const icu::UnicodeString source = toUtf16(text);
  std::u16string current(view(source));
  for (const auto& table : tables) {
    const auto size = static_cast<int64_t>(current.size());
    const TextRange range = table.range();
    if (range.location < 0 || range.length < 0 || range.end() > size) continue;
    const icu::UnicodeString flat = toUtf16(flattened(table));
    current.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), view(flat));
  }
  return toUtf8(current);
}

// Steps 5 and 6 on the trimmed plain text.
std::string withCheckBoxes(std::string text) {
  const bool done = text.find("[x]") != std::string::npos || text.find("[X]") != std::string::npos;
  const bool open = text.find("[ ]") != std::string::npos;
  if (!done && !open) return text;  // neither pattern can match
  static const icu::RegexPattern* const kDone = compileForever(u"(?m)^([ \\t]*)(?:[-*+] )?\\[[xX]\\][ \\t]+");
  static const icu::RegexPattern* const kOpen = compileForever(u"(?m)^([ \\t]*)(?:[-*+] )?\\[ \\][ \\t]+");
  icu::UnicodeString current = toUtf16(text);
  const auto replace = [&](const icu::RegexPattern* pattern, const char16_t* replacement) {
    auto m = matcher(pattern, current);
    if (!m) return;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString replaced = m->replaceAll(icu::UnicodeString(replacement), status);
    m.reset();
    if (U_SUCCESS(status)) current = std::move(replaced);
  };
  if (done) replace(kDone, u"$1\u2611 ");
  if (open) replace(kOpen, u"$1\u2610 ");
  return toUtf8(current);
}

}  // namespace

std::string JournalMarkdown::previewText(std::string_view input) {
  const std::string text = sanitizedUtf8(input);
  // The model's tables and, when there is none, the plain rendering come from the same parse:
  // the text to render is then the text just parsed.
  std::optional<std::string> rendered;
  std::vector<MarkdownTable> tables;
  const bool parsed = withDocumentCall(text, [&](cmark_node* document, cmark_parser*, int) {
    tables = tablesOf(document, text);
    if (tables.empty()) rendered = renderPlain(document).value_or(text);
  });
  std::string flat;
  if (!parsed) {
    rendered = text;
  } else if (!tables.empty()) {
    flat = withFlatTables(text, std::move(tables));
    rendered = render(flat, true);
    if (!rendered) rendered = flat;
  }
  return withCheckBoxes(std::string(trimLineBreaks(*rendered)));
}

}  // namespace quorvane
