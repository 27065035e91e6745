// The work all series expansions of one request may do together, in rule steps: a calendar full
// of hostile rules cannot stall a refresh, and what lies beyond the budget is flagged as not
// expanded rather than dropped. Not shared between threads.
#pragma once

#include <cstdint>

namespace quorvane {

class RecurrenceBudget {
 public:
  // Some four hundred series at the per-series step limit, or months of ordinary agenda; a
  // step costs tens of nanoseconds.
  static constexpr int64_t defaultSteps = 4'000'000;

  explicit RecurrenceBudget(int64_t steps = defaultSteps) : remaining_(steps) {}

  // Takes one step; false once the budget is spent.
  bool take() {
    if (remaining_ <= 0) return false;
    --remaining_;
    return true;
  }
  bool isSpent() const { return remaining_ <= 0; }
  int64_t remaining() const { return remaining_; }

 private:
  int64_t remaining_;
};

}  // namespace quorvane
