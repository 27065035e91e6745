#include "core/http/http_client.h"

#include <cerrno>

#include "core/common/file_system.h"

namespace quorvane {

HTTPClient::Fetched HTTPClient::fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) {
  const struct Discard {
    const std::filesystem::path& file;
    ~Discard() {
      try {
        localFileSystem().remove(file);
      } catch (const FileSystemError&) {
        // A leftover scratch file is replaced by the next download of the same name, never read.
      }
    }
  } discard{scratch};
  Fetched fetched{download(request, scratch), std::nullopt, false};
  if (!fetched.response.isSuccess()) return fetched;
  try {
    fetched.body = localFileSystem().readRegularFile(scratch, limit);
  } catch (const FileSystemError& error) {
    // The transport writes the scratch file as a plain file; anything else in its place is
    // refused like a body over the limit, never followed or waited on.
    if (error.code() == ENOENT) return fetched;
    if (error.code() != EFBIG && error.code() != ELOOP && error.code() != EINVAL) throw;
    fetched.tooLarge = true;
  }
  return fetched;
}

}  // namespace quorvane
