// Unicode rules on single characters that the journal's names and paths use: control
// characters by general category, and the lower-case mapping that ignores the process locale.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// A control character: general category Cc or Cf (format characters such as U+200D count).
bool isControlCharacter(char32_t codePoint);
bool containsControlCharacter(std::string_view text);

// The full Unicode lower-case mapping (one character may become several), the same on every
// machine whatever LANG says: no Turkish dotless i. Ill-formed UTF-8 reads as U+FFFD.
std::string localeIndependentLowercase(std::string_view text);

}  // namespace quorvane
