/*
 * Escapes text in a single pass for XML content and quoted attribute values; escaping the result
 * again would also escape the ampersands it introduced.
 */
#include "core/remote/xml_escape.h"

namespace quorvane {

void appendXmlEscaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Multi-byte UTF-8 sequences pass through unchanged.
      default: out.push_back(c);
    }
  }
}

std::string xmlEscaped(std::string_view text) {
  std::string out;
  appendXmlEscaped(out, text);
  return out;
}

}  // namespace quorvane
