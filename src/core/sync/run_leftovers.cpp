// Clearing what killed runs left in a synchronisation state folder.
#include "core/sync/run_leftovers.h"

#include <sys/stat.h>

#include <array>

#include "core/vault/memo_id.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

bool isRunScratchName(std::string_view name) {
  // Downloads and checks of the journal phase, integrity checks, the transport's work folders.
  static constexpr std::array<std::string_view, 6> prefixes = {
      "journal-", "verify-open-note-", "open-asset-", "open-journal-", "controle-", "quorvane-http-"};
  for (std::string_view prefix : prefixes) {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  }
  // The body of a bounded fetch, always under one name.
  if (name == "fetched-body") return true;
  // A memo's audio fetched for checking, and the pieces of a chunked upload ("<transfer>-<piece>",
  // the transfer named by a memo identifier).
  if (VaultLayout::memoID(name)) return true;
  return name.size() > MemoID::length + 1 && name[MemoID::length] == '-' &&
         MemoID::fromRawValue(name.substr(0, MemoID::length)).has_value();
}

void removeRunLeftovers(FileSystem& fileSystem, const std::filesystem::path& stateFolder) {
  removeStaleTemporaries(fileSystem, stateFolder, 0);
  const std::filesystem::path scratch = stateFolder / "scratch";
  if (fileSystem.kind(scratch) != FileKind::directory) return;
  std::vector<DirectoryEntry> entries;
  try {
    entries = fileSystem.listDirectory(scratch);
  } catch (const FileSystemError&) {
    return;
  }
  for (const DirectoryEntry& entry : entries) {
    if (!isRunScratchName(entry.name)) continue;
    const std::filesystem::path location = scratch / entry.name;
    struct stat status {};
    // lstat: a link is judged and removed as itself.
    if (::lstat(location.c_str(), &status) != 0 || !predatesProcess(status.st_mtim)) continue;
    try {
      if (S_ISDIR(status.st_mode)) {
        fileSystem.removeAll(location);  // links inside are removed, never followed
      } else {
        fileSystem.remove(location);
      }
    } catch (const FileSystemError&) {
    }
  }
}

}  // namespace quorvane
