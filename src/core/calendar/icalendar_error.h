// ICalendarError: why iCalendar text or one of its dates could not be read or written.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace quorvane {

class ICalendarError : public Error {
 public:
  enum class Case { tooLarge, malformed, unresolvedTimeZone };

  // A document of `octets` bytes, beyond the 1 MiB that is read or written.
  static ICalendarError tooLarge(int64_t octets);
  // A French reason ("ligne sans deux-points : DTSTART"…).
  static ICalendarError malformed(std::string reason);
  // A TZID that the time-zone facility does not know.
  static ICalendarError unresolvedTimeZone(std::string identifier);

  Case errorCase() const { return case_; }
  int64_t octets() const { return octets_; }
  // The reason or the TZID; empty for tooLarge.
  const std::string& text() const { return text_; }

  friend bool operator==(const ICalendarError& a, const ICalendarError& b) {
    return a.case_ == b.case_ && a.octets_ == b.octets_ && a.text_ == b.text_;
  }

 private:
  ICalendarError(Case errorCase, int64_t octets, std::string text);

  Case case_;
  int64_t octets_;
  std::string text_;
};

}  // namespace quorvane
