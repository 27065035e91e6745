// The one parser configuration of the Markdown module and its renderers.
#include "markdown/internal/document.h"
#include "markdown/internal/positions.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <array>
#include <cstdlib>
#include <mutex>

static_assert(quorvane::markdown_detail::kOptions == (CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE));

namespace quorvane::markdown_detail {
namespace {

// The five extensions in their order, looked up once after the one-time registration of the
// core extensions; a name cmark-gfm does not know stays null and is skipped.
const std::array<cmark_syntax_extension*, 5>& extensions() {
  static const std::array<cmark_syntax_extension*, 5> found = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::array<cmark_syntax_extension*, 5> list{};
    constexpr std::array<const char*, 5> kNames = {"table", "strikethrough", "autolink", "tagfilter", "tasklist"};
    for (size_t i = 0; i < kNames.size(); ++i) list[i] = cmark_find_syntax_extension(kNames[i]);
    return list;
  }();
  return found;
}

thread_local int failingParses = 0;

std::optional<std::string> taken(char* rendered) {
  if (rendered == nullptr) return std::nullopt;
  std::string out(rendered);
  std::free(rendered);
  return out;
}

}  // namespace

bool withDocumentCall(std::string_view text, const std::function<void(cmark_node*, cmark_parser*, int)>& body) {
  const auto& list = extensions();
  if (failingParses > 0) {
    --failingParses;
    return false;
  }
  // cmark-gfm 0.29.0.gfm.6 completes every short table row to the header's width, with a node
  // of some two hundred bytes per added cell: a wide header over many short rows would take
  // gigabytes for a text of a few kilobytes. Such a text is read as one that cannot be parsed.
  if (tableCompletionBound(text) > tableCellBudget(text.size())) return false;
  cmark_parser* parser = cmark_parser_new(kOptions);
  if (parser == nullptr) return false;
  for (cmark_syntax_extension* extension : list) {
    if (extension != nullptr) cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = nullptr;
  {
    // cmark-gfm 0.29.0.gfm.6 switches the attached extensions' special characters on and off, in
    // a table shared by the whole process, inside cmark_parser_finish (where inlines are parsed):
    // two parses finishing at once would see each other's switches and parse differently. So one
    // finish at a time; feeding, walking and rendering still run in parallel.
    static std::mutex finishing;
    std::lock_guard lock(finishing);
    document = cmark_parser_finish(parser);
  }
  if (document == nullptr) {
    cmark_parser_free(parser);
    return false;
  }
  body(document, parser, kOptions);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return true;
}

ParseFailureForTesting::ParseFailureForTesting(int count) : previous_(failingParses) { failingParses = count; }
ParseFailureForTesting::~ParseFailureForTesting() { failingParses = previous_; }

std::optional<std::string> renderPlain(cmark_node* document) {
  return taken(cmark_render_plaintext(document, kOptions, 0));
}

std::optional<std::string> renderHtml(cmark_node* document, cmark_parser* parser) {
  return taken(cmark_render_html(document, kOptions, cmark_parser_get_syntax_extensions(parser)));
}

std::optional<std::string> renderCommonMark(cmark_node* document) {
  return taken(cmark_render_commonmark(document, kOptions, 0));
}

std::optional<std::string> render(std::string_view text, bool plain) {
  return withDocument(text, [&](cmark_node* document, cmark_parser* parser, int) {
    if (plain) return renderPlain(document).value_or(std::string(text));
    return renderHtml(document, parser).value_or(escapedSource(text));
  });
}

std::string escapedSource(std::string_view text) {
  std::string out = "<pre>";
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  out += "</pre>";
  return out;
}

}  // namespace quorvane::markdown_detail
