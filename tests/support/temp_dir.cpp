/*
 * Supports tests with temporary folders, whole-file reads and writes, and environment changes
 * undone by destructors. The file helpers report problems as test failures rather than exceptions
 * of their own.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace quorvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable string,
  // which then holds the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ADD_FAILURE marks the test as failed but lets it continue.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void rewriteBehindItsStamp(const std::filesystem::path& path, std::string_view from, std::string_view to) {
  // Equal lengths keep the file size unchanged, which the last assertion confirms.
  ASSERT_EQ(from.size(), to.size());
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0) << path;
  std::string bytes = readFile(path);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  bytes.replace(at, from.size(), to);
  writeFile(path, bytes);
  // Both access and modification time take the old modification time, down to the nanosecond.
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0) << path;
  ASSERT_EQ(after.st_size, before.st_size) << path;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = ::getenv(name);
  // had_ separates an unset variable from one set to an empty string, so the destructor restores
  // either state exactly.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
  // The C library keeps its own time zone state, which tzset reloads after TZ changes.
  if (name_ == "TZ") ::tzset();
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
  if (name_ == "TZ") ::tzset();
}

}  // namespace quorvane::testing
