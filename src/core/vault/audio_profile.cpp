/*
 * Turns text back into a profile by comparing it with the label each case reports, so the lookups
 * keep no second list.
 */
#include "core/vault/audio_profile.h"

namespace quorvane {

std::optional<AudioProfile> AudioProfile::fromRawValue(std::string_view text) {
  for (Case c : allCases) {
    if (AudioProfile(c).rawValue() == text) return AudioProfile(c);
  }
  return std::nullopt;
}

std::optional<AudioProfile> AudioProfile::fromCodec(std::string_view codec) {
  for (Case c : allCases) {
    if (AudioProfile(c).codec() == codec) return AudioProfile(c);
  }
  return std::nullopt;
}

}  // namespace quorvane
