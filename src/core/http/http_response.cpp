/*
 * Finds response headers whatever the case of their names and turns raw body bytes into valid
 * UTF-8, both through ICU. The exact lookup comes first and is a plain map search; only when it
 * misses is each stored name lower-cased and compared.
 */
#include "core/http/http_response.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvane {
namespace {

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would not become "i".
std::string lowercased(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  if (auto exact = headers.find(std::string(name)); exact != headers.end()) return exact->second;
  const std::string wanted = lowercased(name);
  for (const auto& [candidate, value] : headers) {
    if (lowercased(candidate) == wanted) return value;
  }
  return std::nullopt;
}

std::string HTTPResponse::text() const {
  // ICU substitutes U+FFFD for each maximal ill-formed subpart.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(body.data(), static_cast<int32_t>(body.size()))).toUTF8String(out);
  return out;
}

}  // namespace quorvane
