// SHA-256 through OpenSSL's libcrypto.
#pragma once

#include "core/common/checksum.h"

namespace quorvane {

class LinuxChecksum final : public ChecksumProvider {
 public:
  // Streams the file in pieces of 1 MiB, so files of any size take constant memory.
  // FileSystemError when the file cannot be opened or read; a plain Error("readUnknown") when
  // libcrypto itself fails.
  std::string sha256(const std::filesystem::path& file) const override;
  std::string sha256(std::string_view bytes) const override;
};

}  // namespace quorvane
