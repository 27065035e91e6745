// A summary of a vault's memos for display: counts, total duration and audio size of the active
// memos, what the trash holds, and the oldest and newest creation dates. Taken from the memo
// metadata alone; no file is opened or measured.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/date.h"
#include "core/memos/memo_metadata.h"

namespace quorvane {

struct VaultStatistics {
  int64_t memoCount = 0;
  int64_t totalDurationMs = 0;
  int64_t audioBytes = 0;
  int64_t trashedCount = 0;
  int64_t trashedBytes = 0;
  std::optional<Date> oldest;  // among active memos only
  std::optional<Date> newest;

  VaultStatistics() = default;
  VaultStatistics(const std::vector<Memo>& memos, const std::vector<Memo>& trashed);

  friend bool operator==(const VaultStatistics&, const VaultStatistics&) = default;
};

}  // namespace quorvane
