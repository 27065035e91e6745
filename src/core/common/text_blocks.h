// TextBlocks: texts copied end to end into blocks that never move, for the tens of thousands of
// short texts (paths, encoded records) a pass over a large journal gathers and holds: each costs
// its own length, where a string of its own also carried an allocation's overhead and whatever
// spare capacity it had grown to, up to twice its bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace quorvane {

class TextBlocks {
 public:
  TextBlocks() = default;
  TextBlocks(TextBlocks&&) noexcept = default;
  TextBlocks& operator=(TextBlocks&&) noexcept = default;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  // A copy of `text` that lasts as long as this value, until `clear`; an empty text is kept as
  // an empty view. Nothing kept is ever moved or given back before then, so a text replaced by
  // its owner stays until the end: for texts kept once or a few times each.
  std::string_view keep(std::string_view text);

  // Lets every block go; the views handed out no longer hold.
  void clear();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the block texts are appended to
  size_t left_ = 0;
};

}  // namespace quorvane
