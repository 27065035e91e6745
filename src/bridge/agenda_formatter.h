// The agenda's date formatter: how every date text of the agenda is read and written (the month
// of a request, the edit texts of a row, the date fields of a write). Fixed locale, Gregorian
// calendar, the process's time zone, strict reading.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar/time_zone.h"
#include "core/common/date.h"

namespace quorvane {

class AgendaFormatter {
 public:
  static constexpr std::string_view dayPattern = "yyyy-MM-dd";
  static constexpr std::string_view minutePattern = "yyyy-MM-dd HH:mm";

  // A pattern of Unicode Technical Standard 35, read in the "en_US_POSIX" locale so digits and
  // separators never follow the user's settings, on a Gregorian calendar without the Julian
  // switch of 1582 (the calendar arithmetic of the iCalendar dates has none either).
  AgendaFormatter(std::string_view pattern, const TimeZone& zone);
  ~AgendaFormatter();
  AgendaFormatter(const AgendaFormatter&) = delete;
  AgendaFormatter& operator=(const AgendaFormatter&) = delete;

  // The instant's wall-clock time in the zone; seconds beyond the pattern are dropped.
  std::string string(Date instant) const;

  // The text read strictly as local wall-clock time; nothing unless the whole text matches.
  // Callers also require that string() of the result gives the text back, which refuses
  // "2024-2-5" however the reader takes it.
  std::optional<Date> date(std::string_view text) const;

  // date(), accepted only when it formats back to exactly the text.
  std::optional<Date> roundTrip(std::string_view text) const;

 private:
  struct Format;  // ICU's formatter, opaque outside agenda_formatter.cpp
  std::unique_ptr<Format> format_;
};

}  // namespace quorvane
