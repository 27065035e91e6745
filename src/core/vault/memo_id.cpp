/*
 * Builds identifiers from a date and random draws, and checks those that arrive as text. Both
 * public constructors end in fill, which writes the time characters and then the random ones. JSON
 * decoding goes through fromRawValue, so it accepts exactly the same texts.
 */
#include "core/vault/memo_id.h"

#include <sys/random.h>

#include <cerrno>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

class SystemRandom final : public RandomSource {
 public:
  uint64_t next() override {
    uint64_t value;
    // The kernel's generator, as for UUIDs.
    ssize_t n;
    do {
      n = ::getrandom(&value, sizeof value, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof value)) throw std::runtime_error("the system's random source failed");
    return value;
  }
};

}  // namespace

MemoID::MemoID(Date date) {
  SystemRandom random;
  fill(date, random);
}

MemoID::MemoID(Date date, RandomSource& random) { fill(date, random); }

void MemoID::fill(Date date, RandomSource& random) {
  double milliseconds = date.secondsSince1970 * 1000.0;
  // The negated test also catches NaN, which becomes 0 as a negative date does.
  if (!(milliseconds >= 0)) milliseconds = 0;
  // 2^64 and beyond cannot come from a clock; saturate rather than convert out of range.
  uint64_t value = milliseconds >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(milliseconds);
  rawValue_.assign(length, '0');
  // Filled from the right, five bits a character: 42 gives 'A' (10), then '1', so the time part
  // ends in "1A".
  for (int i = 9; i >= 0; --i) {
    rawValue_[static_cast<size_t>(i)] = alphabet[value & 31];
    value >>= 5;
  }
  // The top five bits of a fresh draw give an index from 0 to 31.
  for (size_t i = 10; i < length; ++i) rawValue_[i] = alphabet[random.next() >> 59];
}

std::optional<MemoID> MemoID::fromRawValue(std::string_view text) {
  if (text.size() != length) return std::nullopt;
  for (char c : text) {
    if (alphabet.find(c) == std::string_view::npos) return std::nullopt;
  }
  return MemoID(std::string(text));
}

MemoID MemoID::decode(const json::Reader& reader) {
  const std::string text = reader.string();
  auto id = fromRawValue(text);
  if (!id) reader.corrupted("Identifiant ULID invalide : " + text);
  return *id;
}

}  // namespace quorvane
