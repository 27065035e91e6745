#include "bridge/linux_checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/common/file_system.h"

namespace quorvane {
namespace {

constexpr size_t kPieceSize = 1048576;

std::string hex(const unsigned char* digest, size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

// The generic read error of an unknown cause, for failures inside libcrypto.
[[noreturn]] void readUnknown(const std::filesystem::path& file) {
  throw FileSystemError("digest", file, EIO);
}

}  // namespace

std::string LinuxChecksum::sha256(std::string_view bytes) const {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

std::string LinuxChecksum::sha256(const std::filesystem::path& file) const {
  // Never waits on open: a FIFO or a device has no digest, only an endless or blocking read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileSystemError("open", file, errno);
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st;
  if (::fstat(fd, &st) != 0) throw FileSystemError("read", file, errno);
  if (!S_ISREG(st.st_mode)) throw FileSystemError("read", file, EINVAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw FileSystemError("read", file, errno);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) readUnknown(file);
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) readUnknown(file);
  std::vector<unsigned char> piece(kPieceSize);
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", file, errno);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(n)) != 1) readUnknown(file);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) readUnknown(file);
  return hex(digest, length);
}

}  // namespace quorvane
