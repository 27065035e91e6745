/*
 * Turns the text of an RRULE value into a RecurrenceRule. The value is first split into a map from
 * upper-cased part names to raw text, and the supported parts are then read from that map one by
 * one. A missing or unsupported FREQ yields no rule at all, while an unknown part name only sets
 * isBeyondUs. The sub-daily test reads the same map, so a caller can tell an hourly series from a
 * value without FREQ.
 */
#include "core/calendar/recurrence_rule.h"

#include <charconv>
#include <map>
#include <string>

#include "core/calendar/icalendar_error.h"
#include "core/common/text_pieces.h"

namespace quorvane {
namespace {

// An optional sign and digits, nothing else, within 64 bits.
std::optional<int64_t> integer(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a minus but no plus, so the plus is removed by hand; without the second test
  // "+-5" would then read as -5.
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are dropped: "MO,,TU" gives two items and an empty text none. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> result;
  size_t position = 0;
  while (position <= text.size()) {
    size_t end = text.find(separator, position);
    if (end == std::string_view::npos) end = text.size();
    if (end > position) result.push_back(text.substr(position, end - position));
    position = end + 1;
  }
  return result;
}

std::map<std::string, std::string> parts(std::string_view value) {
  std::map<std::string, std::string> result;
  for (const auto piece : pieces(value, ';')) {
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    // A name given twice keeps its last value: "COUNT=3;COUNT=5" reads as 5. Values keep their
    // case, so readers of the map fold it where it matters.
    result[uppercasedASCII(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
  }
  return result;
}

// Zero means no such weekday, so the result also serves as a truth value. The match is exact and
// expects upper case.
int weekdayCode(std::string_view code) {
  static constexpr std::string_view codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (int i = 0; i < 7; ++i) {
    if (code == codes[i]) return i + 1;
  }
  return 0;
}

}  // namespace

std::optional<RecurrenceRule::Frequency> recurrenceFrequency(std::string_view raw) {
  if (raw == "DAILY") return RecurrenceRule::Frequency::daily;
  if (raw == "WEEKLY") return RecurrenceRule::Frequency::weekly;
  if (raw == "MONTHLY") return RecurrenceRule::Frequency::monthly;
  if (raw == "YEARLY") return RecurrenceRule::Frequency::yearly;
  return std::nullopt;
}

const char* rawValue(RecurrenceRule::Frequency frequency) {
  switch (frequency) {
    case RecurrenceRule::Frequency::daily: return "DAILY";
    case RecurrenceRule::Frequency::weekly: return "WEEKLY";
    case RecurrenceRule::Frequency::monthly: return "MONTHLY";
    case RecurrenceRule::Frequency::yearly: return "YEARLY";
  }
  return "";
}

std::optional<RecurrenceRule> RecurrenceRule::parse(std::string_view value) {
  const auto map = parts(value);
  const auto freq = map.find("FREQ");
  if (freq == map.end()) return std::nullopt;
  const auto frequency = recurrenceFrequency(uppercasedASCII(freq->second));
  if (!frequency) return std::nullopt;

  static constexpr std::string_view knownParts[] = {"FREQ",  "INTERVAL",   "COUNT",   "UNTIL",
                                                    "BYDAY", "BYMONTHDAY", "BYMONTH", "WKST"};
  RecurrenceRule rule;
  rule.frequency = *frequency;
  for (const auto& [name, _] : map) {
    bool known = false;
    for (auto part : knownParts) known = known || name == part;
    rule.isBeyondUs = rule.isBeyondUs || !known;
  }
  auto part = [&](const char* name) -> const std::string* {
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
  };
  // Weeks of rules start on Monday; another week start could put a weekly series with an interval
  // above 1 in different weeks.
  if (const auto* wkst = part("WKST"); wkst && uppercasedASCII(*wkst) != "MO") rule.isBeyondUs = true;
  if (const auto* byDay = part("BYDAY")) {
    for (const auto piece : pieces(*byDay, ',')) {
      const std::string item = uppercasedASCII(trimmedSpacesAndTabs(piece));
      const std::string_view text(item);
      // The weekday is the last two letters and the ordinal whatever precedes them: "-1FR" gives
      // code 6 and ordinal -1, while "2XX" gives code 0 and flags the rule.
      const int code = text.size() >= 2 ? weekdayCode(text.substr(text.size() - 2)) : 0;
      if (code && text.size() == 2) {
        rule.weekdays.push_back(code);
        continue;
      }
      // No year holds more than 53 of one weekday.
      const auto ordinal = code ? integer(text.substr(0, text.size() - 2)) : std::nullopt;
      if (ordinal && *ordinal != 0 && *ordinal >= -53 && *ordinal <= 53) {
        rule.nthWeekdays.push_back({static_cast<int>(*ordinal), code});
      } else {
        rule.isBeyondUs = true;
      }
    }
  }
  auto integers = [&](const char* name, std::vector<int64_t>& into) {
    const auto* text = part(name);
    if (!text) return;
    for (const auto piece : pieces(*text, ',')) {
      if (const auto number = integer(trimmedSpacesAndTabs(piece))) into.push_back(*number);
    }
    // An empty list looks just like an absent part, so a part that is present but yields no number
    // has to be flagged.
    if (into.empty()) rule.isBeyondUs = true;
  };
  integers("BYMONTHDAY", rule.monthDays);
  integers("BYMONTH", rule.months);
  if (const auto* until = part("UNTIL")) {
    try {
      rule.until = ICalendarDate::parse(ICalendarProperty{"UNTIL", {}, *until});
    } catch (const ICalendarError&) {
      // Without the flag, a rule whose UNTIL failed to parse would look like one with no end date.
      rule.isBeyondUs = true;
    }
  }
  if (const auto* interval = part("INTERVAL")) {
    const auto number = integer(*interval);
    // Zero, negative and unreadable intervals become 1, since a step of zero would never leave the
    // first period.
    rule.interval = number && *number >= 2 ? *number : 1;
  }
  // Zero and negative counts pass through as read, so code using the count has to handle them.
  if (const auto* count = part("COUNT")) rule.count = integer(*count);
  return rule;
}

bool RecurrenceRule::hasSubDailyFrequency(std::string_view value) {
  const auto map = parts(value);
  const auto freq = map.find("FREQ");
  if (freq == map.end()) return false;
  const std::string frequency = uppercasedASCII(freq->second);
  return frequency == "HOURLY" || frequency == "MINUTELY" || frequency == "SECONDLY";
}

}  // namespace quorvane
