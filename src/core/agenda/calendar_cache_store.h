// The store that keeps each account's calendar cache as one JSON file in the vault. Reading never
// fails: whatever cannot be read is an empty cache, which the next refresh fills again.
#pragma once

#include <filesystem>
#include <utility>

#include "core/calendar/calendar_cache.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class CalendarCacheStore {
 public:
  CalendarCacheStore(VaultLayout layout, FileSystem& fileSystem) : layout_(std::move(layout)), fileSystem_(&fileSystem) {}

  std::filesystem::path directory() const { return layout_.calendarCacheDirectory(); }
  // The account's UUID in lower case and ".json".
  std::filesystem::path url(const Uuid& accountID) const;
  // The empty cache of the account for a missing, unreadable or undecodable file or another
  // schema version.
  CalendarCache load(const Uuid& accountID) const;
  // Compact JSON, sorted keys, "/" unescaped, written atomically. FileSystemError or
  // json::EncodingError.
  void save(const CalendarCache& cache);
  // Removes the file; every failure is ignored.
  void forget(const Uuid& accountID);

 private:
  VaultLayout layout_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
