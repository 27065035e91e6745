// Private regular-expression helpers of the Markdown module, on ICU's engine: the module's
// patterns in ICU syntax (look-behind, "(?m)", "\b", "$1" templates) over UTF-16 text. Fixed patterns
// are compiled on first use and kept for the life of the process (RegexPattern is immutable and
// shared between threads); each search uses its own matcher.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvane::markdown_detail {

// The compiled pattern, or null when it cannot be compiled.
std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags = 0);

// A fixed pattern compiled for the life of the process, or null when it cannot be compiled.
// Meant for function-local statics, so that it is compiled once, on first use, thread-safely:
//   static const icu::RegexPattern* const kPattern = compileForever(u"^ {0,3}>[ \\t]?", UREGEX_MULTILINE);
const icu::RegexPattern* compileForever(const char16_t* pattern, uint32_t flags = 0);

// A matcher of `pattern` over `input` (which must outlive it), or null.
std::unique_ptr<icu::RegexMatcher> matcher(const icu::RegexPattern* pattern, const icu::UnicodeString& input);

// Limits the next searches of `m` to [start, limit); "^" and "$" also match at both ends of it.
bool setRegion(icu::RegexMatcher& m, int32_t start, int32_t limit);

struct Match {
  int32_t start = 0;
  int32_t end = 0;
};
// The next match of `m` (after setRegion or a previous find), or nothing.
std::optional<Match> findNext(icu::RegexMatcher& m);
// A match of `m` at the very start of its region (after setRegion), or nothing.
std::optional<Match> lookingAt(icu::RegexMatcher& m);
// Capture group `group` of the current match, or nothing when it did not take part.
std::optional<Match> group(icu::RegexMatcher& m, int32_t group);

// `literal` with every regular-expression metacharacter escaped, matching itself literally.
icu::UnicodeString escapedPattern(const icu::UnicodeString& literal);

}  // namespace quorvane::markdown_detail
