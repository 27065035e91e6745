#include "core/memos/csv.h"

#include "core/common/utf8.h"

namespace quorvane {
namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Looked at code point by code point rather than by user-perceived character: a reader splits
// cells on the bare comma even when a combining mark follows it.
bool needsQuoting(std::string_view field) {
  if (field.empty()) return false;
  if (field.front() == ' ' || field.back() == ' ') return true;
  for (size_t at = 0; at < field.size();) {
    const DecodedCodePoint cp = decodeUTF8(field, at);
    if (cp.codePoint == U',' || cp.codePoint == U'"' || isLineBreak(cp.codePoint)) return true;
    at += cp.length;
  }
  return false;
}

}  // namespace

std::string CSV::escape(std::string_view field) {
  if (!needsQuoting(field)) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CSV::line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += escape(fields[i]);
  }
  out += "\r\n";
  return out;
}

}  // namespace quorvane
