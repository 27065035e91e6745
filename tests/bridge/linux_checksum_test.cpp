#include "bridge/linux_checksum.h"

#include <gtest/gtest.h>

#include "core/common/file_system.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

TEST(LinuxChecksum, PublishedVectors) {
  const LinuxChecksum sha;
  EXPECT_EQ(sha.sha256(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha.sha256(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha.sha256(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(LinuxChecksum, FilesAroundTheReadPieceBoundaryMatchMemory) {
  const LinuxChecksum sha;
  testing::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1048575}, size_t{1048576}, size_t{1048577}, size_t{3 * 1048576 + 7}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto path = dir / ("f" + std::to_string(size));
    testing::writeFile(path, bytes);
    EXPECT_EQ(sha.sha256(path), sha.sha256(std::string_view(bytes))) << size;
  }
}

TEST(LinuxChecksum, MissingFileFailsWithTheFileError) {
  testing::TempDir dir;
  try {
    LinuxChecksum().sha256(dir / "missing");
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound());
  }
}

}  // namespace
}  // namespace quorvane
