// The rule that decides which vault-relative paths are open-journal notes: a Markdown or text
// file under "Notes" or "Journal", at most thirteen levels down, with plain visible names.
#pragma once

#include <string_view>

namespace quorvane {

// True only for 2 to 14 "/"-separated components, the first "Notes" or "Journal" (exact case),
// none empty, starting with ".", over 240 UTF-8 bytes, holding a backslash or a control
// character (Cc or Cf), and a last component whose extension, lower-cased, is "md" or "txt".
bool isNotePath(std::string_view path);

}  // namespace quorvane
