// Small byte-level text helpers that several parsers share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The pieces between separators, empty ones included: "a//b" gives "a", "", "b"; "" gives "".
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

// ASCII letters lowered, every other byte unchanged: for protocol words, never for user text.
std::string lowercasedASCII(std::string text);
std::string uppercasedASCII(std::string_view text);

// Without the spaces and tabs at both ends: protocol values allow them around a value.
std::string_view trimmedSpacesAndTabs(std::string_view text);

}  // namespace quorvane
