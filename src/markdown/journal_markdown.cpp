// JournalMarkdown's rendering operations: plain text, HTML with local JPEG images
// inlined, the two questions asked of the HTML, and the licence text.
#include "markdown/internal/document.h"
#include "markdown/internal/regex.h"
#include "markdown/internal/resources.h"
#include "markdown/internal/text.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using namespace markdown_detail;

// Renders Markdown and answers questions about its images from the rendered HTML rather than from
// the source. html, referencesPhoto and hasRemoteImages share htmlOf, so they see the same output,
// the escaped source included when rendering gives nothing. html then swaps image addresses that
// match a supplied name for data addresses holding the bytes.
constexpr size_t kMaxInlinedImage = 8 * 1024 * 1024;

// Step 7.1: the HTML, or the escaped source when rendering gives nothing.
std::string htmlOf(std::string_view text) {
  auto rendered = render(text, false);
  return rendered ? std::move(*rendered) : escapedSource(text);
}

bool isInlinableName(std::string_view name) {
  static const icu::RegexPattern* const kName = compileForever(u"^[A-Za-z0-9_-]+\\.jpg$");
  const icu::UnicodeString text = toUtf16(name);
  auto m = matcher(kName, text);
  if (!m) return false;
  UErrorCode status = U_ZERO_ERROR;
  // matches must take in the whole name, so a folder, a quote, a trailing line break or the ending
  // ".JPG" is refused.
  return m->matches(status) && U_SUCCESS(status);
}

}  // namespace

std::string JournalMarkdown::plainText(std::string_view text) {
  const auto rendered = render(text, true);
  // The trimmed view is copied into a new string while the rendering it points into still exists.
  return std::string(trimLineBreaks(rendered ? std::string_view(*rendered) : text));
}

std::string JournalMarkdown::html(std::string_view text, std::optional<std::string_view> photo,
                                  std::optional<std::string_view> photoFilename,
                                  const std::map<std::string, std::string>& images) {
  std::string out = htmlOf(text);
  // Holds views only, so no image bytes are copied; they stay valid because the arguments outlive
  // the call.
  std::map<std::string_view, std::string_view> all(images.begin(), images.end());
  // The photo takes the place of an entry in images with the same name.
  if (photo && photoFilename) all[*photoFilename] = *photo;
  for (const auto& [name, bytes] : all) {
    // A skipped image leaves its address in the HTML as it was; exactly 8 MiB is still accepted.
    if (bytes.empty() || bytes.size() > kMaxInlinedImage || !isInlinableName(name)) continue;
    const std::string address = "src=\"data:image/jpeg;base64," + base64(bytes) + "\"";
    // The opening quote is part of the search, so "a.jpg" does not match inside "ba.jpg".
    replaceAll(out, "src=\"" + std::string(name) + "\"", address);
    replaceAll(out, "src=\"./" + std::string(name) + "\"", address);
  }
  return out;
}

bool JournalMarkdown::referencesPhoto(std::string_view text, std::string_view filename) {
  const std::string out = htmlOf(text);
  const std::string name(filename);
  return out.find("src=\"" + name + "\"") != std::string::npos ||
         out.find("src=\"./" + name + "\"") != std::string::npos;
}

bool JournalMarkdown::hasRemoteImages(std::string_view text) {
  static const icu::RegexPattern* const kRemote =
      compileForever(u"<img\\b[^>]*\\bsrc=\"https://", UREGEX_CASE_INSENSITIVE);
  // Kept in a variable because the matcher refers to this text while it searches.
  const icu::UnicodeString out = toUtf16(htmlOf(text));
  auto m = matcher(kRemote, out);
  return m && findNext(*m).has_value();
}

std::string JournalMarkdown::license() { return licenseIn(resourceFolder()); }

}  // namespace quorvane
