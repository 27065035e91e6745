// How much mobile data synchronisation may use: the user's choice (nothing, everything, or a
// monthly cap), the bytes used in one calendar month, and the allowance that combines them with
// a calendar's time zone to answer whether a transfer may use mobile data now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/date.h"
#include "core/common/json.h"

namespace quorvane {

struct CellularPolicy {
  enum class Kind { capped, wifiOnly, unlimited };
  Kind kind = Kind::wifiOnly;
  int64_t bytesPerMonth = 0;  // with `capped` only

  static CellularPolicy capped(int64_t bytesPerMonth) { return {Kind::capped, bytesPerMonth}; }
  static CellularPolicy wifiOnly() { return {Kind::wifiOnly, 0}; }
  static CellularPolicy unlimited() { return {Kind::unlimited, 0}; }

  friend bool operator==(const CellularPolicy&, const CellularPolicy&) = default;

  // {"capped":{"bytesPerMonth":N}}, {"wifiOnly":{}} or {"unlimited":{}}.
  json::Object toJSON() const;
  // Exactly one of the three members (others ignored), its value an object; json::DecodingError
  // "Invalid number of keys found, expected one." otherwise.
  static CellularPolicy fromJSON(const json::Reader& reader);
};

struct CellularUsage {
  std::string month;  // "%04d-%02d" in the allowance's calendar; "" before the first record
  int64_t bytes = 0;

  friend bool operator==(const CellularUsage&, const CellularUsage&) = default;

  json::Object toJSON() const;  // {"month", "bytes"}
  static CellularUsage fromJSON(const json::Reader& reader);
};

class CellularAllowance {
 public:
  // `timeZoneID` is an ICU/Olson identifier ("Europe/Paris"); it decides where months turn.
  CellularAllowance(CellularPolicy policy, std::optional<CellularUsage> usage, std::string timeZoneID);

  // The month key "%04d-%02d" of a date in a time zone.
  static std::string month(Date date, const std::string& timeZoneID);

  CellularPolicy policy;

  const CellularUsage& usage() const { return usage_; }
  int64_t used(Date date) const;
  std::optional<int64_t> remaining(Date date) const;  // nothing: no limit
  bool allowsCellular(Date date) const;
  bool capReached(Date date) const;
  // Adds a finished transfer's bytes to its month (a negative amount counts as 0; a month other
  // than the stored one starts from 0). The count saturates instead of overflowing.
  void record(int64_t bytes, Date date);

  friend bool operator==(const CellularAllowance&, const CellularAllowance&) = default;

 private:
  CellularUsage usage_;
  std::string timeZoneID_;
};

}  // namespace quorvane
