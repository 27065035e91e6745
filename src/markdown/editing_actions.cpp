// The formatting commands of the editor: each turns a text and its selection into one edit.
// Inline commands wrap or insert at the selection; block insertions are set apart from the text
// around them by blank lines; line commands are in line_edits.cpp.
#include <algorithm>
#include <random>

#include "markdown/editing.h"
#include "markdown/internal/editing.h"
#include "markdown/internal/graphemes.h"
#include "markdown/internal/text.h"

namespace quorvane {
namespace {

using namespace markdown_detail;
using Case = MarkdownAction::Case;

constexpr std::u16string_view kPlaceholder = u"https://";
constexpr std::u16string_view kTableTemplate = u"|  |  |\n| --- | --- |\n|  |  |";

// The selection mapped onto the text, with the pieces every command reads.
struct Selected {
  std::u16string_view text;
  int32_t location;
  int32_t length;

  std::u16string_view selection() const { return text.substr(location, length); }
  std::u16string_view before() const { return text.substr(0, location); }
  std::u16string_view after() const { return text.substr(location + length); }
  // What a link or an image shows when nothing is selected.
  std::u16string label() const { return length == 0 ? std::u16string(u"\u2026") : std::u16string(selection()); }
  TextRange range() const { return {location, length}; }
};

TextRange caretAt(int64_t position) { return {position, 0}; }

bool endsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The blank lines that keep an inserted block apart from the paragraph before it and after it.
std::u16string_view leadBefore(std::u16string_view before) {
  if (before.empty() || endsWith(before, u"\n\n")) return u"";
  return endsWith(before, u"\n") ? u"\n" : u"\n\n";
}
std::u16string_view trailAfter(std::u16string_view after) {
  const bool oneLineFeed = !after.empty() && after[0] == u'\n' && (after.size() < 2 || after[1] != u'\n');
  return oneLineFeed ? u"\n" : u"\n\n";
}

// Strong, emphasis, strikethrough and simple code: the markers come off when they already stand
// right beside the selection. Only the neighbouring units are looked at, not the Markdown.
MarkdownEdit wrapped(const Selected& s, std::u16string_view marker) {
  const int32_t k = static_cast<int32_t>(marker.size());
  const auto& t = s.text;
  const bool alreadyWrapped = k <= s.location && length(t) - s.location - s.length >= k &&
                              t.substr(s.location - k, k) == marker && t.substr(s.location + s.length, k) == marker;
  if (alreadyWrapped) {
    return makeEdit({s.location - k, s.length + 2 * k}, s.selection(), {s.location - k, s.length});
  }
  std::u16string replacement(marker);
  replacement.append(s.selection()).append(marker);
  return makeEdit(s.range(), replacement, {s.location + k, s.length});
}

size_t longestBacktickRun(std::u16string_view text) {
  size_t longest = 0, run = 0;
  for (const char16_t c : text) {
    run = c == u'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A code span needs a longer fence than any backtick run inside it, and a space inside the fence
// where the content would otherwise join it or lose its edge spaces.
MarkdownEdit codeSpan(const Selected& s) {
  const std::u16string_view sel = s.selection();
  const size_t longest = longestBacktickRun(sel);
  const bool spaceOnBothSides = !sel.empty() && sel.front() == u' ' && sel.back() == u' ' &&
                                sel.find_first_not_of(u' ') != std::u16string_view::npos;
  const bool innerSpace = (!sel.empty() && (sel.front() == u'`' || sel.back() == u'`')) || spaceOnBothSides;
  if (!innerSpace && longest == 0) return wrapped(s, u"`");
  const std::u16string fence(longest + 1, u'`');
  const std::u16string_view space = innerSpace ? u" " : u"";
  std::u16string replacement = fence;
  replacement.append(space).append(sel).append(space).append(fence);
  return makeEdit(s.range(), replacement, {s.location + length(fence) + length(space), s.length});
}

// Inserts `block` at the selection, apart from the text around it; the selection is given
// relative to the start of the block.
MarkdownEdit insertedBlock(const Selected& s, std::u16string_view block, TextRange inBlock) {
  const std::u16string_view lead = leadBefore(s.before());
  std::u16string replacement(lead);
  replacement.append(block).append(trailAfter(s.after()));
  return makeEdit(s.range(), replacement, {s.location + length(lead) + inBlock.location, inBlock.length});
}

MarkdownEdit codeBlock(const Selected& s) {
  const std::u16string_view sel = s.selection();
  const std::u16string fence(std::max<size_t>(3, longestBacktickRun(sel) + 1), u'`');
  std::u16string block = fence + u"\n";
  block.append(sel);
  if (!endsWith(sel, u"\n")) block += u'\n';
  block += fence;
  return insertedBlock(s, block, {length(fence) + 1, s.length});
}

// "ref-" and eight lower-case hexadecimal digits: 32 random bits, unlikely to meet a label
// already in the text.
std::u16string referenceLabel() {
  std::random_device source;
  const auto bits = static_cast<uint32_t>(source());
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string label = u"ref-";
  for (int shift = 28; shift >= 0; shift -= 4) label += kDigits[(bits >> shift) & 0xF];
  return label;
}

MarkdownEdit referenceLink(const Selected& s) {
  const std::u16string label = referenceLabel();
  std::u16string core = u"[";
  core.append(s.selection()).append(u"][").append(label).append(u"]\n\n[").append(label).append(u"]: ");
  core.append(kPlaceholder);
  return insertedBlock(s, core, {length(core) - length(kPlaceholder), length(kPlaceholder)});
}

bool isAsciiPunctuation(char16_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

MarkdownEdit escaped(const Selected& s) {
  std::u16string replacement;
  for (const char16_t c : s.selection()) {
    if (isAsciiPunctuation(c)) replacement += u'\\';
    replacement += c;
  }
  return makeEdit(s.range(), replacement, {s.location, length(replacement)});
}

// "![label](destination)" or "[label](https://)", selecting the label or the placeholder.
MarkdownEdit linkLike(const Selected& s, std::u16string_view opener, std::u16string_view destination,
                      bool selectLabel) {
  const std::u16string label = s.label();
  std::u16string replacement(opener);
  replacement.append(label).append(u"](").append(destination).append(u")");
  const int64_t labelStart = s.location + length(opener);
  const TextRange selection = selectLabel ? TextRange{labelStart, length(label)}
                                          : TextRange{labelStart + length(label) + 2, length(destination)};
  return makeEdit(s.range(), replacement, selection);
}

}  // namespace

namespace markdown_detail {

MarkdownEdit makeEdit(TextRange range, std::u16string_view replacement, TextRange selection) {
  return MarkdownEdit{range, toUtf8(replacement), selection};
}

}  // namespace markdown_detail

std::optional<MarkdownEdit> MarkdownEdit::make(const MarkdownAction& action, std::string_view text,
                                               TextRange selection) {
  const icu::UnicodeString utf16 = toUtf16(text);
  const int64_t size = utf16.length();
  if (selection.location < 0 || selection.length < 0 || selection.location > size ||
      selection.length > size - selection.location) {
    return std::nullopt;
  }
  const auto location = static_cast<int32_t>(selection.location);
  const auto count = static_cast<int32_t>(selection.length);
  if (!isGraphemeBoundary(utf16, location) || !isGraphemeBoundary(utf16, location + count)) return std::nullopt;
  const Selected s{view(utf16), location, count};

  switch (action.actionCase()) {
    case Case::bold:
      return wrapped(s, u"**");
    case Case::italic:
      return wrapped(s, u"*");
    case Case::strike:
      return wrapped(s, u"~~");
    case Case::inlineCode:
      return codeSpan(s);
    case Case::codeBlock:
      return codeBlock(s);
    case Case::attachedImage: {
      const icu::UnicodeString destination = toUtf16(action.destination());
      return linkLike(s, u"![", view(destination), true);
    }
    case Case::link:
      return linkLike(s, u"[", kPlaceholder, false);
    case Case::image:
      return linkLike(s, u"![", kPlaceholder, false);
    case Case::referenceLink:
      return referenceLink(s);
    case Case::divider:
      return insertedBlock(s, u"---", {0, 0});
    case Case::table:
      return insertedBlock(s, kTableTemplate, {2, 0});
    case Case::hardBreak:
      return makeEdit(s.range(), u"  \n", caretAt(s.location + 3));
    case Case::escape:
      return escaped(s);
    case Case::heading:
    case Case::paragraph:
    case Case::bullet:
    case Case::numbered:
    case Case::task:
    case Case::toggleTask:
    case Case::quote:
    case Case::indent:
    case Case::outdent:
      return lineEdit(action, s.text, location, count);
  }
  return std::nullopt;
}

}  // namespace quorvane
