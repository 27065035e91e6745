// The findings of the remote integrity check (SyncEngine::verifyRemoteIntegrity): for every
// object the saved state counts as stored on the server (verified memo audio, exchanged journal
// revisions and the media payloads they name), whether the server's copy still matches.
#pragma once

#include <cstdint>
#include <vector>

#include "core/common/uuid.h"
#include "core/vault/memo_id.h"

namespace quorvane {

struct IntegrityReport {
  std::vector<MemoID> intact;  // memos, in the order they were examined
  std::vector<MemoID> damaged;
  std::vector<MemoID> missing;
  std::vector<MemoID> unverifiable;
  int64_t journalIntact = 0;
  std::vector<Uuid> journalDamaged;  // one element per failing revision file
  std::vector<Uuid> journalMissing;
  int64_t journalUnverifiable = 0;
  int64_t requestCount = 0;  // checksum requests and downloads sent

  // Unverifiable objects leave a report clean: only a found fault makes it unclean.
  bool isClean() const {
    return damaged.empty() && missing.empty() && journalDamaged.empty() && journalMissing.empty();
  }

  friend bool operator==(const IntegrityReport&, const IntegrityReport&) = default;
};

}  // namespace quorvane
