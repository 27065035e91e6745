#include "core/vaultadmin/vault_statistics.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

Memo memo(Date createdAt, int64_t durationMs, int64_t bytes) {
  Memo m;
  m.metadata.createdAt = createdAt;
  m.metadata.durationMs = durationMs;
  m.metadata.audio.bytes = bytes;
  return m;
}

TEST(VaultStatistics, SummarisesActiveAndTrashedMemos) {
  const Date d1 = dateFromUTC(2024, 1, 1), d2 = dateFromUTC(2025, 6, 1), d3 = dateFromUTC(2026, 3, 2);
  struct Case {
    const char* name;
    std::vector<Memo> memos, trashed;
    VaultStatistics expected;
  };
  auto stats = [](int64_t count, int64_t duration, int64_t bytes, int64_t trashed, int64_t trashedBytes,
                  std::optional<Date> oldest, std::optional<Date> newest) {
    VaultStatistics s;
    s.memoCount = count, s.totalDurationMs = duration, s.audioBytes = bytes, s.trashedCount = trashed;
    s.trashedBytes = trashedBytes, s.oldest = oldest, s.newest = newest;
    return s;
  };
  const Case cases[] = {
      {"empty", {}, {}, VaultStatistics()},
      {"only trashed", {}, {memo(d1, 5, 7), memo(d3, 1, 3'000'000'000)}, stats(0, 0, 0, 2, 3'000'000'007, std::nullopt, std::nullopt)},
      {"one active", {memo(d2, 10, 20)}, {}, stats(1, 10, 20, 0, 0, d2, d2)},
      {"extremes in any order", {memo(d2, 1, 1), memo(d3, 2, 2), memo(d1, 3, 5'000'000'000)}, {memo(Date{0}, 9, 9)},
       stats(3, 6, 5'000'000'003, 1, 9, d1, d3)},
  };
  for (const Case& c : cases) EXPECT_EQ(VaultStatistics(c.memos, c.trashed), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvane
