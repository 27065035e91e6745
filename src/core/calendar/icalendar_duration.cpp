/*
 * Reads a DURATION in one pass from left to right: digits gather until a designator letter turns
 * them into seconds, added to a total that takes its sign at the end.
 */
#include "core/calendar/icalendar_duration.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvane {

std::optional<ICalendarDuration> ICalendarDuration::parse(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  double sign = 1;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  if (text.empty() || (text.front() != 'P' && text.front() != 'p')) return std::nullopt;
  text.remove_prefix(1);
  std::string pending;
  double total = 0;
  bool inTime = false, sawDesignator = false;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c >= '0' && c <= '9') {
      pending += c;
      continue;
    }
    if (c == 'T') {
      inTime = true;
      continue;
    }
    // A letter needs digits before it. In "PT1H30M", H adds 1 × 3,600 and M adds 30 × 60, giving
    // 5,400.
    if (pending.empty()) return std::nullopt;
    const double n = std::strtod(pending.c_str(), nullptr);
    pending.clear();
    switch (c) {
      case 'W': total += n * 604'800; break;
      case 'D': total += n * 86'400; break;
      case 'H':
      case 'M':
      case 'S':
        // M means minutes, and only after T: "PT1M" gives 60, while "P1M", a month of no fixed
        // length, is refused.
        if (!inTime) return std::nullopt;
        total += n * (c == 'H' ? 3'600 : c == 'M' ? 60 : 1);
        break;
      default: return std::nullopt;
    }
    sawDesignator = true;
  }
  // Absurdly long digit runs overflow to infinity, which no length can be.
  if (!sawDesignator || !pending.empty() || !std::isfinite(total)) return std::nullopt;
  return ICalendarDuration{sign * total};
}

}  // namespace quorvane
