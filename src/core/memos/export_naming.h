// Naming rules of the plain export of a vault: the export folder, the month folders and the base
// name of an exported memo file (its recording date and time in the export's time zone,
// optionally followed by " – " and its title), the texts of the index, and the inverse of the
// base name. Pure functions: the same arguments always give the same text, whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

#include "core/common/date.h"

namespace quorvane {

class ExportNaming {
 public:
  ExportNaming() = delete;

  // Gregorian calendar fields of a date in a zone. A date the calendar cannot place (not finite,
  // beyond its range) gives 1970-01-01 00:00.
  struct Components {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    friend bool operator==(const Components&, const Components&) = default;
  };

  struct ParsedBasename {
    Date createdAt;
    std::string title;
    friend bool operator==(const ParsedBasename&, const ParsedBasename&) = default;
  };

  static Components components(Date date, const icu::TimeZone& timeZone);

  // "Quorvane – export du YYYY-MM-DD" (en dash) of the export date.
  static std::string folderName(Date exportedAt, const icu::TimeZone& timeZone);

  // "YYYY/MM": the year folder and the month folder of a recording date.
  static std::string monthPath(Date createdAt, const icu::TimeZone& timeZone);

  // "YYYY-MM-DD HHhMM", then " – " and the sanitised title when that is not empty.
  static std::string basename(std::string_view title, Date createdAt, const icu::TimeZone& timeZone);

  // The title made safe to stand in one file name: no path separators, no characters that other
  // systems refuse in names, no control or format characters, white space collapsed, no dot or
  // space at either end, at most 180 bytes cut between user-perceived characters.
  static std::string sanitizedTitle(std::string_view title);

  // A name not yet in `taken`, compared without regard to letter case: `base`, else
  // `base (2)`, `base (3)`… The name is recorded in `taken` (lower-cased) before it is returned.
  static std::string unique(std::string_view base, std::set<std::string>& taken);

  // "H:MM:SS" of a duration rounded to the nearest second, halves away from zero.
  static std::string durationText(int64_t milliseconds);

  // "YYYY-MM-DD HH:MM" of a date in the zone.
  static std::string localDateText(Date date, const icu::TimeZone& timeZone);

  // The inverse of the export base name (given without its extension): "YYYY-MM-DD HHhMM", then
  // nothing or " – " / " - " and a title, read in `timeZone`. Nothing for any other name, an
  // hour above 23, a minute above 59 or a day that the calendar does not have. A uniqueness
  // suffix " (2)" is not recognised.
  static std::optional<ParsedBasename> parseBasename(std::string_view name, const icu::TimeZone& timeZone);

 private:
  // Whole user-perceived characters from the start while their UTF-8 bytes stay within `limit`.
  static std::string truncated(std::string_view text, size_t limit);

  // Without the dots and spaces at either end: a name must not start hidden or end in a dot.
  static std::string trimmedEdges(std::string_view text);
};

}  // namespace quorvane
