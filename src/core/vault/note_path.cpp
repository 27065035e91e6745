/*
 * Decides from the text alone whether a path can name a note. The path is cut at its slashes, then
 * the number of components, the top folder, each component and the final extension are tested in
 * turn, and the first failure gives false.
 */
#include "core/vault/note_path.h"

#include <string>
#include <vector>

#include "core/common/unicode_scalars.h"
#include "core/common/utf8.h"

namespace quorvane {

namespace {

constexpr size_t kMinimumComponents = 2;
constexpr size_t kMaximumComponents = 14;
constexpr size_t kMaximumComponentBytes = 240;

bool isPlainComponent(std::string_view component) {
  // Refusing a leading dot rules out "." and ".." as well as hidden names.
  if (component.empty() || component.front() == '.' || component.size() > kMaximumComponentBytes) return false;
  if (component.find('\\') != std::string_view::npos) return false;
  // Ill-formed UTF-8 is no name a note can have on any device.
  if (!isValidUTF8(component)) return false;
  return !containsControlCharacter(component);
}

}  // namespace

bool isNotePath(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // A leading, trailing or doubled slash yields an empty component, which isPlainComponent
    // refuses later.
    components.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    if (components.size() > kMaximumComponents) return false;
  }
  if (components.size() < kMinimumComponents || components.size() > kMaximumComponents) return false;
  if (components[0] != "Notes" && components[0] != "Journal") return false;
  for (std::string_view component : components) {
    if (!isPlainComponent(component)) return false;
  }
  const std::string_view last = components.back();
  // A name precedes this dot, since ".md" was refused above; "a.b.MD" gives "md" and passes.
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(last.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "md" || extension == "txt";
}

}  // namespace quorvane
