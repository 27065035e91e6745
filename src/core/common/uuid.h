// A 128-bit UUID with its canonical 36-character text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A version 4 UUID from the system's cryptographically secure random source.
  static Uuid random();

  // The 8-4-4-4-12 hexadecimal form, either letter case; anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  std::string upperString() const;
  std::string lowerString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::Uuid> {
  size_t operator()(const quorvane::Uuid& uuid) const noexcept {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(uuid.bytes().data()), uuid.bytes().size()));
  }
};
