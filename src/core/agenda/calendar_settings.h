// The calendar accounts configured for a vault, and their file .quorvane/calendars.json. The
// store keeps no state between calls; callers hold the vault lock of the request process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/agenda/calendar_account.h"
#include "core/common/file_system.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

struct CalendarSettings {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  std::vector<CalendarAccount> accounts;  // in stored order

  friend bool operator==(const CalendarSettings&, const CalendarSettings&) = default;
};

class CalendarSettingsStore {
 public:
  explicit CalendarSettingsStore(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(&fileSystem) {}

  std::filesystem::path settingsURL() const { return layout_.calendarSettingsURL(); }

  // A file that cannot be read for any reason (absent, not permitted, a folder) gives version 1
  // without accounts, and nothing is created. A file that reads but does not decode fails with
  // json::DecodingError: unlike a cache, settings must not silently vanish. The version is not
  // checked: a newer file comes back as it is.
  CalendarSettings load() const;

  // Creates .quorvane when needed and replaces the file atomically (pretty-printed, sorted
  // keys, "/" unescaped, the settings' own version). The error of the folder, the encoding or
  // the write passes unchanged, and a failed write leaves the previous file whole.
  void save(const CalendarSettings& settings);

 private:
  VaultLayout layout_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
