/*
 * Turns a memo's identifier and creation time into the file names and paths it is stored under,
 * and reads such names back into identifiers and days. Dates are broken down in UTC, so a name
 * does not depend on the machine's time zone. The timestamp and identifier form a base name, to
 * which the metadata and audio paths add an extension inside the month's folder. The parsers going
 * the other way return nothing for a name that does not fit.
 */
#include "core/vault/vault_layout.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "core/common/utf8.h"

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One leading plus is dropped first because std::from_chars does not accept it: "+07" gives 7,
// while "", "+", "-7" and "++7" give nothing.
std::optional<int64_t> decimal(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (!isDigit(c)) return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits alone can still exceed 64 bits; std::from_chars then reports an error and the piece is
  // refused.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

// A memo made on 31 March at 23:30 in a zone two hours behind UTC goes under "2024/04", not
// "2024/03".
std::filesystem::path VaultLayout::monthDirectory(Date date) const {
  const UTCComponents c = utcComponents(date);
  char year[24], month[8];
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
  std::snprintf(month, sizeof month, "%02d", c.month);
  return memosDirectory() / year / month;
}

std::filesystem::path VaultLayout::trashDirectory(Date date) const {
  const UTCComponents c = utcComponents(date);
  char day[40];
  std::snprintf(day, sizeof day, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return trashDirectory() / day;
}

// For a four-digit year the text is 16 characters, such as "20240305T070809Z", the shape
// memoIDText expects. Memos made within one second share it, and only the identifier in basename
// tells them apart.
std::string VaultLayout::compactTimestamp(Date date) {
  const UTCComponents c = utcComponents(date);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return text;
}

std::string VaultLayout::basename(const MemoID& id, Date createdAt) {
  return compactTimestamp(createdAt) + "-" + id.rawValue();
}

std::filesystem::path VaultLayout::metadataURL(const MemoID& id, Date createdAt) const {
  return monthDirectory(createdAt) / (basename(id, createdAt) + std::string(metadataExtension));
}

std::string VaultLayout::audioFilename(const MemoID& id, Date createdAt, AudioProfile profile) {
  return basename(id, createdAt) + "." + std::string(profile.fileExtension());
}

std::filesystem::path VaultLayout::audioURL(const MemoID& id, Date createdAt, AudioProfile profile) const {
  return monthDirectory(createdAt) / audioFilename(id, createdAt, profile);
}

// Reads back the names trashDirectory gives its day folders. Empty pieces between hyphens are
// skipped, so "2024-03-05" and "2024--3-5" name the same day, while "2024-03" gives nothing.
std::optional<Date> VaultLayout::trashDay(std::string_view directoryName) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= directoryName.size()) {
    const size_t hyphen = directoryName.find('-', start);
    const size_t end = hyphen == std::string_view::npos ? directoryName.size() : hyphen;
    if (end > start) pieces.push_back(directoryName.substr(start, end - start));
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  const auto year = decimal(pieces[0]), month = decimal(pieces[1]), day = decimal(pieces[2]);
  if (!year || !month || !day) return std::nullopt;
  // No calendar goes this far; refusing keeps the day arithmetic from overflowing.
  constexpr int64_t kLimit = 100'000'000;
  // Only an upper bound is needed, since decimal refuses a minus sign.
  if (*year > kLimit || *month > kLimit || *day > kLimit) return std::nullopt;
  return dateFromUTC(*year, *month, *day);
}

// The metadata extension is taken off first so that it appears once, at the end.
std::string VaultLayout::conflictCopyFilename(std::string_view name, std::string_view deviceID, Date date) {
  if (name.size() >= metadataExtension.size() && name.substr(name.size() - metadataExtension.size()) == metadataExtension) {
    name.remove_suffix(metadataExtension.size());
  }
  std::string device;
  for (size_t i = 0; i < deviceID.size();) {
    const auto [cp, length] = decodeUTF8(deviceID, i);
    const bool kept = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-';
    // One underscore replaces a whole code point, not each byte: "Zoë Mac" becomes "Zo__Mac".
    device.push_back(kept ? static_cast<char>(cp) : '_');
    i += length;
  }
  return std::string(name) + std::string(conflictMarker) + device + "-" + compactTimestamp(date) +
         std::string(metadataExtension);
}

bool VaultLayout::isConflictCopy(std::string_view filename) {
  return filename.find(conflictMarker) != std::string_view::npos;
}

// The result views the caller's filename and lasts no longer than those bytes. What follows the
// dot is not looked at, so metadata and audio names both match.
std::optional<std::string_view> VaultLayout::memoIDText(std::string_view filename) {
  // ^[0-9]{8}T[0-9]{6}Z-[0-9A-Z]{26}\.
  constexpr size_t kPrefix = 17;
  // Checked before any indexing, so every position read below exists.
  if (filename.size() < kPrefix + MemoID::length + 1) return std::nullopt;
  for (size_t i = 0; i < 8; ++i) {
    if (!isDigit(filename[i])) return std::nullopt;
  }
  if (filename[8] != 'T') return std::nullopt;
  for (size_t i = 9; i < 15; ++i) {
    if (!isDigit(filename[i])) return std::nullopt;
  }
  if (filename[15] != 'Z' || filename[16] != '-') return std::nullopt;
  const std::string_view id = filename.substr(kPrefix, MemoID::length);
  // The identifier's own alphabet, as MemoID::fromRawValue checks it.
  for (char c : id) {
    if (MemoID::alphabet.find(c) == std::string_view::npos) return std::nullopt;
  }
  if (filename[kPrefix + MemoID::length] != '.') return std::nullopt;
  return id;
}

std::optional<MemoID> VaultLayout::memoID(std::string_view filename) {
  const std::optional<std::string_view> id = memoIDText(filename);
  if (!id) return std::nullopt;
  return MemoID::fromRawValue(*id);
}

}  // namespace quorvane
