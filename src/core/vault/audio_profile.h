// How a memo is recorded and stored: compressed speech or a lossless archive, and what follows
// from that choice (codec label, rates, capture format, file extension).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvane {

class AudioProfile {
 public:
  enum class Case { voice, archive };

  constexpr AudioProfile(Case value) : value_(value) {}  // NOLINT: a profile is its case
  static constexpr AudioProfile voice() { return Case::voice; }
  static constexpr AudioProfile archive() { return Case::archive; }
  static constexpr std::array<Case, 2> allCases{Case::voice, Case::archive};

  // Exact, case-sensitive matches; any other text gives nothing.
  static std::optional<AudioProfile> fromRawValue(std::string_view text);
  static std::optional<AudioProfile> fromCodec(std::string_view codec);

  constexpr Case value() const { return value_; }
  constexpr std::string_view rawValue() const { return value_ == Case::voice ? "voice" : "archive"; }
  constexpr std::string_view codec() const { return value_ == Case::voice ? "aac-lc" : "pcm-s24le"; }
  constexpr std::optional<int> bitrateBps() const {
    return value_ == Case::voice ? std::optional<int>(96000) : std::nullopt;
  }
  constexpr int sampleRate() const { return 48000; }
  constexpr int channels() const { return 1; }
  constexpr int captureBitDepth() const { return value_ == Case::voice ? 16 : 24; }
  constexpr int captureBytesPerSecond() const { return sampleRate() * channels() * captureBitDepth() / 8; }
  constexpr std::string_view fileExtension() const { return value_ == Case::voice ? "m4a" : "wav"; }

  friend constexpr bool operator==(AudioProfile, AudioProfile) = default;

 private:
  Case value_;
};

}  // namespace quorvane
