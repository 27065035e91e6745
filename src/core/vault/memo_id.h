// The identifier of a voice memo and of a vault: 26 characters of Crockford's Base32, the
// first 10 the creation time in milliseconds, the last 16 random. Sorting the texts sorts by
// creation time.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/date.h"
#include "core/common/json.h"

namespace quorvane {

// A source of 64-bit random draws; the system's secure source unless a caller brings its own.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint64_t next() = 0;
};

class MemoID {
 public:
  static constexpr size_t length = 26;
  static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  // A new identifier for the date. Dates before 1970 count as 1970; bits of the millisecond
  // count above the 50 that ten characters hold are dropped.
  explicit MemoID(Date date);
  MemoID(Date date, RandomSource& random);

  // Exactly 26 characters of the alphabet, upper case; the text is kept unchanged.
  static std::optional<MemoID> fromRawValue(std::string_view text);

  const std::string& rawValue() const { return rawValue_; }
  const std::string& description() const { return rawValue_; }

  friend bool operator==(const MemoID&, const MemoID&) = default;
  friend auto operator<=>(const MemoID& a, const MemoID& b) { return a.rawValue_ <=> b.rawValue_; }

  // JSON form: a string. An invalid text fails with dataCorrupted "Identifiant ULID invalide : …".
  static MemoID decode(const json::Reader& reader);
  json::Object encode() const { return rawValue_; }

 private:
  explicit MemoID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  void fill(Date date, RandomSource& random);

  std::string rawValue_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::MemoID> {
  size_t operator()(const quorvane::MemoID& id) const noexcept { return std::hash<std::string>()(id.rawValue()); }
};
