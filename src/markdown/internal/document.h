// The one parser configuration of the Markdown module: options 0x4200 and the
// extensions "table", "strikethrough", "autolink", "tagfilter", "tasklist" in that order, the core
// extensions registered once per process, the text fed in one piece; and the renderers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct cmark_node;
struct cmark_parser;

namespace quorvane::markdown_detail {

// CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE, for every parse and render.
inline constexpr int kOptions = 0x4200;

// Parses `text` and runs `body(document, parser, kOptions)`; false when no parser could be
// created, the parse could not be finished, or the text's tables would need more completed cells
// than tableCellBudget allows (the parse would then take memory out of proportion to the text). The body must not keep the node or the parser.
bool withDocumentCall(std::string_view text, const std::function<void(cmark_node*, cmark_parser*, int)>& body);

// The body's value, or nothing when no parser is created or the parse cannot be finished.
template <class Body>
auto withDocument(std::string_view text, Body&& body)
    -> std::optional<std::invoke_result_t<Body&, cmark_node*, cmark_parser*, int>> {
  std::optional<std::invoke_result_t<Body&, cmark_node*, cmark_parser*, int>> result;
  withDocumentCall(text, [&](cmark_node* document, cmark_parser* parser, int options) {
    result.emplace(body(document, parser, options));
  });
  return result;
}

// Test seam: while an object lives, the next `count` parses on this thread fail as if no parser
// could be created, so that the fallbacks of every operation can be shown.
class ParseFailureForTesting {
 public:
  explicit ParseFailureForTesting(int count);
  ~ParseFailureForTesting();
  ParseFailureForTesting(const ParseFailureForTesting&) = delete;
  ParseFailureForTesting& operator=(const ParseFailureForTesting&) = delete;

 private:
  int previous_;
};

// cmark_render_plaintext(document, kOptions, 0), or nothing when it returns NULL.
std::optional<std::string> renderPlain(cmark_node* document);
// cmark_render_html(document, kOptions, the parser's extensions), or nothing.
std::optional<std::string> renderHtml(cmark_node* document, cmark_parser* parser);
// cmark_render_commonmark(document, kOptions, 0), or nothing.
std::optional<std::string> renderCommonMark(cmark_node* document);

// render(_:plain:): the plain or HTML rendering of `text`, or nothing when the parse gave nothing
// (plain rendering returning NULL gives the source, HTML rendering returning NULL the escaped
// source).
std::optional<std::string> render(std::string_view text, bool plain);

// "<pre>" + the text with "&", "<" and ">" escaped + "</pre>".
std::string escapedSource(std::string_view text);

}  // namespace quorvane::markdown_detail
