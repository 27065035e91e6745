// Private regular-expression helpers of the Markdown module, on ICU's engine.
#include "markdown/internal/regex.h"

namespace quorvane::markdown_detail {

// Turns ICU's status-code calls into results that are null, false or nothing on failure. A pattern
// is compiled first, a matcher is made from it over one text, setRegion may narrow the search,
// then findNext or lookingAt moves the matcher and group reads from that match. Offsets in a Match
// count UTF-16 units from the start of the whole text, not of the region.
std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

const icu::RegexPattern* compileForever(const char16_t* pattern, uint32_t flags) {
  return compile(icu::UnicodeString(pattern), flags).release();  // kept until the process ends
}

std::unique_ptr<icu::RegexMatcher> matcher(const icu::RegexPattern* pattern, const icu::UnicodeString& input) {
  // A failed compileForever can be passed straight in, so callers need to test only the matcher.
  if (pattern == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
  if (U_FAILURE(status)) return nullptr;
  return m;
}

bool setRegion(icu::RegexMatcher& m, int32_t start, int32_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  m.region(start, limit, status);
  m.useAnchoringBounds(true);
  // Opaque bounds hide the text outside the region from look-behind and word boundaries, so a
  // match depends on the region alone.
  m.useTransparentBounds(false);
  return U_SUCCESS(status);
}

std::optional<Match> findNext(icu::RegexMatcher& m) {
  UErrorCode status = U_ZERO_ERROR;
  if (!m.find(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t start = m.start(status);
  const int32_t end = m.end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Match{start, end};
}

std::optional<Match> lookingAt(icu::RegexMatcher& m) {
  UErrorCode status = U_ZERO_ERROR;
  if (!m.lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t start = m.start(status);
  const int32_t end = m.end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Match{start, end};
}

std::optional<Match> group(icu::RegexMatcher& m, int32_t index) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t start = m.start(index, status);
  const int32_t end = m.end(index, status);
  // ICU gives -1 for a group that took no part: when (a)|(b) matches "b", group 1 is nothing.
  if (U_FAILURE(status) || start < 0 || end < start) return std::nullopt;
  return Match{start, end};
}

icu::UnicodeString escapedPattern(const icu::UnicodeString& literal) {
  static constexpr char16_t kSpecial[] = u"\\*?+[](){}^$|./";
  icu::UnicodeString out;
  for (int32_t i = 0; i < literal.length(); ++i) {
    const char16_t c = literal.charAt(i);
    bool special = false;
    for (const char16_t* s = kSpecial; *s != 0; ++s) special = special || *s == c;
    // "a.b" becomes "a\.b"; letters stay bare, since a backslash before one could form an escape
    // such as \d.
    if (special) out.append(u'\\');
    out.append(c);
  }
  return out;
}

}  // namespace quorvane::markdown_detail
