/*
 * Wraps one ICU date format per AgendaFormatter, so that a pattern and a zone are fixed once and
 * then serve both directions. The constructor prepares the format; string() writes an instant,
 * date() reads one, and roundTrip() chains the two.
 */
#include "bridge/agenda_formatter.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>
#include <stdexcept>

namespace quorvane {

struct AgendaFormatter::Format {
  std::unique_ptr<icu::SimpleDateFormat> icu;
};

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

AgendaFormatter::AgendaFormatter(std::string_view pattern, const TimeZone& zone) : format_(std::make_unique<Format>()) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale("en_US_POSIX");
  auto format = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), locale, status);
  std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(unicode(zone.identifier())));
  auto calendar = std::make_unique<icu::GregorianCalendar>(*icuZone, locale, status);
  calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
  calendar->setLenient(false);
  // The ICU calls above share one status and do nothing once it holds a failure, so a single check
  // covers them. It comes before release(), while the smart pointers still own everything.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU date format: ") + u_errorName(status));
  format->adoptCalendar(calendar.release());
  // Acts on the calendar the format holds, so it must follow adoptCalendar().
  format->setLenient(false);
  format_->icu = std::move(format);
}

AgendaFormatter::~AgendaFormatter() = default;

std::string AgendaFormatter::string(Date instant) const {
  icu::UnicodeString text;
  format_->icu->format(instant.secondsSince1970 * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<Date> AgendaFormatter::date(std::string_view text) const {
  const icu::UnicodeString input = unicode(text);
  icu::ParsePosition position(0);
  const UDate parsed = format_->icu->parse(input, position);
  // ICU's parse() may stop early without an error: "2024-02-05x" under dayPattern ends at index 10
  // of 11 and is refused here.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return Date{parsed / 1000.0};
}

std::optional<Date> AgendaFormatter::roundTrip(std::string_view text) const {
  const auto parsed = date(text);
  if (!parsed || string(*parsed) != text) return std::nullopt;
  return parsed;
}

}  // namespace quorvane
