/*
 * Hashes the bytes with 64-bit FNV-1a, then fills in the hexadecimal digits from last to first;
 * empty input gives cbf29ce484222325.
 */
#include "core/sync/metadata_fingerprint.h"

#include <cstdint>

namespace quorvane {

std::string MetadataFingerprint::of(std::string_view data) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : data) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = hex[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

}  // namespace quorvane
