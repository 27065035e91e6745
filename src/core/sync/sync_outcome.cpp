/*
 * Turns a SyncAnomaly into one line of text, the case name followed by whichever payload fields
 * that case uses.
 */
#include "core/sync/sync_outcome.h"

namespace quorvane {

std::string SyncAnomaly::description() const {
  const std::string id = memoID ? memoID->rawValue() : "";
  // An absent number prints as "nil", so audioMismatch with no known remote size ends in ", nil)"
  // instead of a misleading 0.
  const auto number = [](const std::optional<int64_t>& n) { return n ? std::to_string(*n) : std::string("nil"); };
  switch (kind) {
    case Case::remoteLoss: return "remoteLoss(" + id + ")";
    case Case::audioMismatch: return "audioMismatch(" + id + ", " + number(count) + ", " + number(remoteByteCount) + ")";
    case Case::audioUnavailable: return "audioUnavailable(" + id + ")";
    case Case::audioUnreadable: return "audioUnreadable(" + id + ", " + text + ")";
    case Case::conflictPreserved: return "conflictPreserved(" + id + ")";
    case Case::checksumMismatch: return "checksumMismatch(" + id + ", " + text + ")";
    case Case::actionFailed: return "actionFailed(" + text + ", " + number(count) + ")";
    case Case::passLimitReached: return "passLimitReached(" + number(count) + ")";
    case Case::differentVault: return "differentVault";
  }
  // Reached only when kind holds a value outside the enumeration, since each enumerator returns
  // above.
  return "differentVault";
}

}  // namespace quorvane
