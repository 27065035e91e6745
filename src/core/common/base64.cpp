/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time, through one
 * 24-bit number. Both directions rest on the same alphabet: the encoder indexes it directly, the
 * decoder uses its inverse, built at compile time.
 */
#include "core/common/base64.h"

#include <array>
#include <cstdint>

namespace quorvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& value : table) value = -1;
  // The cast to unsigned keeps the index within 0 to 255 where char is signed; characters outside
  // the alphabet keep -1, since 0 already means 'A'.
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" gives 0x4D616E, whose six-bit parts 19, 22, 5 and 46 spell "TWFu".
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits: "M" becomes "TQ==".
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Elsewhere '=' falls through to the table, which holds -1 for it, so the text is refused.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[k] = kDecode[static_cast<uint8_t>(c)];
      if (values[k] < 0) return std::nullopt;
    }
    const uint32_t n = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    out.push_back(static_cast<char>(n >> 16));
    // Each '=' stands for one byte fewer: "TQ==" yields just "M".
    if (padding < 2) out.push_back(static_cast<char>(n >> 8 & 255));
    if (padding < 1) out.push_back(static_cast<char>(n & 255));
  }
  return out;
}

}  // namespace quorvane
