// The module's resource folder "QuorvaneCore_QuorvaneMarkdown.resources", which holds the licence
// text of cmark-gfm ("cmark-COPYING.txt"); found once per process, on the first use of `license`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::markdown_detail {

inline constexpr const char* kResourceFolderName = "QuorvaneCore_QuorvaneMarkdown.resources";
inline constexpr const char* kLicenseFileName = "cmark-COPYING.txt";

// The first of: the folder beside the running executable, the folder chosen at build time
// (QV_MARKDOWN_RESOURCES_DIR), that exists; nothing when neither does (the process goes on).
const std::optional<std::filesystem::path>& resourceFolder();

// The licence text in `folder`, or an empty string when there is no folder, no file, or the file
// cannot be read as UTF-8.
std::string licenseIn(const std::optional<std::filesystem::path>& folder);

}  // namespace quorvane::markdown_detail
