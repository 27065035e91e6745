#include "core/calendar/time_zone.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unicode/basictz.h>
#include <unicode/timezone.h>

namespace quorvane {

struct TimeZone::Rules {
  std::unique_ptr<icu::TimeZone> zone;
  const icu::BasicTimeZone* basic = nullptr;  // the same zone when ICU gives a BasicTimeZone
};

namespace {

constexpr int64_t maximumYear = 1'000'000;
constexpr size_t maximumRememberedZones = 2'048;

// Zones are immutable once made and a request asks for the same few again and again, so one
// process-wide table keeps them; creating an ICU zone costs far more than a lookup.
std::mutex zonesMutex;
std::map<std::string, std::shared_ptr<const TimeZone::Rules>, std::less<>>& zoneTable() {
  static auto* table = new std::map<std::string, std::shared_ptr<const TimeZone::Rules>, std::less<>>();
  return *table;
}

bool isUTCIdentifier(std::string_view identifier) { return identifier == "UTC" || identifier == "Etc/UTC"; }

// "Europe/Paris" from ":Europe/Paris", "/usr/share/zoneinfo/Europe/Paris" or a posix/ or right/
// variant of that folder.
std::string zoneNameFromPath(std::string_view path) {
  if (!path.empty() && path.front() == ':') path.remove_prefix(1);
  const auto marker = path.find("zoneinfo/");
  if (marker != std::string_view::npos) path.remove_prefix(marker + 9);
  for (std::string_view prefix : {"posix/", "right/"}) {
    if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  }
  return std::string(path);
}

}  // namespace

TimeZone::TimeZone(std::shared_ptr<const Rules> rules, std::string identifier)
    : rules_(std::move(rules)), identifier_(std::move(identifier)) {}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  if (isUTCIdentifier(identifier)) return TimeZone(nullptr, std::string(identifier));
  std::lock_guard lock(zonesMutex);
  auto& table = zoneTable();
  if (auto found = table.find(identifier); found != table.end()) {
    if (!found->second) return std::nullopt;
    return TimeZone(found->second, std::string(identifier));
  }
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), identifier.size()))));
  std::shared_ptr<Rules> rules;
  if (zone && *zone != icu::TimeZone::getUnknown()) {
    rules = std::make_shared<Rules>();
    rules->basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
    rules->zone = std::move(zone);
  }
  // Unknown names are remembered too, but a document can invent any number of them: past a
  // bound they are looked up again rather than kept.
  if (rules || table.size() < maximumRememberedZones) table.emplace(std::string(identifier), rules);
  if (!rules) return std::nullopt;
  return TimeZone(std::move(rules), std::string(identifier));
}

TimeZone TimeZone::utc() { return TimeZone(nullptr, "UTC"); }

TimeZone TimeZone::current() {
  if (const char* variable = std::getenv("TZ"); variable && *variable) {
    if (auto zone = named(zoneNameFromPath(variable))) return *zone;
  }
  char target[4096];
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    if (auto zone = named(zoneNameFromPath(std::string_view(target, static_cast<size_t>(length))))) return *zone;
  }
  std::unique_ptr<icu::TimeZone> guess(icu::TimeZone::detectHostTimeZone());
  if (guess) {
    std::string name;
    icu::UnicodeString identifier;
    guess->getID(identifier).toUTF8String(name);
    if (auto zone = named(name)) return *zone;
  }
  return utc();
}

int64_t TimeZone::offsetSeconds(Date instant) const {
  if (!rules_ || !std::isfinite(instant.secondsSince1970)) return 0;
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->zone->getOffset(std::floor(instant.secondsSince1970) * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (static_cast<int64_t>(raw) + dst) / 1000;
}

CivilDateTime TimeZone::civil(Date instant) const {
  if (!std::isfinite(instant.secondsSince1970) || std::fabs(instant.secondsSince1970) > 3.2e13) return {};
  const auto seconds = static_cast<int64_t>(std::floor(instant.secondsSince1970));
  return civil::civilFromLocalSeconds(seconds + offsetSeconds(instant));
}

std::optional<Date> TimeZone::instant(const CivilDateTime& time, SkippedTimePolicy policy) const {
  if (time.year > maximumYear || time.year < -maximumYear) return std::nullopt;
  const int64_t local = civil::localSeconds(time);
  if (!rules_) return Date::fromSeconds(static_cast<double>(local));
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  const double localMillis = static_cast<double>(local) * 1000.0;
  if (rules_->basic) {
    // The former offset places a skipped time after the gap and a repeated time at its first
    // occurrence.
    rules_->basic->getOffsetFromLocal(localMillis, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
  } else {
    rules_->zone->getOffset(localMillis, true, raw, dst, status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  const int64_t result = local - (static_cast<int64_t>(raw) + dst) / 1000;
  if (policy == SkippedTimePolicy::nextExisting) {
    // A skipped time read with the former offset lands past the gap by as much as it was into
    // it; the gap's end is the instant whose own offset makes its wall clock differ.
    const int64_t shown = result + offsetSeconds(Date::fromSeconds(static_cast<double>(result)));
    if (shown != local && rules_->basic) {
      icu::TimeZoneTransition transition;
      if (rules_->basic->getPreviousTransition(static_cast<double>(result) * 1000.0, true, transition)) {
        return Date::fromSeconds(std::floor(transition.getTime() / 1000.0));
      }
    }
  }
  return Date::fromSeconds(static_cast<double>(result));
}

}  // namespace quorvane
