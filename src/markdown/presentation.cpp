// The Markdown presentation model: spans, links, tables, images, list markers and
// concealed ranges of a text as UTF-16 ranges, built from one cmark-gfm parse.
#include <cmark-gfm.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "markdown/internal/document.h"
#include "markdown/internal/positions.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace markdown_detail {

// Names the node types whose positions as the parser reports them need correcting in
// NodePositions::range. The others, "code_block" among them, map to other and have their reported
// bytes converted as they stand.
RangeKind rangeKindOf(std::string_view kind) {
  if (kind == "code") return RangeKind::code;
  if (kind == "heading") return RangeKind::heading;
  if (kind == "table") return RangeKind::table;
  if (kind == "table_header") return RangeKind::tableHeader;
  if (kind == "image") return RangeKind::image;
  return RangeKind::other;
}

// Builds two indexes in one pass each: the byte where each line starts, and for each byte offset
// the UTF-16 offset there, or -1 inside a multi-byte character. For "é", two bytes, utf16At_
// becomes 0, -1, 1. The text must be valid UTF-8, since character lengths are read from lead bytes
// alone, and it is held as a view, so it must outlive this object.
NodePositions::NodePositions(std::string_view utf8) : text_(utf8) {
  const size_t n = utf8.size();
  lineStarts_.push_back(0);
  for (const char* p = utf8.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(utf8.data() + n - p)))) != nullptr;) {
    ++p;
    lineStarts_.push_back(p - utf8.data());
  }
  // One entry more than there are bytes, so that the end of the text can be looked up as an
  // exclusive range end.
  utf16At_.assign(n + 1, -1);
  utf16At_[0] = 0;
  size_t i = 0;
  int32_t u = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i = std::min(i + length, n);
    // A four-byte character lies outside the Basic Multilingual Plane and takes a surrogate pair
    // in UTF-16; shorter ones take one unit.
    u += length == 4 ? 2 : 1;
    utf16At_[i] = u;
  }
  utf16Length_ = u;
}

