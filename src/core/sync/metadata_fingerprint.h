// MetadataFingerprint: a cheap, stable fingerprint of a memo's encoded metadata, kept in the sync
// state so that a later run notices a local edit without comparing whole files. It only tells
// versions of one memo apart; it is no security digest.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

struct MetadataFingerprint {
  // FNV-1a over 64 bits, as 16 lower-case hexadecimal digits, leading zeros kept.
  static std::string of(std::string_view data);
};

}  // namespace quorvane
