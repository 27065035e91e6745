/*
 * Makes UUIDs from random bytes or from text and writes them back as text. Parsing keeps just the
 * 16 bytes, so the letter case of the input is lost and the caller picks one when formatting.
 */
#include "core/common/uuid.h"

#include <sys/random.h>

#include <cerrno>

#include <stdexcept>

namespace quorvane {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string format(const std::array<uint8_t, 16>& bytes, const char* digits) {
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // With two digits a byte, hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18
    // and 23, where parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

Uuid Uuid::random() {
  std::array<uint8_t, 16> bytes;
  // Straight from the kernel's generator: OpenSSL's would bring its provider machinery into the
  // executable, whose pointer tables the loader patches at every start. Requests of at most 256
  // bytes are never cut short, only interrupted.
  ssize_t n;
  do {
    n = ::getrandom(bytes.data(), bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("no random bytes for a UUID");
  // Version 4 replaces the top four bits of byte 6 (0xAB becomes 0x4B), then the variant replaces
  // the top two of byte 8 (0xFF becomes 0xBF).
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so the last pair starts at 34 and i + 1 stays
    // inside the 36 characters.
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::upperString() const { return format(bytes_, "0123456789ABCDEF"); }
std::string Uuid::lowerString() const { return format(bytes_, "0123456789abcdef"); }

}  // namespace quorvane
