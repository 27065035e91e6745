// The sync history: one condensed record per synchronisation run (what moved, what went wrong,
// how many requests it took, what an integrity check found) and the file that keeps the newest
// 500 of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/date.h"
#include "core/common/file_system.h"
#include "core/common/json.h"
#include "core/common/uuid.h"
#include "core/sync/sync_outcome.h"

namespace quorvane {

// What a check of the remote copies against their local digests found.
struct SyncIntegrityReport {
  std::vector<MemoID> intact, damaged, missing, unverifiable;
  int64_t journalIntact = 0;
  int64_t journalUnverifiable = 0;
  std::vector<Uuid> journalDamaged, journalMissing;
  int64_t requestCount = 0;
};

struct SyncJournalEntry {
  enum class Trigger { manual, appActive, localChange, pairing, settingsChange, background, integrityCheck };

  struct Failure {
    enum class Case {
      credentialsRevoked,
      quotaExceeded,
      offline,
      waitingForWiFi,
      cellularCapReached,
      untrustedCertificate,
      serverStatus,
      unsupportedServer,
      interrupted,
      other,
    };
    Case kind = Case::other;
    int64_t status = 0;  // serverStatus only
    friend bool operator==(const Failure& a, const Failure& b) {
      return a.kind == b.kind && (a.kind != Case::serverStatus || a.status == b.status);
    }
  };

  struct Anomaly {
    std::string kind;
    std::optional<std::string> memoID;
    std::optional<int64_t> status;
    // The engine's anomaly, its byte counts, paths and descriptions left out.
    static Anomaly from(const SyncAnomaly& anomaly);
    friend bool operator==(const Anomaly&, const Anomaly&) = default;
  };

  struct Integrity {
    int64_t intact = 0;
    std::vector<std::string> damaged, missing;  // memo identifiers, then journal entry UUIDs in lower case
    int64_t unverifiable = 0;
    static Integrity from(const SyncIntegrityReport& report);
    friend bool operator==(const Integrity&, const Integrity&) = default;
  };

  Uuid id;
  Date startedAt;
  Date finishedAt;
  Trigger trigger = Trigger::manual;
  std::optional<Failure> failure;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  int64_t merged = 0;
  int64_t movedToTrash = 0;
  int64_t removedFromServer = 0;
  int64_t requests = 0;
  std::vector<Anomaly> anomalies;
  int64_t pending = 0;
  std::optional<Integrity> integrity;

  bool succeeded() const { return !failure; }

  static SyncJournalEntry make(Uuid id, Date startedAt, Date finishedAt, Trigger trigger,
                               const std::optional<SyncOutcome>& outcome, std::optional<Failure> failure, int64_t pending,
                               const std::optional<SyncIntegrityReport>& integrity);

  json::Object encode() const;
  // json::DecodingError for a missing or mistyped member, an unknown trigger, or a failure
  // object without exactly one known member.
  static SyncJournalEntry decode(const json::Reader& reader);

  friend bool operator==(const SyncJournalEntry&, const SyncJournalEntry&) = default;
};

class FileSyncJournal {
 public:
  static constexpr size_t capacity = 500;
  // Far above 500 records of any real run; a file beyond it is not read and counts as unreadable.
  static constexpr int64_t maximumFileBytes = 67'108'864;

  explicit FileSyncJournal(std::filesystem::path url, FileSystem& fileSystem = localFileSystem())
      : url_(std::move(url)), fileSystem_(fileSystem) {}

  const std::filesystem::path& url() const { return url_; }

  // Newest first. Never fails: a file that cannot be read, is over maximumFileBytes or is not a
  // JSON array gives nothing, and a record that does not decode is left out while the others
  // are kept.
  std::vector<SyncJournalEntry> entries() const;
  // Adds the record first, keeps the newest 500, writes the file atomically (compact, sorted keys,
  // "/" as is). FileSystemError or json::EncodingError; the file then stays as it was.
  void append(const SyncJournalEntry& entry);
  // Removes the file; nothing there is no error. FileSystemError otherwise.
  void clear();

 private:
  std::filesystem::path url_;
  FileSystem& fileSystem_;
};

}  // namespace quorvane
