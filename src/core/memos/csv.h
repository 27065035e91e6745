// Quoting of the export index, a comma-separated file that spreadsheets open: a field is quoted
// only when it would otherwise split a cell or a row, or lose a space at its edge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class CSV {
 public:
  CSV() = delete;

  // One field: quoted, with its double quotes doubled, when it holds a comma, a double quote or
  // a line break, or starts or ends with a space; otherwise unchanged (an empty field stays empty).
  static std::string escape(std::string_view field);

  // The escaped fields joined with "," and ended by CR LF.
  static std::string line(const std::vector<std::string>& fields);
};

}  // namespace quorvane
