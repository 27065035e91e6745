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

// Monday 0 … Sunday 6.
int mondayIndex(int weekdayCode) { return (weekdayCode - 2 + 7) % 7; }

int64_t floorDivision(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Months counted from January of year 0, so that adding months is adding integers.
int64_t monthIndex(int64_t year, int month) { return year * 12 + (month - 1); }
int64_t yearOf(int64_t index) { return floorDivision(index, 12); }
int monthOf(int64_t index) { return static_cast<int>(index - yearOf(index) * 12) + 1; }
int64_t firstDayOf(int64_t index) { return civil::daysFromCivil(yearOf(index), monthOf(index), 1); }

CalendarUnit unitOf(Frequency frequency) {
  switch (frequency) {
    case Frequency::daily: return CalendarUnit::day;
    case Frequency::weekly: return CalendarUnit::week;
    case Frequency::monthly: return CalendarUnit::month;
    case Frequency::yearly: return CalendarUnit::year;
  }
  return CalendarUnit::day;
}

// The smallest k with from + k × step ≥ target, for a positive step.
int64_t stepsToReach(int64_t from, int64_t target, int64_t step) {
  return target <= from ? 0 : (target - from - 1) / step + 1;
}

class Stepper {
 public:
  Stepper(const RecurrenceRule& rule, const TimeZone& zone, Date start)
      : rule_(rule), zone_(zone), start_(zone.civil(start)) {
    startDays_ = civil::daysFromCivil(start_.year, start_.month, start_.day);
    startMonth_ = monthIndex(start_.year, start_.month);
    startMonday_ = startDays_ - mondayIndex(civil::weekday(startDays_));
    timeOfDay_ = start_.hour * 3600 + start_.minute * 60 + start_.second;
    for (int code : rule.weekdays) {
      if (code >= 1 && code <= 7) weekdayMask_ |= 1 << mondayIndex(code);
    }
    // A weekly rule without BYDAY falls on the start's weekday.
    const int weekMask = weekdayMask_ ? weekdayMask_ : 1 << mondayIndex(civil::weekday(startDays_));
    for (int i = 0; i < 7; ++i) {
      if (weekMask & (1 << i)) weekIndexes_[weekCount_++] = i;
    }
    hasWeekdays_ = weekdayMask_ != 0 || !rule.nthWeekdays.empty();
  }

  int64_t startDays() const { return startDays_; }

  // Whether every step after the first yields the same number of instances, so a COUNT series
  // can skip steps by counting them.
  bool hasFixedYield() const {
    const bool plain = !hasWeekdays_ && rule_.monthDays.empty() && rule_.months.empty();
    switch (rule_.frequency) {
      case Frequency::daily: return plain;
      case Frequency::weekly: return rule_.months.empty();
      case Frequency::monthly: return plain && start_.day <= 28;
      case Frequency::yearly: return plain && !(start_.month == 2 && start_.day == 29);
    }
    return false;
  }

  // The instances counted by steps 0 through steps − 1 (the start included), for a rule of fixed
  // yield.
  int64_t instancesBefore(int64_t steps) const {
    if (steps <= 0) return 0;
    if (rule_.frequency != Frequency::weekly) return steps;
    int laterInFirstWeek = 0;
    const int startIndex = mondayIndex(civil::weekday(startDays_));
    for (int i = 0; i < weekCount_; ++i) laterInFirstWeek += weekIndexes_[i] > startIndex;
    return 1 + laterInFirstWeek + (steps - 1) * weekCount_;
  }

  // The first day of step k's period; false when the calendar cannot reach it.
  bool periodStart(int64_t k, int64_t& day) const {
    int64_t offset = 0;
    if (__builtin_mul_overflow(rule_.interval, k, &offset) || offset > maximumDayCount) return false;
    switch (rule_.frequency) {
      case Frequency::daily: day = startDays_ + offset; return true;
      case Frequency::weekly: day = startMonday_ + 7 * offset; return true;
      case Frequency::monthly: day = firstDayOf(startMonth_ + offset); return true;
      case Frequency::yearly: day = civil::daysFromCivil(start_.year + offset, 1, 1); return true;
    }
    return false;
  }

  // The candidate days of the period beginning on `first`, ascending and distinct, into `days`.
  // Returns the work done: one for the period and one for each day looked at.
  int64_t candidates(int64_t first, std::vector<int64_t>& days) const {
    days.clear();
    const CivilDateTime date = civil::civilFromDays(first);
    switch (rule_.frequency) {
      case Frequency::daily:
        if (monthIsListed(date.month) && weekdayMatches(first, first, first) &&
            (rule_.monthDays.empty() || monthDayMatches(date))) {
          days.push_back(first);
        }
        return 1;
      case Frequency::weekly:
        for (int i = 0; i < weekCount_; ++i) {
          const int64_t day = first + weekIndexes_[i];
          if (rule_.months.empty() || monthIsListed(civil::civilFromDays(day).month)) days.push_back(day);
        }
        return 1 + weekCount_;
      case Frequency::monthly:
        if (!monthIsListed(date.month)) return 1;
        return 1 + monthCandidates(date.year, date.month, true, days);
      case Frequency::yearly: return 1 + yearCandidates(date.year, days);
    }
    return 1;
  }

  // The step after k whose period can hold a candidate: a rule limited to some months skips the
  // others whole instead of stepping through them.
  int64_t next(int64_t k, int64_t first) const {
    if (rule_.months.empty() || rule_.frequency == Frequency::yearly) return k + 1;
    const int64_t month = monthIndex(civil::civilFromDays(first).year, civil::civilFromDays(first).month);
    int64_t target = month + 1;
    while (!monthIsListed(monthOf(target))) ++target;
    int64_t reach = k + 1;
    switch (rule_.frequency) {
      case Frequency::daily:
        if (monthIsListed(monthOf(month))) return k + 1;
        reach = stepsToReach(startDays_, firstDayOf(target), rule_.interval);
        break;
      case Frequency::weekly: {
        // A week reaching into a listed month is stepped.
        if (monthIsListed(monthOf(month)) || monthIsListed(civil::civilFromDays(first + 6).month)) return k + 1;
        int64_t step = 0;
        if (__builtin_mul_overflow(rule_.interval, 7, &step)) return k + 1;
        reach = stepsToReach(startMonday_, firstDayOf(target) - 6, step);
        break;
      }
      case Frequency::monthly:
        if (monthIsListed(monthOf(month))) return k + 1;
        reach = stepsToReach(startMonth_, target, rule_.interval);
        break;
      case Frequency::yearly: break;
    }
    return std::max(k + 1, reach);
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
  bool monthIsListed(int month) const { return rule_.months.empty() || contains(rule_.months, month); }

  bool monthDayMatches(const CivilDateTime& date) const {
    const int length = civil::daysInMonth(date.year, date.month);
    return std::any_of(rule_.monthDays.begin(), rule_.monthDays.end(),
                       [&](int64_t v) { return v > 0 ? v == date.day : length + 1 + v == date.day; });
  }

  // BYDAY on one day; an ordinal counts that weekday within [scopeFirst, scopeLast], the month or
  // the year.
  bool weekdayMatches(int64_t day, int64_t scopeFirst, int64_t scopeLast) const {
    if (!hasWeekdays_) return true;
    const int weekday = civil::weekday(day);
    if (weekdayMask_ & (1 << mondayIndex(weekday))) return true;
    for (const auto& nth : rule_.nthWeekdays) {
      if (nth.code != weekday) continue;
      if (nth.ordinal > 0 ? (day - scopeFirst) / 7 + 1 == nth.ordinal : (scopeLast - day) / 7 + 1 == -nth.ordinal) {
        return true;
      }
    }
    return false;
  }

  // The days of one month: BYMONTHDAY expands and BYDAY limits; else BYDAY expands; else the
  // start's day. Ordinals count within the month when `monthScope`, else within the year.
  int64_t monthCandidates(int64_t year, int month, bool monthScope, std::vector<int64_t>& days) const {
    const int length = civil::daysInMonth(year, month);
    const int64_t first = civil::daysFromCivil(year, month, 1);
    const int64_t scopeFirst = monthScope ? first : civil::daysFromCivil(year, 1, 1);
    const int64_t scopeLast = monthScope ? first + length - 1 : civil::daysFromCivil(year, 12, 31);
    const size_t from = days.size();
    int64_t work = 0;
    if (!rule_.monthDays.empty()) {
      for (const int64_t v : rule_.monthDays) {
        ++work;
        const int64_t day = v > 0 ? v : length + 1 + v;
        if (day < 1 || day > length) continue;
        if (weekdayMatches(first + day - 1, scopeFirst, scopeLast)) days.push_back(first + day - 1);
      }
      std::sort(days.begin() + static_cast<std::ptrdiff_t>(from), days.end());
      days.erase(std::unique(days.begin() + static_cast<std::ptrdiff_t>(from), days.end()), days.end());
    } else if (hasWeekdays_) {
      for (int64_t day = first; day < first + length; ++day) {
        if (weekdayMatches(day, scopeFirst, scopeLast)) days.push_back(day);
      }
      work = length;
    } else if (start_.day <= length) {
      days.push_back(first + start_.day - 1);
      work = 1;
    }
    return work;
  }

  // BYMONTH expands the year into months (else every month when BYMONTHDAY or BYDAY is given,
  // else the start's month); BYDAY alone expands over the whole year.
  int64_t yearCandidates(int64_t year, std::vector<int64_t>& days) const {
    if (rule_.months.empty() && rule_.monthDays.empty() && hasWeekdays_) {
      const int64_t first = civil::daysFromCivil(year, 1, 1);
      const int64_t last = civil::daysFromCivil(year, 12, 31);
      for (int64_t day = first; day <= last; ++day) {
        if (weekdayMatches(day, first, last)) days.push_back(day);
      }
      return last - first + 1;
    }
    std::array<bool, 13> listed{};
    if (!rule_.months.empty()) {
      for (const int64_t m : rule_.months) listed[static_cast<size_t>(m)] = true;
    } else if (!rule_.monthDays.empty()) {
      listed.fill(true);
    } else {
      listed[static_cast<size_t>(start_.month)] = true;
    }
    int64_t work = 0;
    for (int month = 1; month <= 12; ++month) {
      if (listed[static_cast<size_t>(month)]) work += monthCandidates(year, month, !rule_.months.empty(), days);
    }
    return work;
  }

  const RecurrenceRule& rule_;
  const TimeZone& zone_;
  CivilDateTime start_;
  int64_t startDays_ = 0;
  int64_t startMonth_ = 0;
  int64_t startMonday_ = 0;
  int64_t timeOfDay_ = 0;
  int weekdayMask_ = 0;
  bool hasWeekdays_ = false;
  std::array<int, 7> weekIndexes_{};
  int weekCount_ = 0;
};

// The instants of the window, ascending and distinct, without the exceptions.
std::vector<Date> inWindow(std::vector<Date> instants, const InstantSet& exceptions, TimeWindow window) {
  std::erase_if(instants, [&](Date d) { return !window.contains(d) || exceptions.contains(d); });
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  return instants;
}

Occurrences unexpanded(Date start, const std::vector<Date>& added, const InstantSet& exceptions, TimeWindow window) {
  std::vector<Date> instants = added;
  instants.push_back(start);
  return {inWindow(std::move(instants), exceptions, window), true};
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

bool isExpandable(const RecurrenceRule& rule, const ICalendarDate& start, const TimeZone& displayZone) {
  if (rule.isBeyondUs || !validMonthDays(rule.monthDays) || !validMonths(rule.months)) return false;
  if (!start.instant(seriesZone(start, displayZone))) return false;
  switch (rule.frequency) {
    case Frequency::daily: return rule.nthWeekdays.empty();
    case Frequency::weekly: return rule.nthWeekdays.empty() && rule.monthDays.empty();
    case Frequency::monthly:
    case Frequency::yearly: return true;
  }
  return false;
}

Occurrences occurrences(const ICalendarDate& start, const RecurrenceRule& rule, const InstantSet& exceptions,
                        TimeWindow window, const TimeZone& displayZone, const std::vector<Date>& added,
                        int64_t work) {
  const TimeZone zone = seriesZone(start, displayZone);
  const auto s = start.instant(zone);
  if (!s) return {};
  if (!isExpandable(rule, start, displayZone)) return unexpanded(*s, added, exceptions, window);
  const bool counted = rule.count.has_value();
  const int64_t count = rule.count.value_or(0);
  // A count of zero leaves no instance of the rule, not even the start.
  if (counted && count <= 0) return {inWindow(added, exceptions, window), false};

  const Stepper stepper(rule, zone, *s);
  auto localOf = [&](Date instant) { return civil::localSeconds(zone.civil(instant)); };
  const std::optional<Date> until = rule.until ? rule.until->instant(zone) : std::nullopt;
  const int64_t untilLocal = until ? localOf(*until) : 0;
  const int64_t upperLocal = localOf(window.upper);
  const int64_t nearLower = localOf(window.lower) - conversionMargin;

  // Instances are handled as wall-clock days at the start's time of day: in that form they are
  // already in time order. Those well before the window are only counted; the rest are kept and
  // become instants at the end.
  std::vector<int64_t> kept;
  int64_t counting = 1;  // the instances so far, the start first
  int64_t lastDay = stepper.startDays();
  int64_t k = 0;
  if (window.lower > *s && (!counted || stepper.hasFixedYield())) {
    const int64_t units = ZonedCalendar(zone).wholeUnits(unitOf(rule.frequency), *s, window.lower);
    k = std::max<int64_t>(0, units / rule.interval - 1);
    if (counted && k > 0) {
      counting = stepper.instancesBefore(k);
      // The last counted instance comes before the window: nothing of the series is in it.
      if (counting >= count) return {inWindow(added, exceptions, window), false};
    }
  }

  std::vector<int64_t> days;
  bool finished = counted && counting >= count;
  while (!finished) {
    int64_t first = 0;
    // Later periods are later still, so the first one past UNTIL or the window ends the series:
    // a rule that yields nothing there is not stepped on for ever.
    if (!stepper.periodStart(k, first) || (until && stepper.compare(first, *until, untilLocal) > 0) ||
        stepper.compare(first, window.upper, upperLocal) >= 0) {
      break;
    }
    work -= stepper.candidates(first, days);
    if (work < 0) return unexpanded(*s, added, exceptions, window);
    for (const int64_t day : days) {
      if (day <= lastDay) continue;  // before the start, or the start itself
      if ((until && stepper.compare(day, *until, untilLocal) > 0) ||
          stepper.compare(day, window.upper, upperLocal) >= 0) {
        finished = true;
        break;
      }
      lastDay = day;
      ++counting;
      if (stepper.localSeconds(day) >= nearLower) {
        if (kept.size() >= maximumOccurrences) return unexpanded(*s, added, exceptions, window);
        kept.push_back(day);
      }
      if (counted && counting >= count) {
        finished = true;
        break;
      }
    }
    k = stepper.next(k, first);
  }

  std::vector<Date> instants = added;
  instants.push_back(*s);
  for (const int64_t day : kept) {
    if (const auto instant = stepper.instant(day)) instants.push_back(*instant);
  }
  return {inWindow(std::move(instants), exceptions, window), false};
}

}  // namespace quorvane::RecurrenceExpansion
