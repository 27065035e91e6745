// Texts kept end to end in blocks.
#include "core/common/text_blocks.h"

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

// Small enough that a few texts cost little, large enough that tens of megabytes are a few
// hundred blocks.
constexpr size_t blockBytes = 262'144;

}  // namespace

std::string_view TextBlocks::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    const size_t size = std::max(blockBytes, text.size());
    std::unique_ptr<char[]> block(new char[size]);
    char* start = block.get();
    if (text.size() * 4 > blockBytes) {
      // A long text has a block of its own and leaves the free end of the current one to the
      // texts after it.
      blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(block));
      std::memcpy(start, text.data(), text.size());
      return {start, text.size()};
    }
    blocks_.push_back(std::move(block));
    free_ = start;
    left_ = size;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  return kept;
}

void TextBlocks::clear() {
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
}

}  // namespace quorvane