int64_t NodePositions::lineEnd(int64_t line) const {
  const auto lines = static_cast<int64_t>(lineStarts_.size());
  int64_t end = line < lines ? lineStarts_[line] : static_cast<int64_t>(text_.size());
  while (end > lineStarts_[line - 1] && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
  return end;
}

// Finds the true header line of a table reported as starting higher up, at the paragraph text its
// header was attached to. The answer is nothing when the reported line already is the header's or
// the header line can't be worked out; callers then keep the reported position. The second value
// of the pair is the row's end for a header row and merely repeats the start for a table.
std::optional<std::pair<int64_t, int64_t>> NodePositions::tableStart(cmark_node* table, int64_t reportedLine,
                                                                     bool headerRow) const {
  if (table == nullptr) return std::nullopt;
  int64_t headerLine = 0;
  // The header row comes first, then the body rows: only the first two children are looked at.
  cmark_node* child = cmark_node_first_child(table);
  if (child != nullptr) child = cmark_node_next(child);
  if (child != nullptr) {
    const char* type = cmark_node_get_type_string(child);
    if (type != nullptr && std::strcmp(type, "table_row") == 0) headerLine = cmark_node_get_start_line(child) - 2;
  } else {
    // Without a body row the delimiter row is the table's last line, and the header is the line
    // before it.
    headerLine = cmark_node_get_end_line(table) - 1;
  }
  if (headerLine <= reportedLine || headerLine > static_cast<int64_t>(lineStarts_.size())) return std::nullopt;
  // Indentation and quote markers before the header don't belong to the table: for "> | a |" the
  // start moves on to the first pipe.
  int64_t start = lineStarts_[headerLine - 1];
  const int64_t end = lineEnd(headerLine);
  while (start < end && (text_[start] == ' ' || text_[start] == '\t' || text_[start] == '>')) ++start;
  return std::pair{start, headerRow ? end : start};
}

// A cheap test of the two ends of a byte range, not a parse: "![" in front and ")" behind, or "]"
// for a reference-style image. The length check comes first so that neither comparison reads
// outside the range.
bool NodePositions::holdsImage(int64_t start, int64_t end) const {
  if (start < 0 || end - start < 2 || end > static_cast<int64_t>(text_.size())) return false;
  return text_.compare(static_cast<size_t>(start), 2, "![") == 0 && (text_[end - 1] == ')' || text_[end - 1] == ']');
}

// Searches for an image whose reported range doesn't hold one. Each line from the reported one
// down is tried from the reported column on, and the first "![" whose range of the reported length
// passes holdsImage wins. Line and column are 1-based, the length is in bytes.
std::optional<std::pair<int64_t, int64_t>> NodePositions::imageConstruct(int64_t line, int64_t column,
                                                                         int64_t length) const {
  const auto lines = static_cast<int64_t>(lineStarts_.size());
  const auto size = static_cast<int64_t>(text_.size());
  for (int64_t l = line; l <= lines; ++l) {
    const int64_t end = lineEnd(l);
    for (int64_t at = std::min(lineStarts_[l - 1] + column - 1, end);;) {
      const size_t found = text_.find("![", static_cast<size_t>(at));
      // The search runs on past the line, so a hit beyond the line's end is dropped here; a later
      // round of the outer loop reaches it under its own line's column limit.
      if (found == std::string_view::npos || static_cast<int64_t>(found) >= end) break;
      const auto start = static_cast<int64_t>(found);
      if (holdsImage(start, start + length)) return std::pair{start, start + length};
      // Inside a table cell cmark-gfm parsed the text with every "\|" turned into "|".
      int64_t p = start;
      // Counts each "\|" as one unit while stepping over two bytes. The source "![a\|b](u)" has 10
      // bytes but was parsed as 9: the plain attempt ends on "u" and fails, this one ends after
      // ")" and succeeds.
      int64_t units = 0;
      for (; p < size && units < length; ++units) p += (text_[p] == '\\' && p + 1 < size && text_[p + 1] == '|') ? 2 : 1;
      if (units == length && p != start + length && holdsImage(start, p)) return std::pair{start, p};
      at = start + 1;
    }
  }
  return std::nullopt;
}

// Turns a node's reported position into a UTF-16 range, correcting it by kind on the way. The
// parser's lines and columns are 1-based, columns count bytes and the end column is inclusive, so
// line start + end column is already the exclusive end: columns 1 to 5 of the first line are bytes
// 0 to 5. Offsets past the text are cut to its length; lines outside it give no range.
std::optional<TextRange> NodePositions::range(cmark_node* node, RangeKind kind) const {
  const int64_t lines = static_cast<int64_t>(lineStarts_.size());
  const int64_t length = static_cast<int64_t>(text_.size());
  const int64_t startLine = cmark_node_get_start_line(node);
  const int64_t startColumn = cmark_node_get_start_column(node);
  if (startLine < 1 || startLine > lines || startColumn < 1) return std::nullopt;
  int64_t startByte = std::min(lineStarts_[startLine - 1] + startColumn - 1, length);
  const int64_t endLine = cmark_node_get_end_line(node);
  const int64_t endColumn = cmark_node_get_end_column(node);
  if (endLine < 1 || endLine > lines || endColumn < 0) return std::nullopt;
  int64_t endByte = std::min(lineStarts_[endLine - 1] + endColumn, length);

  if (kind == RangeKind::table || kind == RangeKind::tableHeader) {
    cmark_node* table = kind == RangeKind::table ? node : cmark_node_parent(node);
    if (const auto header = tableStart(table, startLine, kind == RangeKind::tableHeader)) {
      startByte = header->first;
      if (kind == RangeKind::tableHeader) endByte = header->second;
    }
  } else if (kind == RangeKind::image && !holdsImage(startByte, endByte)) {
    const auto construct = imageConstruct(startLine, startColumn, endByte - startByte);
    // An image that can't be found in the source gets no range, so the model holds neither a span
    // nor an image record for it.
    if (!construct) return std::nullopt;
    startByte = construct->first;
    endByte = construct->second;
  } else if (kind == RangeKind::code) {
    widenCode(startByte, endByte);
  } else if (kind == RangeKind::heading && startLine == endLine) {
    // Takes a one-line heading to the end of its line, since concealHeading can find a closing run
    // of "#" only inside the range. A heading underlined with "=" or "-" covers several lines and
    // keeps its reported end.
    int64_t lineEnd = startLine < lines ? lineStarts_[startLine] : length;
    while (lineEnd > lineStarts_[startLine - 1] && (text_[lineEnd - 1] == '\n' || text_[lineEnd - 1] == '\r'))
      --lineEnd;
    endByte = std::max(endByte, lineEnd);
  }

  return rangeOfBytes(startByte, endByte);
}

// Extends the range of a code span from its content to its backtick delimiters, which concealCode
// needs to see. The run after the content sets the length, and the same number must stand before
// it. Content at bytes 2 to 5 between double backticks becomes 0 to 7; if the two sides don't
// match, nothing changes.
void NodePositions::widenCode(int64_t& startByte, int64_t& endByte) const {
  if (endByte < startByte) return;
  const auto length = static_cast<int64_t>(text_.size());
  int64_t after = 0;
  while (endByte + after < length && text_[endByte + after] == '`') ++after;
  int64_t before = 0;
  while (before < after && startByte - before > 0 && text_[startByte - before - 1] == '`') ++before;
  if (after >= 1 && before == after) {
    startByte -= after;
    endByte += after;
  }
}

// Converts byte offsets through utf16At_. An offset inside a multi-byte character gives no range:
// for the start the -1 is tested directly, for the end it makes the difference negative, which
// also catches an end before the start.
std::optional<TextRange> NodePositions::rangeOfBytes(int64_t startByte, int64_t endByte) const {
  const auto length = static_cast<int64_t>(text_.size());
  if (startByte < 0 || startByte > length || endByte < 0 || endByte > length) return std::nullopt;
  const int64_t location = utf16At_[startByte];
  if (location < 0) return std::nullopt;
  const int64_t end = utf16At_[endByte];
  if (end - location < 0 || end > utf16Length_) return std::nullopt;
  return TextRange{location, end - location};
}

namespace {

std::string_view typeOf(cmark_node* node) {
  const char* type = cmark_node_get_type_string(node);
  return type == nullptr ? std::string_view() : std::string_view(type);
}

// Walks the tree depth-first, each node before its children, without recursion (documents can
// nest deeply). `visit` returns whether to go into the node's children.
template <class Visit>
void walk(cmark_node* document, Visit&& visit) {
  std::vector<cmark_node*> pending{document};
  while (!pending.empty()) {
    cmark_node* node = pending.back();
    pending.pop_back();
    const bool descend = visit(node);
    // The sibling is pushed before the child, so the child is popped first and the order is that
    // of the document. The siblings of the starting node are left out, which lets headerRanges
    // walk a single row.
    if (node != document) {
      if (cmark_node* next = cmark_node_next(node)) pending.push_back(next);
    }
    if (descend) {
      if (cmark_node* child = cmark_node_first_child(node)) pending.push_back(child);
    }
  }
}

// Collects the whole model in one walk. Byte positions come from the UTF-8 text while patterns run
// over the UTF-16 one, so both must hold the same text. The UTF-16 string is kept by reference,
// and the matchers made here are bound to it, so it must outlive the builder.
class Builder {
 public:
  Builder(std::string_view utf8, const icu::UnicodeString& utf16)
      : utf16_(utf16), text_(view(utf16)), positions_(utf8) {}

  MarkdownPresentation run(cmark_node* document) {
    walk(document, [&](cmark_node* node) {
      visit(node);
      return true;
    });
    // The result is moved out, so a builder serves for one run.
    return std::move(out_);
  }

 private:
  std::optional<TextRange> rangeOf(cmark_node* node) { return rangeOf(node, typeOf(node)); }
  std::optional<TextRange> rangeOf(cmark_node* node, std::string_view kind) {
    // Nodes of a displaced table header have wrong reported positions, so the ranges worked out
    // for them take precedence. Nodes missing from the map go through the usual conversion.
    if (!headerRanges_.empty()) {
      if (const auto found = headerRanges_.find(node); found != headerRanges_.end()) return found->second;
    }
    return positions_.range(node, rangeKindOf(kind));
  }

  void visit(cmark_node* node) {
    const std::string_view kind = typeOf(node);
    const auto range = rangeOf(node, kind);
    // The header's nodes are visited right after the table, and found here.
    if (kind == "table") headerRanges_ = positions_.headerRanges(node);
    // A node without a range leaves no record, but the walk still goes on to its children.
    if (!range) return;
    const int level = kind == "heading" ? cmark_node_get_heading_level(node) : 0;
    out_.spans.push_back({std::string(kind), *range, level});

    if (kind == "table") {
      out_.tables.push_back(TableBuilder::parse(text_, *range));
    } else if (kind == "image") {
      const char* url = cmark_node_get_url(node);
      std::string description;
      // When the first child is not a literal node, as the emphasis in "![*a* b](u)", the
      // description stays empty.
      if (cmark_node* first = cmark_node_first_child(node)) {
        if (const char* literal = cmark_node_get_literal(first)) description = literal;
      }
      out_.images.push_back({*range, url == nullptr ? std::string() : std::string(url), std::move(description)});
    } else if (kind == "strong" || kind == "emph" || kind == "strikethrough" || kind == "link") {
      if (kind == "link") {
        if (const char* url = cmark_node_get_url(node)) out_.links.push_back({*range, url});
      }
      concealAround(node, *range);
    } else if (kind == "heading") {
      concealHeading(*range);
    } else if (kind == "item" || kind == "tasklist") {
      addMarker(*range);
    } else if (kind == "block_quote") {
      concealQuote(*range);
    } else if (kind == "code") {
      concealCode(*range);
    } else if (kind == "code_block") {
      concealFences(*range);
    }
  }

  // The one gate to the concealed list. It drops empty and out-of-bounds ranges, so callers can
  // pass the zero-length gaps their subtraction may give.
  void conceal(int64_t location, int64_t length) {
    if (location >= 0 && length >= 1 && location + length <= static_cast<int64_t>(text_.size())) {
      out_.concealed.push_back({location, length});
    }
  }

  // A matcher of a fixed pattern over the text, made on first use in this model.
  icu::RegexMatcher* matcherFor(std::unique_ptr<icu::RegexMatcher>& slot, const icu::RegexPattern* pattern) {
    if (!slot) slot = matcher(pattern, utf16_);
    return slot.get();
  }

  // Every match of a multi-line pattern that starts with "^" and never crosses a line end, in the
  // range: such a match can only start at the range's start or at a line start inside it, so
  // only those places are tried (the same matches as a search over the range, without scanning
  // the range again for each of many nested nodes).
  void concealEveryLine(icu::RegexMatcher* m, TextRange range) {
    if (m == nullptr) return;
    const auto start = static_cast<int32_t>(range.location);
    const auto limit = static_cast<int32_t>(range.end());
    const std::vector<int32_t>& starts = lineStarts();
    // The range's own start is tried first whatever it is, so the list is entered at the first
    // line start strictly after it. For a quote "> a\n> b" the places tried are 0 and 4, and two
    // characters are concealed at each.
    auto next = std::upper_bound(starts.begin(), starts.end(), start);
    // The second condition lets an empty range be tried once.
    for (int32_t at = start; at < limit || at == start;) {
      if (!setRegion(*m, at, limit)) return;
      if (const auto match = lookingAt(*m)) conceal(match->start, match->end - match->start);
      if (next == starts.end() || *next >= limit) return;
      at = *next++;
    }
  }

  // Where lines start for ICU's "(?m)^": after "\n", "\v", "\f", "\r", "\r\n", U+0085, U+2028, U+2029.
  const std::vector<int32_t>& lineStarts() {
    // Filled on first use, as many texts hold nothing that needs it. Offset 0 is not in the list,
    // so a text of one line leaves it empty; the flag, not emptiness, tells that the scan has been
    // done.
    if (!lineStartsReady_) {
      lineStartsReady_ = true;
      const auto n = static_cast<int32_t>(text_.size());
      for (int32_t i = 0; i < n; ++i) {
        const char16_t c = text_[i];
        if (!isLineBreak(c)) continue;
        // In CR LF the line starts after the LF; counting the CR too would add a false start
        // between the two.
        if (c == u'\r' && i + 1 < n && text_[i + 1] == u'\n') continue;
        lineStarts_.push_back(i + 1);
      }
    }
    return lineStarts_;
  }

  void concealFirst(icu::RegexMatcher* m, TextRange range) {
    if (m == nullptr || !setRegion(*m, static_cast<int32_t>(range.location), static_cast<int32_t>(range.end()))) return;
    if (auto match = findNext(*m)) conceal(match->start, match->end - match->start);
  }

  // Conceals what lies between a node's edges and its outermost children. In "**bold**" the text
  // covers 2 to 6, so 0 to 2 and 6 to 8 go; in "[a](u)" the opening bracket goes and then
  // everything from "]" on. A node without children has no visible text to keep and is left alone.
  void concealAround(cmark_node* node, TextRange range) {
    cmark_node* first = cmark_node_first_child(node);
    cmark_node* last = cmark_node_last_child(node);
    if (first == nullptr || last == nullptr) return;
    const auto firstRange = rangeOf(first);
    const auto lastRange = rangeOf(last);
    if (!firstRange || !lastRange) return;
    // Children reaching outside their parent mean that the positions don't fit together, and
    // concealing by them could hide real text.
    if (firstRange->location < range.location || range.end() < lastRange->end()) return;
    conceal(range.location, firstRange->location - range.location);
    conceal(lastRange->end(), range.end() - lastRange->end());
  }

  void concealHeading(TextRange range) {
    // The patterns are static and shared by all models; a matcher carries the state of a search
    // and is therefore made per builder. The closing pattern lacks the multi-line flag, so it can
    // match only at the end of the range. In "# Title ##" the opening takes 0 to 2 and the closing
    // 7 to 10.
    static const icu::RegexPattern* const kOpening = compileForever(u"^ {0,3}#{1,6}[ \\t]+", UREGEX_MULTILINE);
    static const icu::RegexPattern* const kClosing = compileForever(u"[ \\t]+#+[ \\t]*$");
    static const icu::RegexPattern* const kUnderline = compileForever(u"^ {0,3}(?:=+|-+)[ \\t]*$", UREGEX_MULTILINE);
    concealEveryLine(matcherFor(headingOpening_, kOpening), range);
    concealFirst(matcherFor(headingClosing_, kClosing), range);
    concealEveryLine(matcherFor(headingUnderline_, kUnderline), range);
  }

  void concealQuote(TextRange range) {
    static const icu::RegexPattern* const kQuote = compileForever(u"^ {0,3}>[ \\t]?", UREGEX_MULTILINE);
    concealEveryLine(matcherFor(quote_, kQuote), range);
  }

  // Conceals the delimiters of a code span if the range starts and ends with equally long backtick
  // runs. A range that widenCode left at its content normally starts with no backtick, and nothing
  // is concealed.
  void concealCode(TextRange range) {
    const std::u16string_view source =
        text_.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    int64_t n = 0;
    while (n < static_cast<int64_t>(source.size()) && source[n] == u'`') ++n;
    // Without room for two separate runs the same backticks would count as both opening and
    // closing.
    if (n < 1 || range.length < 2 * n) return;
    for (int64_t k = 1; k <= n; ++k) {
      if (source[source.size() - k] != u'`') return;
    }
    conceal(range.location, n);
    conceal(range.end() - n, n);
  }

  // Conceals the whole opening line, info string included, and then the last line if it is a
  // matching closing fence. Line ranges are relative to the block, so the block's start is added
  // before they reach a matcher. In an unclosed block the last line is code, fails the closing
  // pattern and stays visible.
  void concealFences(TextRange range) {
    static const icu::RegexPattern* const kOpening = compileForever(u"^ {0,3}(`{3,}|~{3,})[^\\r\\n]*");
    const std::u16string_view source =
        text_.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    if (source.empty()) return;
    const auto start = static_cast<int32_t>(range.location);
    icu::RegexMatcher* opening = matcherFor(fenceOpening_, kOpening);
    if (opening == nullptr) return;
    const LineRange firstLine = lineRange(source, 0);
    if (!setRegion(*opening, start, start + firstLine.end)) return;
    const auto match = findNext(*opening);
    if (!match) return;  // an indented code block
    conceal(match->start, match->end - match->start);
    const auto fence = group(*opening, 1);
    if (!fence) return;
    const LineRange lastLine = lineRange(source, static_cast<int32_t>(source.size()) - 1);
    // The last line is also the first, so there is no closing fence to look for.
    if (lastLine.start <= 0) return;
    icu::RegexMatcher* closing = closingMatcher(text_[fence->start], fence->end - fence->start);
    if (closing == nullptr || !setRegion(*closing, start + lastLine.start, start + lastLine.end)) return;
    const auto close = findNext(*closing);
    if (!close) return;
    // The closing pattern may take in the line break after the fence; it is cut off here so that
    // the line itself is not joined to the next one.
    int32_t end = close->start;
    while (end < close->end && !isLineBreak(text_[end])) ++end;
    conceal(close->start, end - close->start);
  }

  // "^ {0,3}" + fence character + "{" + length + ",}[ \t]*(?:\r?\n)?$", compiled once per model.
  icu::RegexMatcher* closingMatcher(char16_t fence, int32_t length) {
    // Keyed by fence character and run length, because a closing fence must be at least as long as
    // the opening one: an opening of four tildes asks for "~{4,}".
    auto& slot = closings_[{fence, length}];
    if (!slot.second) {
      icu::UnicodeString pattern(u"^ {0,3}");
      pattern.append(escapedPattern(icu::UnicodeString(fence)));
      pattern.append(u'{')
          .append(icu::UnicodeString::fromUTF8(std::to_string(length)))
          .append(u",}[ \\t]*(?:\\r?\\n)?$");
      slot.first = compile(pattern);
      slot.second = matcher(slot.first.get(), utf16_);
    }
    return slot.second.get();
  }

  // Records the symbol shown for a list item, whose range must begin at the bullet character. The
  // task pattern goes first because the bullet pattern matches task lines too. "- [x] done" gives
  // a ticked box over 6 units, "- a" a bullet over 2. Numbered items match neither pattern and get
  // no marker.
  void addMarker(TextRange range) {
    static const icu::RegexPattern* const kTask = compileForever(u"^[-+*][ \\t]+\\[([ xX])\\][ \\t]+");
    static const icu::RegexPattern* const kBullet = compileForever(u"^[-+*][ \\t]+");
    const auto start = static_cast<int32_t>(range.location);
    const auto limit = static_cast<int32_t>(range.end());
    if (icu::RegexMatcher* task = matcherFor(task_, kTask); task != nullptr && setRegion(*task, start, limit)) {
      if (const auto match = lookingAt(*task)) {
        const auto box = group(*task, 1);
        const bool open = box && box->end - box->start == 1 && text_[box->start] == u' ';
        out_.markers.push_back({{range.location, match->end - match->start}, open ? "\u2610" : "\u2611"});
        return;
      }
    }
    if (icu::RegexMatcher* bullet = matcherFor(bullet_, kBullet);
        bullet != nullptr && setRegion(*bullet, start, limit)) {
      if (const auto match = lookingAt(*bullet)) {
        out_.markers.push_back({{range.location, match->end - match->start}, "\u2022"});
      }
    }
  }

  const icu::UnicodeString& utf16_;
  std::u16string_view text_;
  NodePositions positions_;
  std::unordered_map<cmark_node*, TextRange> headerRanges_;  // of the last table visited
  MarkdownPresentation out_;
  std::vector<int32_t> lineStarts_;
  bool lineStartsReady_ = false;
  std::unique_ptr<icu::RegexMatcher> headingOpening_, headingClosing_, headingUnderline_, quote_, fenceOpening_, task_,
      bullet_;
  // An ICU matcher uses its pattern without owning it, so the two are stored together. The pattern
  // comes first in the pair and is therefore destroyed last.
  std::map<std::pair<char16_t, int32_t>,
           std::pair<std::unique_ptr<icu::RegexPattern>, std::unique_ptr<icu::RegexMatcher>>>
      closings_;
};

// UTF-16 never needs more units than UTF-8 needs bytes, so below this bound every offset fits the
// 32-bit integers ICU works with.
bool fitsIcu(std::string_view utf8) { return utf8.size() < static_cast<size_t>(INT32_MAX) / 2; }

}  // namespace

// Works out ranges for the nodes inside a header row that tableStart found below its reported
// line. The result is empty when the header needs no correction. The row itself is not included;
// its range comes from the tableHeader case of NodePositions::range.
std::unordered_map<cmark_node*, TextRange> NodePositions::headerRanges(cmark_node* table) const {
  std::unordered_map<cmark_node*, TextRange> out;
  cmark_node* header = cmark_node_first_child(table);
  const int64_t reportedLine = cmark_node_get_start_line(table);
  if (header == nullptr || reportedLine < 1 || reportedLine > static_cast<int64_t>(lineStarts_.size())) return out;
  const auto row = tableStart(table, reportedLine, true);
  if (!row) return out;
  const auto [contentStart, contentEnd] = *row;
  // The content start may lie behind indentation or quote markers, while columns count from the
  // start of the line, so that start is looked up again.
  const int64_t lineStart =
      *(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), contentStart) - 1);
  // How far the reported columns are off, measured at the row's end. If "| a |" ends at column 5
  // of its line but is reported to end at 7, the shift is 2, and a cell text reported at column 5
  // starts at byte 5 - 1 - 2 = 2 of the line.
  const int64_t shift = cmark_node_get_end_column(header) - (contentEnd - lineStart);
  walk(header, [&](cmark_node* node) {
    if (node == header) return true;
    // The shift holds for nodes placed on the reported line; others are left to the usual
    // conversion, though their children are still looked at.
    if (cmark_node_get_start_line(node) != reportedLine || cmark_node_get_end_line(node) != reportedLine) return true;
    const int64_t start = std::clamp<int64_t>(lineStart + cmark_node_get_start_column(node) - 1 - shift, contentStart, contentEnd);
    // Clamped from the start upwards, so the range can't be inverted or leave the row.
    int64_t end = std::clamp<int64_t>(lineStart + cmark_node_get_end_column(node) - shift, start, contentEnd);
    int64_t from = start;
    if (cmark_node_get_type(node) == CMARK_NODE_CODE) widenCode(from, end);
    if (const auto range = rangeOfBytes(from, end)) out.emplace(node, *range);
    return true;
  });
  return out;
}

