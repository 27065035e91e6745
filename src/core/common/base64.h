// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

std::string base64Encode(std::string_view bytes);

// Strict: the length is a multiple of four, padding only at the end, no white space.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace quorvane
