// Content digests: every revision, medium, note and asset is recognised by its SHA-256.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// SHA-256 as 64 lower-case hexadecimal characters. Implementations hold no state between calls.
class ChecksumProvider {
 public:
  virtual ~ChecksumProvider() = default;

  // The digest of a file's whole content. Fails with the file's own error when it cannot be
  // opened or read.
  virtual std::string sha256(const std::filesystem::path& file) const = 0;

  // The digest of bytes in memory; cannot fail.
  virtual std::string sha256(std::string_view bytes) const = 0;
};

}  // namespace quorvane
