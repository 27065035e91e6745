// Where everything lives inside a vault folder, and how memo files are named. This is the one
// place that knows these names; no other code builds a vault path by hand. Every date in a name
// is read in UTC, whatever the machine's time zone, so devices in different zones agree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/date.h"
#include "core/vault/audio_profile.h"
#include "core/vault/memo_id.h"

namespace quorvane {

class VaultLayout {
 public:
  static constexpr std::string_view conflictMarker = ".conflict-";
  static constexpr std::string_view metadataExtension = ".json";

  // The root is kept as given: callers pass an absolute, normalised folder.
  explicit VaultLayout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path settingsDirectory() const { return root_ / ".quorvane"; }
  // The configured calendar accounts, and the calendar writes waiting to be sent.
  std::filesystem::path calendarSettingsURL() const { return settingsDirectory() / "calendars.json"; }
  std::filesystem::path calendarOutboxURL() const { return settingsDirectory() / "calendar-outbox.json"; }
  // Rows and digests decoded from the vault's files, so that unchanged files are not read again;
  // one file per kind of file cached ("memos", "revisions", "notes", "refresh", "archived-headers").
  std::filesystem::path readCacheURL(std::string_view section) const {
    return settingsDirectory() / ("read-cache-" + std::string(section));
  }
  std::filesystem::path memosDirectory() const { return root_ / "memos"; }
  std::filesystem::path trashDirectory() const { return root_ / ".trash"; }
  std::filesystem::path pendingDirectory() const { return root_ / ".pending"; }
  std::filesystem::path entriesDirectory() const { return root_ / "entries"; }
  // One cache file per calendar account.
  std::filesystem::path calendarCacheDirectory() const { return settingsDirectory() / "calendar-cache"; }
  // Beside the vault, not inside it: a vault set aside must not travel with the one replacing it.
  std::filesystem::path backupsDirectory() const { return root_.parent_path() / "VaultBackups"; }

  // memos/YYYY/MM of the UTC month.
  std::filesystem::path monthDirectory(Date date) const;
  // .trash/YYYY-MM-DD of the UTC day.
  std::filesystem::path trashDirectory(Date date) const;

  static std::string basename(const MemoID& id, Date createdAt);
  std::filesystem::path metadataURL(const MemoID& id, Date createdAt) const;
  static std::string audioFilename(const MemoID& id, Date createdAt, AudioProfile profile);
  std::filesystem::path audioURL(const MemoID& id, Date createdAt, AudioProfile profile) const;

  // YYYYMMDDThhmmssZ in UTC, the fraction of a second dropped.
  static std::string compactTimestamp(Date date);

  // The start of the UTC day a trash folder is named after ("2026-03-04"), or nothing.
  static std::optional<Date> trashDay(std::string_view directoryName);

  // B.json → B.conflict-<device>-<timestamp>.json, the device identifier reduced to ASCII
  // letters, digits and "-" (every other code point becomes "_").
  static std::string conflictCopyFilename(std::string_view name, std::string_view deviceID, Date date);
  static bool isConflictCopy(std::string_view filename);

  // The identifier in a memo file name "<timestamp>-<id>.<anything>", or nothing.
  static std::optional<MemoID> memoID(std::string_view filename);
  // The same identifier as text, where it lies in `filename`, without making a MemoID.
  static std::optional<std::string_view> memoIDText(std::string_view filename);

  friend bool operator==(const VaultLayout&, const VaultLayout&) = default;

 private:
  std::filesystem::path root_;
};

}  // namespace quorvane
