// User-perceived characters of a UTF-16 text, through ICU's character break rules.
#include "markdown/internal/graphemes.h"

#include <unicode/brkiter.h>

#include <memory>

namespace quorvane::markdown_detail {
namespace {

// Building the rules is the costly part: one iterator per thread, given new text on each use.
// Null when ICU cannot build one; callers then fall back to code points.
icu::BreakIterator* characterIterator() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

// What an iterator is left on between uses, since it keeps a reference to its text.
const icu::UnicodeString& noText() {
  static const icu::UnicodeString empty;
  return empty;
}

bool isInsideSurrogatePair(const icu::UnicodeString& text, int32_t offset) {
  return offset > 0 && offset < text.length() && U16_IS_LEAD(text.charAt(offset - 1)) &&
         U16_IS_TRAIL(text.charAt(offset));
}

}  // namespace

bool isGraphemeBoundary(const icu::UnicodeString& text, int32_t offset) {
  if (offset < 0 || offset > text.length()) return false;
  if (offset == 0 || offset == text.length()) return true;
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return !isInsideSurrogatePair(text, offset);
  iterator->setText(text);
  const bool boundary = iterator->isBoundary(offset);
  iterator->setText(noText());
  return boundary;
}

std::vector<int32_t> graphemeEnds(const icu::UnicodeString& text) {
  std::vector<int32_t> ends;
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) {
    for (int32_t i = 0; i < text.length();) {
      i = text.moveIndex32(i, 1);
      ends.push_back(i);
    }
    return ends;
  }
  iterator->setText(text);
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) ends.push_back(end);
  iterator->setText(noText());
  return ends;
}

}  // namespace quorvane::markdown_detail
