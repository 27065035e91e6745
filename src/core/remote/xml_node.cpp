#include "core/remote/xml_node.h"

#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

bool isASCII(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Names are texts: two spellings of the same accented letter are one name. Callers ask for
// ASCII names, so the canonical comparison is only reached for exotic tags.
bool sameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isASCII(a) && isASCII(b)) return false;
  return canonicallyEqual(a, b);
}

}  // namespace

const XMLNode* XMLNode::child(std::string_view childName) const {
  for (const XMLNode& node : children)
    if (sameName(node.name, childName)) return &node;
  return nullptr;
}

std::vector<const XMLNode*> XMLNode::childrenNamed(std::string_view childName) const {
  std::vector<const XMLNode*> found;
  for (const XMLNode& node : children)
    if (sameName(node.name, childName)) found.push_back(&node);
  return found;
}

const XMLNode* XMLNode::descendant(std::initializer_list<std::string_view> path) const {
  const XMLNode* node = this;
  for (std::string_view step : path) {
    node = node->child(step);
    if (!node) return nullptr;
  }
  return node;
}

bool XMLNode::hasDescendant(std::initializer_list<std::string_view> path) const { return descendant(path) != nullptr; }

std::optional<std::string> XMLNode::textAt(std::initializer_list<std::string_view> path) const {
  const XMLNode* node = descendant(path);
  if (!node) return std::nullopt;
  return node->text;
}

}  // namespace quorvane
