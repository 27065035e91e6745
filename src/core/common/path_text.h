// A path as comparable text: "." and ".." applied by name and no trailing "/", links left
// alone. Two spellings of one folder then compare equal, and "is inside" is a prefix test.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane {

// The path as written, made lexical.
std::string lexicalText(const std::filesystem::path& path);

// The path made absolute against the working folder, then lexical. FileSystemError when the
// working folder cannot be read.
std::string absoluteLexicalText(const std::filesystem::path& path);

}  // namespace quorvane
