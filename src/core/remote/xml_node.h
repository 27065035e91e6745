// XMLNode: one element of a parsed XML body, and the queries every WebDAV and CalDAV parser
// uses on it. Elements are looked up by local name only: "d:href", "D:href" and "href" are the
// same element, because servers pick their own prefixes and nothing here resolves namespaces.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct XMLNode {
  std::string name;                               // local name: the tag after its first ":"
  std::optional<std::string> prefix;              // the tag before its first ":", when it has one
  std::map<std::string, std::string> attributes;  // by local name, references decoded
  std::vector<XMLNode> children;                  // child elements in document order
  std::string text;                               // the element's own character data, trimmed

  friend bool operator==(const XMLNode&, const XMLNode&) = default;

  // The first direct child with that local name (case-sensitive, prefixes ignored); nothing
  // when there is none.
  const XMLNode* child(std::string_view childName) const;

  // Every direct child with that local name, in document order.
  std::vector<const XMLNode*> childrenNamed(std::string_view childName) const;

  // Walks the path from this node, taking the first child of each name in turn; true when
  // every step finds one (an empty path is true).
  bool hasDescendant(std::initializer_list<std::string_view> path) const;

  // The same walk; the text of the node reached, nothing as soon as a step finds no child.
  // An empty path gives this node's own text.
  std::optional<std::string> textAt(std::initializer_list<std::string_view> path) const;

 private:
  const XMLNode* descendant(std::initializer_list<std::string_view> path) const;
};

}  // namespace quorvane
