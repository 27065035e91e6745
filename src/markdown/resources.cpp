// The module's resource folder and the licence text of cmark-gfm.
#include "markdown/internal/resources.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "markdown/internal/text.h"

namespace quorvane::markdown_detail {

const std::optional<std::filesystem::path>& resourceFolder() {
  static const std::optional<std::filesystem::path> folder = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const auto beside = executable.parent_path() / kResourceFolderName;
      if (std::filesystem::is_directory(beside, error)) return beside;
    }
#ifdef QV_MARKDOWN_RESOURCES_DIR
    const std::filesystem::path built = QV_MARKDOWN_RESOURCES_DIR;
    if (std::filesystem::exists(built, error)) return built;
#endif
    // A missing folder is treated like a missing file: a licence text must never stop a request.
    return std::nullopt;
  }();
  return folder;
}

std::string licenseIn(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  std::ifstream file(*folder / kLicenseFileName, std::ios::binary);
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !isValidUtf8(text)) return {};
  return text;
}

}  // namespace quorvane::markdown_detail
