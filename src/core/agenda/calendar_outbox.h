// The calendar outbox: a vault's queue of pending calendar writes for every account, kept in
// .quorvane/calendar-outbox.json. Later changes of one object merge into its queued write, so the
// server only ever receives the latest document while the write keeps its place in the queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/calendar/calendar_pending_write.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

struct CalendarOutbox {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  std::vector<CalendarPendingWrite> writes;  // in the order first queued

  // The writes without a conflict, of the account (of all when none is given), earliest
  // `queuedAt` first; equal times keep their stored order.
  std::vector<CalendarPendingWrite> ready(const std::optional<Uuid>& accountID = std::nullopt) const;
  // The writes waiting for the user's choice, of the account (of all), in stored order.
  std::vector<CalendarPendingWrite> conflicts(const std::optional<Uuid>& accountID = std::nullopt) const;

  // Merges into the first stored write of the same account and object path that has no
  // conflict, else appends. The merged write takes every field of the new one but keeps the
  // stored `id` and `queuedAt`; it stays a creation when either was one, and then has no base
  // ETag; otherwise it takes the new base ETag, or keeps the stored one when the new has none.
  void enqueue(const CalendarPendingWrite& write);
  // Drops every write with that identifier; an unknown one changes nothing.
  void remove(const Uuid& id);
  // Replaces the first write with the same identifier, whole; an unknown one is not appended.
  void update(const CalendarPendingWrite& write);
  // Drops every write of the account, conflicted ones included.
  void forget(const Uuid& accountID);

  friend bool operator==(const CalendarOutbox&, const CalendarOutbox&) = default;
};

class CalendarOutboxError : public Error {
 public:
  enum class Case { unknownSchema };

  static CalendarOutboxError unknownSchema(int64_t version) { return CalendarOutboxError(version); }

  Case errorCase() const { return Case::unknownSchema; }
  int64_t version() const { return version_; }

  friend bool operator==(const CalendarOutboxError& a, const CalendarOutboxError& b) { return a.version_ == b.version_; }

 private:
  explicit CalendarOutboxError(int64_t version)
      : Error("unknownSchema(" + std::to_string(version) + ")"), version_(version) {}

  int64_t version_;
};

class CalendarOutboxStore {
 public:
  explicit CalendarOutboxStore(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(&fileSystem) {}

  std::filesystem::path fileURL() const { return layout_.calendarOutboxURL(); }

  // A file that cannot be read (a missing one included) gives an empty outbox of version 1.
  // json::DecodingError for a file that does not decode; CalendarOutboxError::unknownSchema for
  // a version above 1, which an older build must not rewrite with its narrower idea of a write.
  // Lower versions come back as they are.
  CalendarOutbox load() const;

  // Creates .quorvane when needed and replaces the file atomically (compact, sorted keys, "/"
  // unescaped, the outbox's own version). Errors pass unchanged; the previous file stays whole.
  void save(const CalendarOutbox& outbox);

 private:
  VaultLayout layout_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
