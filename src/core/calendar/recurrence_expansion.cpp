#include "core/calendar/recurrence_expansion.h"

#include <algorithm>
#include <array>

#include "core/calendar/zoned_calendar.h"

namespace quorvane::RecurrenceExpansion {
namespace {

using Frequency = RecurrenceRule::Frequency;

// Far beyond any calendar anyone keeps, short of every overflow in the arithmetic below.
constexpr int64_t maximumDayCount = 300'000'000;
// Wider than any change of UTC offset: a candidate further than this from a bound is on the same
// side of it in wall-clock time and as an instant, so it need not be converted to be compared.
constexpr int64_t conversionMargin = 2 * civil::secondsPerDay;

bool contains(const std::vector<int64_t>& values, int64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool validMonthDays(const std::vector<int64_t>& values) {
  return std::all_of(values.begin(), values.end(), [](int64_t v) { return v != 0 && v >= -31 && v <= 31; });
}

bool validMonths(const std::vector<int64_t>& values) {
  return std::all_of(values.begin(), values.end(), [](int64_t v) { return v >= 1 && v <= 12; });
}

bool isMonthDay(const std::vector<int64_t>& values, const CivilDateTime& date) {
  const int length = civil::daysInMonth(date.year, date.month);
  return std::any_of(values.begin(), values.end(),
                     [&](int64_t v) { return v > 0 ? v == date.day : length + 1 + v == date.day; });
}

// Monday 0 … Sunday 6.
int mondayIndex(int weekdayCode) { return (weekdayCode - 2 + 7) % 7; }

CalendarUnit unitOf(Frequency frequency) {
  switch (frequency) {
    case Frequency::daily: return CalendarUnit::day;
    case Frequency::weekly: return CalendarUnit::week;
    case Frequency::monthly: return CalendarUnit::month;
    case Frequency::yearly: return CalendarUnit::year;
  }
  return CalendarUnit::day;
}

class Stepper {
 public:
  Stepper(const RecurrenceRule& rule, const TimeZone& zone, Date start)
      : rule_(rule), zone_(zone), start_(zone.civil(start)) {
    startDays_ = civil::daysFromCivil(start_.year, start_.month, start_.day);
    timeOfDay_ = start_.hour * 3600 + start_.minute * 60 + start_.second;
    for (int code : rule.weekdays) {
      if (code >= 1 && code <= 7) weekdayMask_ |= 1 << mondayIndex(code);
    }
    for (int i = 0; i < 7; ++i) {
      if (weekdayMask_ & (1 << i)) weekdayIndexes_[weekdayCount_++] = i;
    }
  }

  int64_t startDays() const { return startDays_; }

  // Whether every step after the first yields the same number of instances, so a COUNT series
  // can skip steps by counting them.
  bool hasFixedYield() const {
    switch (rule_.frequency) {
      case Frequency::daily: return rule_.weekdays.empty() && rule_.monthDays.empty() && rule_.months.empty();
      case Frequency::weekly: return rule_.months.empty();
      case Frequency::monthly: return rule_.months.empty() && start_.day <= 28;
      case Frequency::yearly: return !(start_.month == 2 && start_.day == 29);
    }
    return false;
  }

  // The instances counted by steps 0 through steps − 1 (the start included).
  int64_t instancesBefore(int64_t steps) const {
    if (steps <= 0) return 0;
    if (rule_.frequency != Frequency::weekly || weekdayCount_ == 0) return steps;
    int laterInFirstWeek = 0;
    const int startIndex = mondayIndex(civil::weekday(startDays_));
    for (int i = 0; i < weekdayCount_; ++i) laterInFirstWeek += weekdayIndexes_[i] > startIndex;
    return 1 + laterInFirstWeek + (steps - 1) * weekdayCount_;
  }

  // The candidate days of step k, ascending; false when the calendar cannot reach them.
  bool candidates(int64_t k, std::array<int64_t, 7>& days, int& size) const {
    size = 0;
    int64_t offset = 0;
    if (__builtin_mul_overflow(rule_.interval, k, &offset) || offset > maximumDayCount) return false;
    switch (rule_.frequency) {
      case Frequency::daily: days[size++] = startDays_ + offset; return true;
      case Frequency::weekly: {
        const int64_t day = startDays_ + offset * 7;
        if (weekdayCount_ == 0) {
          days[size++] = day;
          return true;
        }
        const int64_t monday = day - mondayIndex(civil::weekday(day));
        for (int i = 0; i < weekdayCount_; ++i) days[size++] = monday + weekdayIndexes_[i];
        return true;
      }
      case Frequency::monthly:
      case Frequency::yearly: {
        const int64_t months = rule_.frequency == Frequency::yearly ? offset * 12 : offset;
        const int64_t index = start_.year * 12 + (start_.month - 1) + months;
        const int64_t year = index / 12;
        const int month = static_cast<int>(index % 12) + 1;
        if (start_.day <= civil::daysInMonth(year, month)) days[size++] = civil::daysFromCivil(year, month, start_.day);
        return true;
      }
    }
    return false;
  }

  // The BY-parts that narrow a rule of a shorter period.
  bool passesLimits(int64_t days) const {
    if (rule_.frequency == Frequency::yearly) return true;
    const bool checksMonth = !rule_.months.empty();
    const bool checksDaily = rule_.frequency == Frequency::daily && (weekdayMask_ || !rule_.monthDays.empty());
    if (!checksMonth && !checksDaily) return true;
    const CivilDateTime date = civil::civilFromDays(days);
    if (checksMonth && !contains(rule_.months, date.month)) return false;
    if (rule_.frequency == Frequency::daily) {
      if (weekdayMask_ && !(weekdayMask_ & (1 << mondayIndex(civil::weekday(days))))) return false;
      if (!rule_.monthDays.empty() && !isMonthDay(rule_.monthDays, date)) return false;
    }
    return true;
  }

  int64_t localSeconds(int64_t days) const { return days * civil::secondsPerDay + timeOfDay_; }

  std::optional<Date> instant(int64_t days) const {
    CivilDateTime time = civil::civilFromDays(days);
    time.hour = start_.hour;
    time.minute = start_.minute;
    time.second = start_.second;
    return zone_.instant(time);
  }

  // Negative, zero or positive as the candidate's instant is before, at or after the bound.
  int compare(int64_t days, Date bound, int64_t boundLocal) const {
    const int64_t local = localSeconds(days);
    if (local < boundLocal - conversionMargin) return -1;
    if (local > boundLocal + conversionMargin) return 1;
    const auto candidate = instant(days);
    if (!candidate) return 1;
    return *candidate < bound ? -1 : *candidate > bound ? 1 : 0;
  }

 private:
  const RecurrenceRule& rule_;
  const TimeZone& zone_;
  CivilDateTime start_;
  int64_t startDays_ = 0;
  int64_t timeOfDay_ = 0;
  int weekdayMask_ = 0;
  std::array<int, 7> weekdayIndexes_{};
  int weekdayCount_ = 0;
};

Occurrences unexpanded(Date start, const InstantSet& exceptions, TimeWindow window) {
  Occurrences result;
  result.isUnexpanded = true;
  if (window.contains(start) && !exceptions.contains(start)) result.dates.push_back(start);
  return result;
}

}  // namespace

TimeZone seriesZone(const ICalendarDate& start, const TimeZone& displayZone) {
  switch (start.kind()) {
    case ICalendarDate::Kind::zoned: return TimeZone::named(start.timeZone()).value_or(displayZone);
    case ICalendarDate::Kind::utc: return TimeZone::utc();
    case ICalendarDate::Kind::day:
    case ICalendarDate::Kind::floating: return displayZone;
  }
  return displayZone;
}

bool partsAreRedundant(const RecurrenceRule& rule, Date instant, const TimeZone& zone) {
  const CivilDateTime date = zone.civil(instant);
  if (!rule.monthDays.empty() && rule.monthDays != std::vector<int64_t>{date.day}) return false;
  if (!rule.months.empty() && rule.months != std::vector<int64_t>{date.month}) return false;
  return true;
}

bool isExpandable(const RecurrenceRule& rule, const ICalendarDate& start, const TimeZone& displayZone) {
  if (rule.isBeyondUs) return false;
  const TimeZone zone = seriesZone(start, displayZone);
  const auto s = start.instant(zone);
  if (!s) return false;
  switch (rule.frequency) {
    case Frequency::daily: return validMonthDays(rule.monthDays) && validMonths(rule.months);
    case Frequency::weekly: return rule.monthDays.empty() && validMonths(rule.months);
    case Frequency::monthly: {
      if (!rule.weekdays.empty() || !validMonths(rule.months)) return false;
      RecurrenceRule days = rule;
      days.months.clear();
      return partsAreRedundant(days, *s, zone);
    }
    case Frequency::yearly: return rule.weekdays.empty() && partsAreRedundant(rule, *s, zone);
  }
  return false;
}

Occurrences occurrences(const ICalendarDate& start, const RecurrenceRule& rule, const InstantSet& exceptions,
                        TimeWindow window, const TimeZone& displayZone, RecurrenceBudget* budget) {
  const TimeZone zone = seriesZone(start, displayZone);
  const auto s = start.instant(zone);
  if (!s) return {};
  if (!isExpandable(rule, start, displayZone)) return unexpanded(*s, exceptions, window);
  const bool counted = rule.count.has_value();
  const int64_t count = rule.count.value_or(0);
  if (counted && count <= 0) return {};

  const Stepper stepper(rule, zone, *s);
  auto localOf = [&](Date instant) { return civil::localSeconds(zone.civil(instant)); };
  const std::optional<Date> until = rule.until ? rule.until->instant(zone) : std::nullopt;
  const int64_t untilLocal = until ? localOf(*until) : 0;
  const int64_t upperLocal = localOf(window.upper);

  // Instances are kept as wall-clock days at the start's time of day: in that form they are
  // already in time order, and only those near the window ever become instants.
  std::vector<int64_t> kept{stepper.startDays()};
  int64_t countedAhead = 0;  // instances before the window counted without being kept
  int64_t firstStep = 0;
  if (window.lower > *s && (!counted || stepper.hasFixedYield())) {
    const int64_t units = ZonedCalendar(zone).wholeUnits(unitOf(rule.frequency), *s, window.lower);
    firstStep = std::max<int64_t>(0, units / rule.interval - 1);
    if (counted && firstStep > 0) {
      countedAhead = stepper.instancesBefore(firstStep) - 1;
      // The last counted instance comes before the window: nothing of the series is in it.
      if (1 + countedAhead >= count) return {};
    }
  }

  bool finished = false;
  std::array<int64_t, 7> days{};
  int size = 0;
  for (int64_t k = firstStep; k <= firstStep + maximumSteps && !finished; ++k) {
    if (kept.size() >= maximumOccurrences) break;
    if (budget && !budget->take()) return unexpanded(*s, exceptions, window);
    if (!stepper.candidates(k, days, size)) {
      finished = true;  // later steps are further still
      break;
    }
    for (int i = 0; i < size && !finished; ++i) {
      const int64_t day = days[i];
      if (day <= kept.back()) continue;  // before the start, or already kept
      if (until && stepper.compare(day, *until, untilLocal) > 0) {
        finished = true;
      } else if (stepper.compare(day, window.upper, upperLocal) >= 0) {
        // Later instances can neither show nor change which earlier ones COUNT keeps.
        finished = true;
      } else if (stepper.passesLimits(day)) {
        kept.push_back(day);
        finished = counted && countedAhead + static_cast<int64_t>(kept.size()) >= count;
      }
    }
  }
  // A COUNT series stopped by a limit may hide instances in the window: say so rather than
  // showing some of them.
  if (!finished && counted) return unexpanded(*s, exceptions, window);

  Occurrences result;
  size_t limit = kept.size();
  if (counted) limit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(limit), count - countedAhead));
  const int64_t lowerLocal = localOf(window.lower);
  for (size_t i = 0; i < limit; ++i) {
    if (i > 0 && stepper.localSeconds(kept[i]) < lowerLocal - conversionMargin) continue;
    const auto instant = i == 0 ? s : stepper.instant(kept[i]);
    if (!instant || !window.contains(*instant) || exceptions.contains(*instant)) continue;
    if (!result.dates.empty() && result.dates.back() >= *instant) continue;
    result.dates.push_back(*instant);
  }
  return result;
}

}  // namespace quorvane::RecurrenceExpansion
