#include "core/sync/sync_state_store.h"

#include <cerrno>
#include <string>

#include "core/common/json.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

std::optional<VaultSyncState> FileSyncStateStore::load() {
  loadedBytes_.reset();
  if (!fileSystem_.exists(url_)) return std::nullopt;
  std::optional<VaultSyncState> state;
  std::string bytes = fileSystem_.readFile(url_);
  try {
    state = VaultSyncState::decode(bytes);
  } catch (const json::DecodingError&) {
    // Kept for whoever wants to look at it; the run starts over from an empty state, as a
    // device that never synchronised this vault would, comparing and sending again.
    const std::string stem = url_.filename().string() + ".damaged-" + VaultLayout::compactTimestamp(Date::now());
    for (int attempt = 1;; ++attempt) {
      const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
      const std::filesystem::path aside = url_.parent_path() / name;
      try {
        fileSystem_.renameNoReplace(url_, aside);
      } catch (const FileSystemError& error) {
        if (error.code() == EEXIST && attempt < 100) continue;
        throw;
      }
      setAside_ = aside;
      return std::nullopt;
    }
  }
  if (state->schemaVersion != VaultSyncState::currentSchemaVersion) return std::nullopt;
  if (const std::optional<Date> swept = storedSweep(state->remoteRoot);
      swept && (!state->lastFullSweep || swept->secondsSince1970 > state->lastFullSweep->secondsSince1970))
    state->lastFullSweep = swept;
  loadedBytes_ = std::move(bytes);
  return state;
}

std::filesystem::path FileSyncStateStore::sweepURL() const {
  return url_.parent_path() / (url_.stem().string() + "-sweep.json");
}

std::optional<Date> FileSyncStateStore::storedSweep(const std::string& remoteRoot) const {
  // Only a date: a file that cannot be read, or names another root, is passed over, and the
  // state's own date stands.
  try {
    if (!fileSystem_.exists(sweepURL())) return std::nullopt;
    const json::Value tree = json::parse(fileSystem_.readRegularFile(sweepURL(), kMaximumSweepFileBytes));
    const json::Reader reader(tree);
    if (reader.member("remoteRoot").string() != remoteRoot) return std::nullopt;
    return reader.member("lastFullSweep").date();
  } catch (const Error&) {
    return std::nullopt;
  }
}

void FileSyncStateStore::save(const VaultSyncState& state) { saveEncoded(state, state.encode()); }

void FileSyncStateStore::saveEncoded(const VaultSyncState&, std::string bytes) {
  fileSystem_.createDirectories(url_.parent_path());
  fileSystem_.writeAtomically(url_, bytes);
  // The state holds the latest date now. A file left behind only holds an earlier one, which
  // load passes over.
  try {
    if (fileSystem_.exists(sweepURL())) fileSystem_.remove(sweepURL());
  } catch (const FileSystemError&) {
  }
}

void FileSyncStateStore::saveSweep(const VaultSyncState& state) {
  if (!state.lastFullSweep) return save(state);
  json::Object sweep = json::Object::object();
  sweep["lastFullSweep"] = json::dateValue(*state.lastFullSweep);
  sweep["remoteRoot"] = state.remoteRoot;
  fileSystem_.writeAtomically(sweepURL(), json::write(sweep, json::Style::prettySorted));
}

void FileSyncStateStore::reset() {
  if (fileSystem_.exists(url_)) fileSystem_.remove(url_);
  if (fileSystem_.exists(sweepURL())) fileSystem_.remove(sweepURL());
}

}  // namespace quorvane
