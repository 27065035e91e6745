// What one synchronisation run reports: the outcome every step adds to, the per-item anomalies
// that do not stop a run, and the conflict of a remote folder that holds another vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/date.h"
#include "core/vault/memo_id.h"

namespace quorvane {

struct SyncAnomaly {
  enum class Case {
    remoteLoss,
    audioMismatch,
    audioUnavailable,
    audioUnreadable,
    conflictPreserved,
    checksumMismatch,
    actionFailed,
    passLimitReached,
    differentVault,
  };

  Case kind = Case::differentVault;
  std::optional<MemoID> memoID;
  std::string text;             // the path (audioUnreadable, checksumMismatch) or the description (actionFailed)
  std::optional<int64_t> count;  // localByteCount, the status of actionFailed, or maxPasses
  std::optional<int64_t> remoteByteCount;

  static SyncAnomaly remoteLoss(MemoID id) { return {Case::remoteLoss, std::move(id), {}, {}, {}}; }
  static SyncAnomaly audioMismatch(MemoID id, int64_t localByteCount, std::optional<int64_t> remoteByteCount) {
    return {Case::audioMismatch, std::move(id), {}, localByteCount, remoteByteCount};
  }
  static SyncAnomaly audioUnavailable(MemoID id) { return {Case::audioUnavailable, std::move(id), {}, {}, {}}; }
  static SyncAnomaly audioUnreadable(MemoID id, std::string path) {
    return {Case::audioUnreadable, std::move(id), std::move(path), {}, {}};
  }
  static SyncAnomaly conflictPreserved(MemoID id) { return {Case::conflictPreserved, std::move(id), {}, {}, {}}; }
  static SyncAnomaly checksumMismatch(MemoID id, std::string path) {
    return {Case::checksumMismatch, std::move(id), std::move(path), {}, {}};
  }
  static SyncAnomaly actionFailed(std::string description, std::optional<int64_t> status) {
    return {Case::actionFailed, std::nullopt, std::move(description), status, {}};
  }
  static SyncAnomaly passLimitReached(int64_t maxPasses) { return {Case::passLimitReached, std::nullopt, {}, maxPasses, {}}; }
  static SyncAnomaly differentVault() { return {}; }

  // The case and its payload on one line, for logs and test failures.
  std::string description() const;

  friend bool operator==(const SyncAnomaly&, const SyncAnomaly&) = default;
};

struct VaultConflict {
  std::string localID;
  std::string remoteID;
  bool canJoin = false;  // the local vault holds nothing and may take the remote identity
  std::string remoteFolder;

  friend bool operator==(const VaultConflict&, const VaultConflict&) = default;
};

struct SyncOutcome {
  std::optional<VaultConflict> vaultConflict;
  bool stoppedAtVaultSettings = false;
  bool vaultFilesChanged = false;
  int64_t uploadedJournalEntries = 0;
  int64_t downloadedJournalEntries = 0;
  bool journalPurgesChanged = false;
  std::vector<MemoID> uploadedAudio;
  std::vector<MemoID> verifiedByDownload;
  std::vector<MemoID> uploadedMetadata;
  std::vector<MemoID> downloaded;
  std::vector<std::string> adopted;  // remote metadata paths
  std::vector<MemoID> merged;
  std::vector<MemoID> movedToTrash;
  std::vector<std::string> removedRemoteFiles;
  std::vector<std::string> purgedTrashDays;
  std::vector<SyncAnomaly> anomalies;
  std::optional<Date> lastProgressRecord;
  bool differentialFallback = false;
  int64_t passes = 0;
  int64_t requestCount = 0;

  bool isClean() const { return anomalies.empty(); }

  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

}  // namespace quorvane
