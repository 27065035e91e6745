/*
 * Sums a vault's memo metadata in one pass over each list, adding to members that the header
 * starts at zero or empty.
 */
#include "core/vaultadmin/vault_statistics.h"

namespace quorvane {

VaultStatistics::VaultStatistics(const std::vector<Memo>& memos, const std::vector<Memo>& trashed)
    : memoCount(static_cast<int64_t>(memos.size())), trashedCount(static_cast<int64_t>(trashed.size())) {
  for (const Memo& memo : memos) {
    const MemoMetadata& m = memo.metadata;
    totalDurationMs += m.durationMs;
    audioBytes += m.audio.bytes;
    // Two separate tests, not if/else, because the first memo must set both dates; without active
    // memos both stay empty.
    if (!oldest || m.createdAt < *oldest) oldest = m.createdAt;
    if (!newest || m.createdAt > *newest) newest = m.createdAt;
  }
  // Only size is summed here, so trashed memos never affect the duration or the dates.
  for (const Memo& memo : trashed) trashedBytes += memo.metadata.audio.bytes;
}

}  // namespace quorvane
