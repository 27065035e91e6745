#include "bridge/linux_checksum.h"

// The SHA-256 functions themselves rather than the EVP layer: EVP brings OpenSSL's provider
// machinery into the executable, whose hundreds of kilobytes of pointer tables the loader would
// patch at every start, for a digest that runs the same assembly either way.
#define OPENSSL_API_COMPAT 10101
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/common/file_system.h"

namespace quorvane {
namespace {

constexpr size_t kPieceSize = 1048576;
constexpr size_t kSmallestPiece = 16384;

std::string hex(const unsigned char* digest, size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::string LinuxChecksum::sha256(std::string_view bytes) const {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  SHA256_Final(digest, &context);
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
  SHA256_CTX context;
  SHA256_Init(&context);
  // Sized to the file, up to a piece: a revision or a note is a few kilobytes, and a megabyte
  // taken and zeroed for each cost more than hashing it.
  const size_t pieceSize =
      std::clamp<size_t>(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, kSmallestPiece, kPieceSize);
  const std::unique_ptr<unsigned char[]> piece = std::make_unique_for_overwrite<unsigned char[]>(pieceSize);
  for (;;) {
    const ssize_t n = ::read(fd, piece.get(), pieceSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("read", file, errno);
    }
    if (n == 0) break;
    SHA256_Update(&context, piece.get(), static_cast<size_t>(n));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &context);
  return hex(digest, sizeof digest);
}

}  // namespace quorvane
