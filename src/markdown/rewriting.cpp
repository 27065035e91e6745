// Link, image and wiki-link rewriting: link destinations through the cmark-gfm tree,
// image names and wiki links by edits of the source text at UTF-16 ranges.
#include <cmark-gfm.h>

#include <algorithm>
#include <climits>

#include "markdown/internal/document.h"
#include "markdown/internal/positions.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using namespace markdown_detail;

// Offsets count UTF-16 units in the text as it stood when the edits were collected, so they hold
// only while edits are applied from the end towards the start.
struct Edit {
  int64_t location;
  int64_t length;
  std::u16string replacement;
};

// Negative values are refused before the sum, which keeps the casts to size_t valid. An empty
// range at the very end passes: location 5, length 0, size 5.
bool within(int64_t location, int64_t length, size_t size) {
  return location >= 0 && length >= 0 && location + length <= static_cast<int64_t>(size);
}

// Applies edits sorted from the highest location to the lowest; an edit that reaches into one
// already applied (possible only with overlapping definition matches) or leaves the text is skipped.
bool applyDescending(std::u16string& text, const std::vector<Edit>& edits) {
  bool changed = false;
  int64_t lowest = INT64_MAX;
  for (const auto& edit : edits) {
    // With 10..15 already replaced, lowest is 10: an edit at 8..12 is skipped because 12 > 10,
    // while one at 6..10 still fits. Text below lowest has not moved, so the remaining offsets
    // still hold.
    if (!within(edit.location, edit.length, text.size()) || edit.location + edit.length > lowest) continue;
    text.replace(static_cast<size_t>(edit.location), static_cast<size_t>(edit.length), edit.replacement);
    lowest = edit.location;
    changed = true;
  }
  return changed;
}

// Ranges are half-open, so two that merely touch, such as 0..4 and 4..8, do not overlap.
bool overlaps(TextRange a, TextRange b) { return a.location < b.end() && b.location < a.end(); }

}  // namespace

// Changes destinations in the parsed tree, then renders the whole document again as CommonMark,
// which can respell parts without links. Returning the input when no destination changed keeps its
// spelling.
std::string JournalMarkdown::rewritingLinks(std::string_view text,
                                            const std::map<std::string, std::string>& destinations) {
  if (destinations.empty()) return std::string(text);
  auto rendered = withDocument(text, [&](cmark_node* document, cmark_parser*, int) -> std::optional<std::string> {
    bool changed = false;
    // The explicit stack keeps deep nesting from using up the call stack. The sibling is pushed
    // before the child, so a node's children are visited before its next sibling.
    std::vector<cmark_node*> pending{document};
    while (!pending.empty()) {
      cmark_node* node = pending.back();
      pending.pop_back();
      if (node != document) {
        if (cmark_node* next = cmark_node_next(node)) pending.push_back(next);
      }
      if (cmark_node* child = cmark_node_first_child(node)) pending.push_back(child);
      if (cmark_node_get_type(node) != CMARK_NODE_LINK) continue;
      const char* url = cmark_node_get_url(node);
      if (url == nullptr) continue;
      const auto found = destinations.find(url);
      if (found != destinations.end() && cmark_node_set_url(node, found->second.c_str()) != 0) changed = true;
    }
    if (!changed) return std::nullopt;
    return renderCommonMark(document);
  });
  // The outer optional is empty when withDocument yields no result, the inner one when the
  // callback returned none; both fall back to the input.
  if (rendered && *rendered) return std::move(**rendered);
  return std::string(text);
}

