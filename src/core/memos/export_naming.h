// Naming rules of the plain export of a vault: the base name of an exported memo file is its
// recording date and time in the export's time zone, optionally followed by " – " and its title.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

#include "core/common/date.h"

namespace quorvane {

struct ExportNaming {
  struct ParsedBasename {
    Date createdAt;
    std::string title;
    friend bool operator==(const ParsedBasename&, const ParsedBasename&) = default;
  };

  // The inverse of the export base name (given without its extension): "YYYY-MM-DD HHhMM", then
  // nothing or " – " / " - " and a title, read in `timeZone`. Nothing for any other name, an
  // hour above 23, a minute above 59 or a day that the calendar does not have. A uniqueness
  // suffix " (2)" is not recognised.
  static std::optional<ParsedBasename> parseBasename(std::string_view name, const icu::TimeZone& timeZone);
};

}  // namespace quorvane
