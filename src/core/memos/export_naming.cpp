#include "core/memos/export_naming.h"

#include <unicode/gregocal.h>
#include <unicode/uchar.h>

#include "core/common/utf8.h"

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool isTitleEdgeSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The title without Zs spaces and tabs at either end; line breaks stay.
std::string trimmedTitle(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const DecodedCodePoint cp = decodeUTF8(text, begin);
    if (!isTitleEdgeSpace(cp.codePoint)) break;
    begin += cp.length;
  }
  size_t end = begin;
  for (size_t at = begin; at < text.size();) {
    const DecodedCodePoint cp = decodeUTF8(text, at);
    at += cp.length;
    if (!isTitleEdgeSpace(cp.codePoint)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::optional<ExportNaming::ParsedBasename> ExportNaming::parseBasename(std::string_view name,
                                                                         const icu::TimeZone& timeZone) {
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
  if (hour > 23 || minute > 59) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(timeZone, status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.clear();
  calendar.set(year, month - 1, day, hour, minute, 0);
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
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
    title = trimmedTitle(rest);
  }
  return ParsedBasename{Date{millis / 1000.0}, std::move(title)};
}

}  // namespace quorvane