// The two texts must be the same one in both encodings, as ranges computed from the bytes are used
// to index the UTF-16 units. A text too long for ICU, or one that gives no document, yields an
// empty model.
MarkdownPresentation buildPresentation(std::string_view utf8, const icu::UnicodeString& utf16) {
  if (!fitsIcu(utf8)) return {};
  auto model =
      withDocument(utf8, [&](cmark_node* document, cmark_parser*, int) { return Builder(utf8, utf16).run(document); });
  return model ? std::move(*model) : MarkdownPresentation();
}

// Lists the tables of a tree already parsed from exactly these bytes, in document order. The
// position index and the UTF-16 copy are made at the first table, so a text without tables costs
// no more than the walk.
std::vector<MarkdownTable> tablesOf(cmark_node* document, std::string_view utf8) {
  std::vector<MarkdownTable> tables;
  if (!fitsIcu(utf8)) return tables;
  std::optional<NodePositions> positions;
  icu::UnicodeString utf16;
  walk(document, [&](cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      // Blocks that hold only inlines or text: no table can lie inside them.
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
        return false;
      default:
        break;
    }
    if (typeOf(node) != "table") return true;
    if (!positions) {
      positions.emplace(utf8);
      utf16 = toUtf16(utf8);
    }
    if (const auto range = positions->range(node, RangeKind::table))
      tables.push_back(TableBuilder::parse(view(utf16), *range));
    // A table's cells hold inline content, so no further table can lie below it.
    return false;
  });
  return tables;
}

}  // namespace markdown_detail

MarkdownPresentation::MarkdownPresentation(std::string_view text) {
  // Bad sequences are replaced before anything else, so that the parser, the byte index and the
  // UTF-16 text agree. The ranges therefore count each replaced sequence as the one unit of
  // U+FFFD.
  const std::string valid = markdown_detail::sanitizedUtf8(text);
  *this = markdown_detail::buildPresentation(valid, markdown_detail::toUtf16(valid));
}

}  // namespace quorvane
