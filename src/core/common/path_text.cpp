// Paths as comparable text.
#include "core/common/path_text.h"

#include "core/common/file_system.h"

namespace quorvane {

// The result is purely textual, so the path need not exist and no link is followed.
std::string lexicalText(const std::filesystem::path& path) {
  // Normalising keeps a final separator: "/a/../c/" gives "/c/", which the loop cuts to "/c"; the
  // size test spares the root "/".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string absoluteLexicalText(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) throw FileSystemError("resolve", path, ec.value());
  return lexicalText(absolute);
}

}  // namespace quorvane
