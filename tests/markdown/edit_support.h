// Applies a MarkdownEdit the way an editor does, on UTF-16 positions, so that tests compare whole
// texts rather than ranges.
#pragma once

#include <unicode/unistr.h>

#include <optional>
#include <ostream>
#include <string>

#include "markdown/editing.h"

namespace quorvane {

inline std::ostream& operator<<(std::ostream& out, const TextRange& range) {
  return out << "(" << range.location << ", " << range.length << ")";
}

namespace testing {

inline std::string applied(const std::string& text, const MarkdownEdit& edit) {
  icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
  utf16.replace(static_cast<int32_t>(edit.range.location), static_cast<int32_t>(edit.range.length),
                icu::UnicodeString::fromUTF8(edit.replacement));
  std::string out;
  return utf16.toUTF8String(out);
}

// The edited text and the selection an editor would show, or nothing for no edit.
struct Outcome {
  std::string text;
  TextRange selection;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "\"" << o.text << "\" " << o.selection;
  }
};

inline std::optional<Outcome> outcome(const std::string& text, const std::optional<MarkdownEdit>& edit) {
  if (!edit) return std::nullopt;
  return Outcome{applied(text, *edit), edit->selection};
}

}  // namespace testing
}  // namespace quorvane
