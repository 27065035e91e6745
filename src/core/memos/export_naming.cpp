/*
 * Builds file and folder names from a date and a title, and reads a base name back into both.
 * Every date text takes its fields from components() and prints them with zero-padded widths, and
 * parseBasename() depends on the same layout because it reads digits at fixed byte offsets. Titles
 * are rewritten one user-perceived character at a time, then collapsed, trimmed and cut. The one
 * state that outlives a call is the caller's `taken` set, which has to be passed again for names
 * that must differ.
 */
#include "core/memos/export_naming.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/common/unicode_text.h"
#include "core/common/utf8.h"

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes ASCII digits only, which the caller checks first. Overflow is not tested: the longest run
// passed here is the four-digit year.
int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// The tab is named apart because Unicode classes it as a control character, not as a space
// separator (Zs), the class that holds the no-break space.
bool isTitleEdgeSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The title without Zs spaces and tabs at either end; line breaks stay.
std::string trimmedTitle(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const DecodedCodePoint cp = decodeUTF8(text, begin);
    if (!isTitleEdgeSpace(cp.codePoint)) break;
    begin += cp.length;
  }
  // `end` moves only past a character that is not a space, so inner spaces survive once another
  // character follows. "  a b " gives begin 2 and end 5, hence "a b"; a text of spaces alone
  // leaves end at begin and gives an empty title.
  size_t end = begin;
  for (size_t at = begin; at < text.size();) {
    const DecodedCodePoint cp = decodeUTF8(text, at);
    at += cp.length;
    if (!isTitleEdgeSpace(cp.codePoint)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

// C-style formatting of a few integers; snprintf with "%d" never consults the locale.
template <class... Args>
std::string formatted(const char* format, Args... args) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the length it wanted to write, which can exceed the buffer, or a negative
  // value on failure. The clamp to 63 keeps the terminating null and anything beyond the buffer
  // out of the string.
  return std::string(buffer, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (size_t at = 0; at < text.size();) {
    const DecodedCodePoint cp = decodeUTF8(text, at);
    points.push_back(cp.codePoint);
    at += cp.length;
  }
  return points;
}

char32_t firstCodePoint(std::string_view text) { return text.empty() ? 0 : decodeUTF8(text, 0).codePoint; }

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The characters that are path separators here or refused in names elsewhere. A whole
// character that holds one of them is replaced, not only the bare one: a "/" carried by a
// prepended mark would otherwise reach the file name and split it into folders.
bool isReservedInNames(char32_t c) {
  return c == U'/' || c == U'\\' || c == U'*' || c == U'?' || c == U'<' || c == U'>' || c == U'|' || c == U'"';
}

// A digit that carries a combining mark is longer than one byte and does not count.
bool isASCIIDigitCharacter(std::string_view character) { return character.size() == 1 && isDigit(character[0]); }

// The replacement of one user-perceived character, looked at with its unchanged neighbours.
std::string_view sanitizedCharacter(const std::vector<std::string_view>& characters, size_t index) {
  const std::string_view character = characters[index];
  if (character == ":") {
    // "14:30" becomes "14h30" while "Note: x" becomes "Note- x". The neighbours come from the
    // original characters, so earlier replacements have no influence. The bounds are tested first,
    // since index - 1 would wrap at index 0.
    const bool betweenDigits = index > 0 && index + 1 < characters.size() &&
                               isASCIIDigitCharacter(characters[index - 1]) &&
                               isASCIIDigitCharacter(characters[index + 1]);
    return betweenDigits ? "h" : "-";
  }
  const std::vector<char32_t> points = codePoints(character);
  for (char32_t c : points) {
    if (isReservedInNames(c)) return "-";
  }
  // Tested apart from the control characters below because U+2028 and U+2029 are not in that
  // class. A CR LF pair is a single character here and gives one space.
  if (isLineBreak(points.front())) return " ";
  for (char32_t c : points) {
    if (u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) return " ";
  }
  // Dropped only when nothing but format characters is in it: a zero-width joiner inside an emoji
  // sequence has to stay, or the emoji would fall apart.
  bool allFormat = true;
  for (char32_t c : points) allFormat = allFormat && u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
  if (allFormat) return {};
  return character;
}

// Runs of white-space characters become one space; none is left at either end.
std::string collapsedWhiteSpace(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (std::string_view character : graphemeClusters(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(firstCodePoint(character)))) {
      // The space is written when a later character arrives, so a trailing run vanishes, and a
      // leading run is ignored because `out` is still empty.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += character;
  }
  return out;
}

// Makes the comparison keys of unique(); the names it returns keep their own case.
std::string lowerCased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: a Turkish or Lithuanian user must not get other names than anyone else.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

ExportNaming::Components ExportNaming::components(Date date, const icu::TimeZone& timeZone) {
  Components result;
  const double millis = date.secondsSince1970 * 1000.0;
  // Tested after the multiplication, which can itself overflow to infinity for a huge but finite
  // date.
  if (!std::isfinite(millis)) return result;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(timeZone, status);
  if (U_FAILURE(status)) return result;
  calendar.setTime(millis, status);
  if (U_FAILURE(status)) return result;
  const auto field = [&](UCalendarDateFields name, int fallback) {
    // A fresh status for each field: ICU calls do nothing once handed a failed status, so sharing
    // one would let a single failure spoil the fields after it.
    UErrorCode fieldStatus = U_ZERO_ERROR;
    const int value = calendar.get(name, fieldStatus);
    return U_FAILURE(fieldStatus) ? fallback : value;
  };
  result.year = field(UCAL_YEAR, 1970);
  // ICU counts months from 0, so January needs the 1 added.
  result.month = field(UCAL_MONTH, 0) + 1;
  result.day = field(UCAL_DATE, 1);
  result.hour = field(UCAL_HOUR_OF_DAY, 0);
  result.minute = field(UCAL_MINUTE, 0);
  return result;
}

std::string ExportNaming::folderName(Date exportedAt, const icu::TimeZone& timeZone) {
  const Components c = components(exportedAt, timeZone);
  // The escapes are the UTF-8 bytes of the en dash. The space after \x93 also ends that escape,
  // which would otherwise swallow the "e" of "export" as a hex digit.
  return formatted("Quorvane \xE2\x80\x93 export du %04d-%02d-%02d", c.year, c.month, c.day);
}

std::string ExportNaming::monthPath(Date createdAt, const icu::TimeZone& timeZone) {
  const Components c = components(createdAt, timeZone);
  return formatted("%04d/%02d", c.year, c.month);
}

std::string ExportNaming::basename(std::string_view title, Date createdAt, const icu::TimeZone& timeZone) {
  const Components c = components(createdAt, timeZone);
  // Sixteen bytes for a four-digit year, the length parseBasename() expects. Seconds are left out,
  // so two memos of the same minute and title get the same name until unique() separates them.
  std::string name = formatted("%04d-%02d-%02d %02dh%02d", c.year, c.month, c.day, c.hour, c.minute);
  const std::string safeTitle = sanitizedTitle(title);
  if (!safeTitle.empty()) name += " \xE2\x80\x93 " + safeTitle;
  return name;
}

std::string ExportNaming::sanitizedTitle(std::string_view title) {
  const std::vector<std::string_view> characters = graphemeClusters(title);
  std::string replaced;
  replaced.reserve(title.size());
  for (size_t i = 0; i < characters.size(); ++i) replaced += sanitizedCharacter(characters, i);
  // The order matters: replacements create spaces, so collapsing comes after them; the first trim
  // keeps edge dots from using up the limit, and the second removes a dot or space that the cut
  // left at the end. With a four-digit year a base name reaches at most 16 + 5 + 180 = 201 bytes,
  // below the 255 that common file systems allow.
  return trimmedEdges(truncated(trimmedEdges(collapsedWhiteSpace(replaced)), 180));
}

std::string ExportNaming::unique(std::string_view base, std::set<std::string>& taken) {
  std::string candidate(base);
  // Names already in `taken` must be lower-cased to be matched. With "note" taken, "Note" becomes
  // "Note (2)"; the number is added to `base` each time, so suffixes never pile up.
  for (int n = 2; taken.count(lowerCased(candidate)) != 0; ++n) {
    candidate = std::string(base) + " (" + std::to_string(n) + ")";
  }
  taken.insert(lowerCased(candidate));
  return candidate;
}

std::string ExportNaming::durationText(int64_t milliseconds) {
  // Halves away from zero, as std::llround rounds.
  const long long seconds = std::llround(static_cast<double>(milliseconds) / 1000.0);
  // Split after rounding, so 3599500 ms gives "1:00:00" and not "0:59:60". Hours are neither
  // padded nor capped.
  return formatted("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::string ExportNaming::localDateText(Date date, const icu::TimeZone& timeZone) {
  const Components c = components(date, timeZone);
  return formatted("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

std::string ExportNaming::truncated(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = 0;
  for (std::string_view character : graphemeClusters(text)) {
    // Stops at the first character that does not fit, even if a shorter one follows. With 179
    // bytes kept and a limit of 180, a two-byte letter ends the text at 179.
    if (end + character.size() > limit) break;
    end += character.size();
  }
  return std::string(text.substr(0, end));
}

std::string ExportNaming::trimmedEdges(std::string_view text) {
  const std::vector<std::string_view> characters = graphemeClusters(text);
  size_t first = 0, last = characters.size();
  const auto isEdge = [](std::string_view c) { return c == "." || c == " "; };
  while (first < last && isEdge(characters[first])) ++first;
  while (last > first && isEdge(characters[last - 1])) --last;
  // Returns before the indexing below, which would run outside the vector when nothing is left.
  if (first == last) return {};
  // The characters are views into `text`, so the distance between the pointers is a byte offset.
  const size_t begin = static_cast<size_t>(characters[first].data() - text.data());
  const size_t end = static_cast<size_t>(characters[last - 1].data() - text.data()) + characters[last - 1].size();
  return std::string(text.substr(begin, end - begin));
}

std::optional<ExportNaming::ParsedBasename> ExportNaming::parseBasename(std::string_view name,
                                                                         const icu::TimeZone& timeZone) {
  // The length is tested first because the fixed offsets are read without further checks. In
  // "2024-03-05 14h07" the separators stand at 4, 7, 10 and 13.
  if (name.size() < 16 || name[4] != '-' || name[7] != '-' || name[10] != ' ' || name[13] != 'h') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) {
    if (!isDigit(name[i])) return std::nullopt;
  }
  std::string_view rest = name.substr(16);
  // The sixteenth character must end there: a combining mark would make "0́" one character.
  if (!rest.empty() && u_hasBinaryProperty(static_cast<UChar32>(decodeUTF8(rest, 0).codePoint), UCHAR_GRAPHEME_EXTEND)) {
    return std::nullopt;
  }
  const int year = number(name.substr(0, 4)), month = number(name.substr(5, 2)), day = number(name.substr(8, 2));
  const int hour = number(name.substr(11, 2)), minute = number(name.substr(14, 2));
  // Checked by hand because the lenient calendar would roll 24h00 into the next day.
  if (hour > 23 || minute > 59) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(timeZone, status);
  if (U_FAILURE(status)) return std::nullopt;
  // A new calendar holds the current time; without clearing, its milliseconds would remain in the
  // result.
  calendar.clear();
  calendar.set(year, month - 1, day, hour, minute, 0);
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // An impossible day rolls over and is caught by reading the fields back: 30 February 2024
  // becomes 1 March, and month 3 is not 2. The hour is not compared, so a time skipped by a
  // daylight saving change is still accepted.
  if (calendar.get(UCAL_MONTH, status) + 1 != month || calendar.get(UCAL_DATE, status) != day || U_FAILURE(status)) {
    return std::nullopt;
  }

  std::string title;
  if (!rest.empty()) {
    constexpr std::string_view enDash = " \xE2\x80\x93 ", hyphen = " - ";
    if (rest.substr(0, enDash.size()) == enDash) {
      rest.remove_prefix(enDash.size());
    } else if (rest.substr(0, hyphen.size()) == hyphen) {
      rest.remove_prefix(hyphen.size());
    } else {
      return std::nullopt;
    }
    // Sanitising is not undone: an "h" that replaced a colon stays. A separator followed by
    // nothing but spaces gives an empty title, as a name without a separator does.
    title = trimmedTitle(rest);
  }
  return ParsedBasename{Date{millis / 1000.0}, std::move(title)};
}

}  // namespace quorvane