// Runs two passes over one UTF-16 copy: first the image constructs at their parsed ranges, then
// the link reference definitions, searched in the text the first pass left behind.
std::string JournalMarkdown::rewritingImages(std::string_view input, const std::map<std::string, std::string>& names,
                                             const std::set<std::string>& removing) {
  if (names.empty() && removing.empty()) return std::string(input);
  const std::string text = sanitizedUtf8(input);
  const icu::UnicodeString source = toUtf16(text);
  const std::u16string_view original = view(source);
  auto images = buildPresentation(text, source).images;
  // Going from the last image to the first keeps the earlier ranges valid. An inner image starts
  // after the outer one around it, so it is handled first.
  std::stable_sort(images.begin(), images.end(),
                   [](const auto& a, const auto& b) { return a.range.location > b.range.location; });

  std::u16string result(original);
  bool changed = false;
  // Lowest location of an applied edit that changed the length: an image whose range reaches it
  // (an outer image around an edited inner one) no longer fits and is skipped.
  int64_t lowestResized = INT64_MAX;
  for (const auto& image : images) {
    const TextRange range = image.range;
    if (!within(range.location, range.length, result.size()) || range.end() > lowestResized) continue;
    // The range must still hold an image construct: "![" … ")" or "]".
    const std::u16string_view construct = std::u16string_view(result).substr(range.location, range.length);
    if (construct.size() < 2 || construct.substr(0, 2) != u"![" ||
        (construct.back() != u')' && construct.back() != u']'))
      continue;
    std::u16string replacement;
    // Removal is tested first, so a url found in both removing and names is removed.
    if (!removing.empty() && removing.count(image.url) != 0) {
      // removed: the empty replacement
    } else if (const auto found = names.find(image.url); found != names.end() && !image.url.empty()) {
      const icu::UnicodeString url = toUtf16(image.url);
      const icu::UnicodeString renamed = toUtf16(found->second);
      replacement.assign(construct);
      // The name is replaced throughout the construct, alt text included: with a.png renamed to
      // b.png, "![a.png](a.png)" becomes "![b.png](b.png)". A count of 0 means the url is not
      // spelled out here, as in "![alt][ref]", whose definition the second pass handles.
      if (replaceAll(replacement, view(url), view(renamed)) == 0) continue;
    } else {
      continue;
    }
    if (static_cast<int64_t>(replacement.size()) != range.length) lowestResized = range.location;
    result.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), replacement);
    changed = true;
  }

  // Link reference definitions whose destination is an old name.
  std::vector<Edit> edits;
  if (!names.empty()) {
    // This aliases the buffer of result without copying, so result must stay untouched during the
    // search; the edits are collected here and applied afterwards.
    const icu::UnicodeString current(false, result.data(), static_cast<int32_t>(result.size()));
    for (const auto& [old, renamed] : names) {
      // Group 2 is the old name alone, so the label and an opening "<" survive the edit. The
      // lookahead demands the end of the destination: a.png does not match within a.png.bak.
      icu::UnicodeString pattern(u"(?m)^( {0,3}\\[[^\\]\\r\\n]+\\]:[ \\t]*<?)(");
      pattern.append(escapedPattern(toUtf16(old))).append(u")(?=>?(?:[ \\t\\r\\n]|$))");
      const auto compiled = compile(pattern);
      auto m = matcher(compiled.get(), current);
      if (!m) continue;
      const icu::UnicodeString replacement = toUtf16(renamed);
      while (findNext(*m)) {
        if (const auto destination = group(*m, 2)) {
          edits.push_back(
              {destination->start, destination->end - destination->start, std::u16string(view(replacement))});
        }
      }
    }
    // Matches arrive grouped by name, so they need sorting before applyDescending can rely on
    // their order.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.location > b.location; });
  }
  // The call stands before "|| changed" because short-circuiting would otherwise drop these edits
  // once an image had changed.
  changed = applyDescending(result, edits) || changed;
  return changed ? toUtf8(result) : std::string(input);
}

// Turns "[[Page|Label]]" into "[Label](destination)", with resolve mapping Page to the
// destination. A link for which it returns nothing stays as written.
std::string JournalMarkdown::rewritingWikiLinks(std::string_view input, const WikiResolver& resolve) {
  if (input.find("[[") == std::string_view::npos || !resolve) return std::string(input);
  // The lookbehind passes over "![[" and an escaped "\[[". The inner text must be non-empty and
  // free of brackets and line breaks.
  static const icu::RegexPattern* const kWikiLink = compileForever(u"(?<![!\\\\])\\[\\[([^\\[\\]\\r\\n]+)\\]\\]");
  if (kWikiLink == nullptr) return std::string(input);
  const std::string text = sanitizedUtf8(input);
  const icu::UnicodeString source = toUtf16(text);
  const std::u16string_view original = view(source);

  std::vector<TextRange> excluded;
  for (const auto& span : buildPresentation(text, source).spans) {
    const std::string& kind = span.kind;
    if (kind == "code" || kind == "code_block" || kind == "link" || kind == "image" || kind == "html_block" ||
        kind == "html_inline") {
      excluded.push_back(span.range);
    }
  }

  // Both ranges refer to the unedited source: for "[[Page]]" at 10, whole is {10, 8} and inner is
  // {12, 4}.
  struct Found {
    TextRange whole;
    TextRange inner;
  };
  std::vector<Found> matches;
  if (auto m = matcher(kWikiLink, source)) {
    while (const auto match = findNext(*m)) {
      const auto inner = group(*m, 1);
      if (!inner) continue;
      matches.push_back({{match->start, match->end - match->start}, {inner->start, inner->end - inner->start}});
    }
  }

  std::u16string result(original);
  bool changed = false;
  // Matches do not overlap and were found in ascending order, so walking backwards keeps the
  // ranges still to come valid in result. It also means resolve is called for the last link first.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (std::any_of(excluded.begin(), excluded.end(), [&](TextRange span) { return overlaps(span, it->whole); }))
      continue;
    // Split at "|" into at most two parts, never keeping an empty one.
    const std::u16string_view inner = original.substr(it->inner.location, it->inner.length);
    std::u16string_view first;
    std::u16string_view second;
    size_t partStart = 0;
    bool split = false;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != u'|') continue;
      if (i == partStart) {  // "|" closing an empty part is passed over
        partStart = i + 1;
        continue;
      }
      first = inner.substr(partStart, i - partStart);
      // Only the first usable "|" splits: "a|b|c" gives "a" and "b|c", and "|Page|Label" gives
      // "Page" and "Label". "Page|" leaves second empty, so Page also serves as the label.
      second = inner.substr(i + 1);
      split = true;
      break;
    }
    if (!split) first = inner.substr(partStart);
    if (first.empty()) continue;
    const std::u16string_view label = second.empty() ? first : second;
    const std::optional<std::string> destination = resolve(toUtf8(first));
    if (!destination) continue;
    std::u16string replacement = u"[";
    replacement.append(label).append(u"](");
    const icu::UnicodeString target = toUtf16(*destination);
    replacement.append(view(target)).append(u")");
    if (!within(it->whole.location, it->whole.length, result.size())) continue;
    result.replace(static_cast<size_t>(it->whole.location), static_cast<size_t>(it->whole.length), replacement);
    changed = true;
  }
  return changed ? toUtf8(result) : std::string(input);
}

}  // namespace quorvane
