// Turns the vault argument of the command line into the absolute, normalised folder address
// that every later step works with.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane {

// A leading "~" or "~user" is expanded, a relative path taken from the working folder; repeated
// slashes, trailing slashes and "." components go. When ".." appears, the symbolic links along
// the path are resolved first, as far as it exists, so ".." means the real parent.
std::filesystem::path normalizedVaultPath(std::string_view argument);

}  // namespace quorvane
