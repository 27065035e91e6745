// Expanding recurring series into one month: 10,000 series (DAILY, WEEKLY with BYDAY, MONTHLY,
// YEARLY; with COUNT, with UNTIL or unbounded; in Paris, New York or UTC; begun up to ten years
// before the window) read from their RRULE and DTSTART texts and expanded into March 2025, beside
// the same rules through libical's recurrence iterator. Each side runs in a child process so its
// peak memory is its own; the figures for 1,000 and 40,000 series show whether the cost per
// series stays flat. Goal: within 1.5× of libical.
//
// Usage: bench_recurrence_expansion [series=10000]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <libical/ical.h>

#include "core/calendar/recurrence_expansion.h"

namespace {

using quorvane::CivilDateTime;
using quorvane::Date;
using quorvane::TimeZone;

struct Series {
  std::string zone;  // "UTC" for a start written with Z
  std::string start;
  std::string rule;
};

const int64_t windowLower = 1'740'787'200;  // 2025-03-01T00:00:00Z
const int64_t windowUpper = 1'743'465'600;  // 2025-04-01T00:00:00Z

std::vector<Series> makeSeries(size_t count) {
  static const char* zones[] = {"Europe/Paris", "America/New_York", "UTC"};
  static const char* codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::mt19937 random(2025);
  std::vector<Series> series;
  for (size_t i = 0; i < count; ++i) {
    const int64_t days = quorvane::civil::daysFromCivil(2015, 1, 1) + static_cast<int64_t>(random() % 3700);
    CivilDateTime start = quorvane::civil::civilFromDays(days);
    start.hour = 8 + static_cast<int>(random() % 10);
    start.minute = static_cast<int>(random() % 4) * 15;
    if (i % 4 == 2) start.day = std::min(start.day, 28);
    Series s;
    s.zone = zones[i % 3];
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d00%s", static_cast<long long>(start.year), start.month,
                  start.day, start.hour, start.minute, s.zone == "UTC" ? "Z" : "");
    s.start = text;
    switch (i % 4) {
      case 0: s.rule = random() % 2 ? "FREQ=DAILY" : "FREQ=DAILY;INTERVAL=2"; break;
      case 1: {
        const int weekday = quorvane::civil::weekday(quorvane::civil::daysFromCivil(start.year, start.month, start.day));
        std::vector<int> chosen{weekday, 1 + static_cast<int>(random() % 7), 1 + static_cast<int>(random() % 7)};
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        s.rule = "FREQ=WEEKLY;BYDAY=";
        for (size_t c = 0; c < chosen.size(); ++c) s.rule += std::string(c ? "," : "") + codes[chosen[c] - 1];
        break;
      }
      case 2: s.rule = "FREQ=MONTHLY"; break;
      default: s.rule = "FREQ=YEARLY"; break;
    }
    if (i % 5 == 1) s.rule += ";COUNT=" + std::to_string(50 + random() % 3000);
    if (i % 5 == 2) s.rule += ";UNTIL=20251231T000000Z";
    series.push_back(std::move(s));
  }
  return series;
}

struct Figures {
  double seconds = 0;
  long occurrences = 0;
  long peakKilobytes = 0;
};

Figures ours(const std::vector<Series>& series) {
  const TimeZone display = *TimeZone::named("Europe/Paris");
  const quorvane::TimeWindow window{Date::fromSeconds(windowLower), Date::fromSeconds(windowUpper)};
  Figures figures;
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& s : series) {
    quorvane::ICalendarProperty property{"DTSTART", {}, s.start};
    if (s.zone != "UTC") property.parameters.push_back({"TZID", s.zone, false});
    const auto start = quorvane::ICalendarDate::parse(property);
    const auto rule = quorvane::RecurrenceRule::parse(s.rule);
    figures.occurrences +=
        static_cast<long>(quorvane::RecurrenceExpansion::occurrences(start, *rule, {}, window, display).dates.size());
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return figures;
}

Figures libical(const std::vector<Series>& series) {
  Figures figures;
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& s : series) {
    icaltimezone* zone = s.zone == "UTC" ? icaltimezone_get_utc_timezone() : icaltimezone_get_builtin_timezone(s.zone.c_str());
    const icalrecurrencetype rule = icalrecurrencetype_from_string(s.rule.c_str());
    icaltimetype start = icaltime_from_string(s.start.c_str());
    start = icaltime_set_timezone(&start, zone);
    icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
    if (rule.count == 0) {
      // Unbounded by COUNT: the iterator may begin at the window, as ours skips ahead.
      icalrecur_iterator_set_start(iterator, icaltime_from_timet_with_zone(windowLower, 0, zone));
    }
    for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(iterator)) {
      const time_t instant = icaltime_as_timet_with_zone(next, zone);
      if (instant >= windowUpper) break;
      if (instant >= windowLower) ++figures.occurrences;
    }
    icalrecur_iterator_free(iterator);
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return figures;
}

// The best of three runs in a child process, with that child's peak memory.
template <typename Run>
Figures inChild(Run run, const std::vector<Series>& series) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    Figures best;
    best.seconds = 1e9;
    for (int round = 0; round < 3; ++round) {
      const Figures figures = run(series);
      if (figures.seconds < best.seconds) best = figures;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    best.peakKilobytes = usage.ru_maxrss;
    if (write(channel[1], &best, sizeof best) != static_cast<ssize_t>(sizeof best)) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  Figures figures;
  if (read(channel[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) std::exit(1);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  // Both zone databases are loaded before any clock starts.
  (void)TimeZone::named("Europe/Paris");
  for (const char* zone : {"Europe/Paris", "America/New_York"}) (void)icaltimezone_get_builtin_timezone(zone);

  const auto series = makeSeries(count);
  const Figures a = inChild(ours, series), b = inChild(libical, series);
  std::printf("series                          %zu into March 2025\n", count);
  std::printf("ours                            %.1f ms, %ld occurrences, peak %ld KiB\n", a.seconds * 1e3, a.occurrences,
              a.peakKilobytes);
  std::printf("libical                         %.1f ms, %ld occurrences, peak %ld KiB\n", b.seconds * 1e3, b.occurrences,
              b.peakKilobytes);
  std::printf("ours / libical                  %.2f (goal at most 1.50)\n", a.seconds / b.seconds);

  // Linear in the number of series: the cost per series at a tenth and at four times the size.
  for (const size_t n : {count / 10, count * 4}) {
    const Figures f = inChild(ours, makeSeries(n));
    std::printf("per series at %-6zu             %.2f µs (%.2f × the cost per series at %zu)\n", n, f.seconds / n * 1e6,
                (f.seconds / n) / (a.seconds / count), count);
  }
  return 0;
}
