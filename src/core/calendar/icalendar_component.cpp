/*
 * Looks up, edits, compares and tears down the component tree. Lookups and edits scan in order and
 * stop at the first matching name, so text() and setText() act on the same property, one
 * unescaping and the other escaping its value. Comparison and destruction each keep their own list
 * of pending nodes.
 */
#include "core/calendar/icalendar_component.h"

#include <utility>

#include "core/calendar/icalendar.h"

namespace quorvane {

bool iCalendarNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only a to z are folded; bytes of non-ASCII letters must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> ICalendarProperty::parameter(std::string_view wanted) const {
  for (const auto& parameter : parameters) {
    if (iCalendarNamesEqual(parameter.name, wanted)) return parameter.value;
  }
  return std::nullopt;
}

ICalendarComponent::~ICalendarComponent() {
  // Grandchildren are moved into one flat list before anything is destroyed, so each component
  // dies with no children of its own left.
  if (children.empty()) return;
  std::vector<ICalendarComponent> pending = std::move(children);
  while (!pending.empty()) {
    // Moved out before pop_back, since the pushes below may reallocate the list and would
    // invalidate a reference into it.
    ICalendarComponent last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

bool operator==(const ICalendarComponent& a, const ICalendarComponent& b) {
  std::vector<std::pair<const ICalendarComponent*, const ICalendarComponent*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // Names are compared exactly here, unlike in lookups. The equal child counts make the paired
    // indexing below valid.
    if (x->name != y->name || x->properties != y->properties || x->children.size() != y->children.size()) {
      return false;
    }
    for (size_t i = 0; i < x->children.size(); ++i) pending.emplace_back(&x->children[i], &y->children[i]);
  }
  return true;
}

// The pointer leads into the properties vector, so adding or removing properties can invalidate
// it.
const ICalendarProperty* ICalendarComponent::property(std::string_view wanted) const {
  for (const auto& property : properties) {
    if (iCalendarNamesEqual(property.name, wanted)) return &property;
  }
  return nullptr;
}

std::optional<std::string> ICalendarComponent::text(std::string_view wanted) const {
  const auto* found = property(wanted);
  if (!found) return std::nullopt;
  return ICalendar::unescape(found->value);
}

void ICalendarComponent::set(std::string_view wanted, const std::optional<ICalendarProperty>& property) {
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    if (!iCalendarNamesEqual(it->name, wanted)) continue;
    if (property) {
      *it = *property;
    } else {
      properties.erase(it);
    }
    // Returning here leaves later properties of the same name untouched, and never advances an
    // iterator that erase has invalidated.
    return;
  }
  if (property) properties.push_back(*property);
}

void ICalendarComponent::setText(std::string_view wanted, const std::optional<std::string>& text) {
  if (!text) {
    set(wanted, std::nullopt);
    return;
  }
  set(wanted, ICalendarProperty{std::string(wanted), {}, ICalendar::escape(*text)});
}

// Looks at direct children only and returns copies of their whole subtrees, so changing the result
// does not change this component.
std::vector<ICalendarComponent> ICalendarComponent::childrenNamed(std::string_view wanted) const {
  std::vector<ICalendarComponent> result;
  for (const auto& child : children) {
    if (iCalendarNamesEqual(child.name, wanted)) result.push_back(child);
  }
  return result;
}

}  // namespace quorvane
