/*
 * Builds an absolute path in up to three stages: a leading tilde is replaced by a home folder, a
 * path still not starting with "/" is put behind the working folder, and the result is split into
 * components and joined again. Splitting is what drops repeated slashes and ".". Only a path
 * holding ".." consults the file system for links; others keep their links as written.
 */
#include "bridge/vault_path.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "core/common/file_system.h"

namespace quorvane {
namespace {

std::string homeOf(std::string_view user) {
  if (user.empty()) {
    if (const char* home = ::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return {};
  }
  const passwd* pw = ::getpwnam(std::string(user).c_str());
  return pw ? pw->pw_dir : std::string();
}

std::string expandTilde(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4, so three characters, "bob", are taken; "~/x" gives an empty
  // name, which means the current user.
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string home = homeOf(user);
  if (home.empty()) return std::string(path);  // an unknown user keeps the text as typed
  return home + std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out;
}

}  // namespace

std::filesystem::path normalizedVaultPath(std::string_view argument) {
  std::string path = expandTilde(argument);
  // A "~name" left unexpanded counts as relative too, and an empty argument yields the working
  // folder itself.
  if (path.empty() || path.front() != '/') {
    std::string cwd(PATH_MAX, '\0');
    // Without a working folder (it was deleted) a relative vault has no place: taking the path
    // as it is would put the vault at "/".
    if (!::getcwd(cwd.data(), cwd.size())) throw FileSystemError("getcwd", std::string(argument), errno);
    // Cuts the buffer at the terminating NUL, so the unused zero bytes do not end up inside the
    // path.
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    path = cwd + "/" + path;
  }
  std::vector<std::string> parts = components(path);
  bool hasParentReference = false;
  for (const auto& part : parts) hasParentReference |= part == "..";
  if (!hasParentReference) return join(parts);

  // Resolve the longest existing prefix through the kernel, then apply the rest by hand.
  size_t existing = parts.size();
  std::string resolved;
  // Drops one trailing component per round until realpath succeeds. If "/a/link" points to "/x/y"
  // and "b" does not exist, "/a/link/../b" fails, "/a/link/.." resolves to "/x", and the loop
  // below appends "b" to give "/x/b".
  for (; existing > 0; --existing) {
    const std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(existing));
    char buffer[PATH_MAX];
    if (::realpath(join(prefix).c_str(), buffer)) {
      resolved = buffer;
      break;
    }
  }
  std::vector<std::string> out = components(resolved);
  for (size_t i = existing; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      // At the root ".." has nothing to remove and is ignored.
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(parts[i]);
    }
  }
  return join(out);
}

}  // namespace quorvane
