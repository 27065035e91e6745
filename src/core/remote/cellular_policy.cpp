/*
 * Tells whether a transfer may use mobile data and keeps the byte count behind that answer.
 * record() stores bytes under a month key computed in the allowance's time zone, and used() trusts
 * the stored count only when its key equals the key of the date asked about. remaining(),
 * allowsCellular() and capReached() combine used() with the policy kind. No reset is therefore
 * needed when a month turns: the old key stops matching, and the next record() replaces it.
 */
#include "core/remote/cellular_policy.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <limits>
#include <memory>

namespace quorvane {
namespace {

// An addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit was crossed.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// Here the limits are swapped: subtracting a negative b moves the result up, so an overflow then
// ends at the maximum.
int64_t saturatingSubtract(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference;
}

}  // namespace

json::Object CellularPolicy::toJSON() const {
  json::Object inner = json::Object::object();
  json::Object object = json::Object::object();
  switch (kind) {
    case Kind::capped:
      inner["bytesPerMonth"] = bytesPerMonth;
      object["capped"] = std::move(inner);
      break;
    case Kind::wifiOnly: object["wifiOnly"] = std::move(inner); break;
    case Kind::unlimited: object["unlimited"] = std::move(inner); break;
  }
  return object;
}

CellularPolicy CellularPolicy::fromJSON(const json::Reader& reader) {
  reader.requireObject();
  int found = 0;
  for (const char* key : {"capped", "wifiOnly", "unlimited"})
    if (reader.value().contains(key)) ++found;
  if (found != 1) reader.fail(json::DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  if (reader.value().contains("capped")) {
    const json::Reader inner(reader.value().at("capped"), reader.codingPath() + ".capped");
    inner.requireObject();
    return capped(inner.member("bytesPerMonth").int64());
  }
  const char* key = reader.value().contains("wifiOnly") ? "wifiOnly" : "unlimited";
  json::Reader(reader.value().at(key), reader.codingPath() + "." + key).requireObject();
  return std::string(key) == "wifiOnly" ? wifiOnly() : unlimited();
}

json::Object CellularUsage::toJSON() const {
  json::Object object = json::Object::object();
  object["month"] = month;
  object["bytes"] = bytes;
  return object;
}

CellularUsage CellularUsage::fromJSON(const json::Reader& reader) {
  reader.requireObject();
  return CellularUsage{reader.member("month").string(), reader.member("bytes").int64()};
}

CellularAllowance::CellularAllowance(CellularPolicy policy, std::optional<CellularUsage> usage, std::string timeZoneID)
    : policy(policy), usage_(usage.value_or(CellularUsage{})), timeZoneID_(std::move(timeZoneID)) {}

std::string CellularAllowance::month(Date date, const std::string& timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone that createTimeZone allocates, so nothing here
  // deletes it.
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)), status);
  int32_t year = 0, month = 0;
  if (U_SUCCESS(status)) {
    // ICU counts time in milliseconds since 1970, hence the factor.
    calendar.setTime(date.secondsSince1970 * 1000.0, status);
    year = calendar.get(UCAL_YEAR, status);
    // ICU months start at 0: January is read as 0 and written as "01".
    month = calendar.get(UCAL_MONTH, status) + 1;
    // Years before the common era become zero or negative, so 1 BC gives 0 and 2 BC gives -1
    // instead of sharing a key with years 1 and 2.
    if (calendar.get(UCAL_ERA, status) == icu::GregorianCalendar::BC) year = 1 - year;
    // An ICU failure gives the key "0000-00", never a half-read date; month 00 cannot collide with
    // a real month.
    if (U_FAILURE(status)) year = month = 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  return text;
}

int64_t CellularAllowance::used(Date date) const { return usage_.month == month(date, timeZoneID_) ? usage_.bytes : 0; }

std::optional<int64_t> CellularAllowance::remaining(Date date) const {
  switch (policy.kind) {
    // With a cap of 100 and 130 bytes used, the difference of -30 is reported as 0. The
    // subtraction saturates because a count read from JSON may be negative, which could push the
    // result past the maximum.
    case CellularPolicy::Kind::capped: return std::max<int64_t>(0, saturatingSubtract(policy.bytesPerMonth, used(date)));
    case CellularPolicy::Kind::wifiOnly: return 0;
    case CellularPolicy::Kind::unlimited: return std::nullopt;
  }
  return 0;
}

bool CellularAllowance::allowsCellular(Date date) const {
  switch (policy.kind) {
    // The comparison is strict: with a cap of 100, 99 used bytes still allow a transfer and 100 do
    // not. The size of the coming transfer plays no part.
    case CellularPolicy::Kind::capped: return used(date) < policy.bytesPerMonth;
    case CellularPolicy::Kind::wifiOnly: return false;
    case CellularPolicy::Kind::unlimited: return true;
  }
  return false;
}

// Not the opposite of allowsCellular(): under wifiOnly both return false, since there is no cap to
// reach.
bool CellularAllowance::capReached(Date date) const {
  return policy.kind == CellularPolicy::Kind::capped && used(date) >= policy.bytesPerMonth;
}

// Bytes are counted whatever the policy kind, so a cap chosen later in the month already sees
// them.
void CellularAllowance::record(int64_t bytes, Date date) {
  const std::string current = month(date, timeZoneID_);
  if (usage_.month != current) {
    usage_.month = current;
    usage_.bytes = 0;
  }
  usage_.bytes = saturatingAdd(usage_.bytes, std::max<int64_t>(0, bytes));
}

}  // namespace quorvane
