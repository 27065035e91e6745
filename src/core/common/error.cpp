/*
 * Picks the text for a caught exception by its dynamic type: an Error supplies its own texts, and
 * any other exception falls back to what().
 */
#include "core/common/error.h"

namespace quorvane {

std::string displayText(const std::exception& error) {
  if (const auto* known = dynamic_cast<const Error*>(&error)) {
    if (auto text = known->userText()) return *text;
    return known->plainDescription();
  }
  return error.what();
}

std::string plainDescription(const std::exception& error) {
  if (const auto* known = dynamic_cast<const Error*>(&error)) return known->plainDescription();
  return error.what();
}

}  // namespace quorvane
