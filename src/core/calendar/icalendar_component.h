// The iCalendar tree: components (BEGIN/END blocks) holding content lines (properties with their
// parameters) and nested components, every name and raw value kept exactly as read so that what
// the system does not understand survives a rewrite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct ICalendarParameter {
  std::string name;   // as written, case kept
  std::string value;  // without its enclosing double quotes when `quoted`; a list stays one text
  bool quoted = false;

  friend bool operator==(const ICalendarParameter&, const ICalendarParameter&) = default;
};

struct ICalendarProperty {
  std::string name;
  std::vector<ICalendarParameter> parameters;
  std::string value;  // everything after the first colon outside quotes, TEXT escapes unresolved

  // The value of the first parameter of that name, letter case ignored.
  std::optional<std::string> parameter(std::string_view name) const;

  friend bool operator==(const ICalendarProperty&, const ICalendarProperty&) = default;
};

// A plain value: copies are independent. Comparing and destroying walk the tree without
// recursion, so no depth of nesting can exhaust the stack.
struct ICalendarComponent {
  std::string name;  // upper-case when produced by the reader
  std::vector<ICalendarProperty> properties;
  std::vector<ICalendarComponent> children;

  ICalendarComponent() = default;
  ICalendarComponent(std::string name, std::vector<ICalendarProperty> properties = {},
                     std::vector<ICalendarComponent> children = {})
      : name(std::move(name)), properties(std::move(properties)), children(std::move(children)) {}
  ICalendarComponent(const ICalendarComponent&) = default;
  ICalendarComponent(ICalendarComponent&&) noexcept = default;
  ICalendarComponent& operator=(const ICalendarComponent&) = default;
  ICalendarComponent& operator=(ICalendarComponent&&) noexcept = default;
  ~ICalendarComponent();

  // Lookups compare names without regard to letter case; only the first property of a name counts.
  const ICalendarProperty* property(std::string_view name) const;
  // The first property's value, unescaped as TEXT.
  std::optional<std::string> text(std::string_view name) const;
  // With a text: the first property of that name replaced in place (or appended) by one without
  // parameters holding the escaped text. Without: the first property of that name removed.
  void setText(std::string_view name, const std::optional<std::string>& text);
  // Replaces the first property of that name in place, removes it (nullopt) or appends.
  void set(std::string_view name, const std::optional<ICalendarProperty>& property);
  std::vector<ICalendarComponent> childrenNamed(std::string_view name) const;

  friend bool operator==(const ICalendarComponent& a, const ICalendarComponent& b);
};

// ASCII letter case ignored, the comparison of every iCalendar name.
bool iCalendarNamesEqual(std::string_view a, std::string_view b);

}  // namespace quorvane
