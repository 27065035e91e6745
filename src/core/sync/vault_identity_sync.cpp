// The vault identity step of a run: the local and the remote `.quorvane/vault.json` made to
// agree before any memo moves, a remote folder of another vault stopping the run with a
// conflict, and the join of an empty local vault to the remote one when the user accepted it.
#include <sys/stat.h>

#include <cerrno>

#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/openjournal/open_journal_document.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"
#include "core/vault/vault_settings.h"

namespace quorvane {
namespace {

// The one key this step uses in `state.vaultFiles`; its record is the base, the contents and ETag
// both sides last agreed on.
constexpr const char* kSettingsKey = "settings";

// Whitespace and key order never count as a change: copies are compared in the form we write.
std::string canonical(std::string_view bytes) { return VaultSettingsCoder::encode(VaultSettingsCoder::decode(bytes)); }

// Prefers `OC-ETag` to `ETag`, and returns the fallback as given when neither header is present.
// After an upload the fallback is "", which the unchanged check never matches, so the next run
// downloads the file and records its ETag then.
std::string responseETag(const HTTPResponse& response, const std::string& fallback) {
  std::optional<std::string> etag = response.header("OC-ETag");
  if (!etag) etag = response.header("ETag");
  return etag ? WebDAVMultistatusParser::normalizeETag(*etag) : fallback;
}

[[noreturn]] void fail(int status, const char* detail) { throw SyncError::from(status, detail); }

}  // namespace

// No identity file is anywhere near this large: the run cannot tell which vault the folder holds,
// so it goes no further.
BridgeError SyncEngine::remoteIdentityTooLarge() {
  return BridgeError("Le fichier d’identité du coffre distant est trop volumineux pour être lu.");
}

// Recurses through the tree: missing or nested empty directories count as empty, while one file at
// any depth makes the answer false. Errors other than "not found" are thrown, so an unreadable
// folder is never reported as empty.
bool SyncEngine::isEmptyVaultDirectory(const std::filesystem::path& url) {
  struct stat st;
  if (::lstat(url.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    throw FileSystemError("stat", url, errno);
  }
  // A link, even to an empty folder, is something the user put there.
  if (!S_ISDIR(st.st_mode)) return false;
  std::vector<DirectoryEntry> entries;
  try {
    entries = localFileSystem().listDirectory(url);
  } catch (const FileSystemError& error) {
    // The directory can vanish between `lstat` and the listing; that counts as empty too.
    if (error.isNotFound()) return true;
    throw;
  }
  for (const DirectoryEntry& entry : entries)
    if (!isEmptyVaultDirectory(url / entry.name)) return false;
  return true;
}

bool SyncEngine::canJoinExistingVault() const {
  for (const std::filesystem::path& folder : {layout_.memosDirectory(), layout_.trashDirectory(), layout_.pendingDirectory(),
                                              layout_.entriesDirectory()})
    if (!isEmptyVaultDirectory(folder)) return false;
  for (std::string_view root : OpenJournalDocument::roots)
    if (!isEmptyVaultDirectory(layout_.root() / std::string(root))) return false;
  return true;
}

// Creates the folders of the chain in order, stopping at the first failure. 405 is what WebDAV
// answers for a collection that already exists, so it passes.
void SyncEngine::createCollections(const std::string& path, Outcome& outcome) {
  for (const std::string& folder : SyncPlanner::collectionChain(path)) {
    const HTTPResponse response = send(requests_.makeCollection(folder), outcome);
    if (!response.isSuccess() && response.status != 405) fail(response.status, "création de dossier");
  }
}

// Returns true once both sides agree and the base is recorded, false after adding an anomaly to
// the outcome. `joining` is the conflict the user accepted: with it set, the call either completes
// that join, reports a conflict or unreadable settings, or throws.
bool SyncEngine::synchronizeVaultFiles(const std::optional<VaultConflict>& joining, VaultSyncState& state, Outcome& outcome) {
  VaultSettingsStore settingsStore(layout_);
  const std::string remotePath = planner_.remotePath(vaultRelative(settingsStore.settingsURL()));
  // A copy, so it stays valid when the record is erased or `state` is replaced below.
  const auto base = [&]() -> std::optional<SyncedVaultFile> {
    const auto it = state.vaultFiles.find(kSettingsKey);
    return it == state.vaultFiles.end() ? std::nullopt : std::optional(it->second);
  }();
  const auto storeBase = [&](std::string etag, std::string contents) {
    state.vaultFiles[kSettingsKey] = SyncedVaultFile{std::move(etag), std::move(contents)};
  };
  const auto writeLocal = [&](const std::string& bytes) { settingsStore.save(VaultSettingsCoder::decode(bytes)); };

  std::optional<std::string> local;
  try {
    if (localFileSystem().exists(settingsStore.settingsURL()))
      local = canonical(localFileSystem().readFile(settingsStore.settingsURL()));
  } catch (const Error&) {
    // Stops before any request, so an unreadable local file is neither uploaded nor overwritten.
    addAnomaly(outcome, Anomaly::actionFailed("réglages du coffre illisibles sur l'appareil", std::nullopt));
    return false;
  }

  const HTTPResponse listing = send(requests_.propfind(remotePath, WebDAVRequests::Depth::zero), outcome);
  if (listing.status == 404) {
    if (joining) throw SyncError::vaultChanged();
    if (!local) {
      // Neither side has the file, so an old base would describe nothing.
      state.vaultFiles.erase(kSettingsKey);
      return true;
    }
    createCollections(remotePath, outcome);
    const HTTPResponse put = send(requests_.putData(remotePath, *local, std::nullopt, true), outcome);
    if (put.status == 412) throw SyncError::vaultChanged();  // another device created it meanwhile
    if (!put.isSuccess()) fail(put.status, "envoi des réglages du coffre");
    storeBase(responseETag(put, ""), *local);
    return true;
  }
  if (!listing.isSuccess()) fail(listing.status, "consultation des réglages du coffre");
  const WebDAVMultistatus parsed =
      WebDAVMultistatusParser::parse(listing.body, "/remote.php/dav/files/" + credentials_.endpoints.loginName());
  const std::string listedETag = parsed.entries.empty() ? "" : parsed.entries[0].etag.value_or("");

  // Nothing moved on either side, so the download is skipped. An empty listed ETag proves nothing
  // and forces the read.
  if (!joining && base && local && *local == base->contents && !listedETag.empty() && base->etag == listedETag) return true;

  const HTTPClient::Fetched fetched = fetch(requests_.get(remotePath), VaultSettingsStore::maximumFileBytes, outcome);
  const HTTPResponse& download = fetched.response;
  if (!download.isSuccess()) fail(download.status, "lecture des réglages du coffre");
  if (fetched.tooLarge) throw remoteIdentityTooLarge();
  const std::string remoteETag = responseETag(download, listedETag);
  std::string remote;
  VaultSettings remoteSettings;
  try {
    remote = canonical(fetched.body.value_or(""));
    remoteSettings = VaultSettingsCoder::decode(remote);
  } catch (const Error&) {
    addAnomaly(outcome, Anomaly::actionFailed("réglages du coffre illisibles sur le serveur", std::nullopt));
    return false;
  }

  if (!local) {
    if (joining) throw SyncError::vaultChanged();
    writeLocal(remote);
    outcome.vaultFilesChanged = true;
    storeBase(remoteETag, remote);
    return true;
  }
  const VaultSettings localSettings = VaultSettingsCoder::decode(*local);
  if (localSettings.vaultId != remoteSettings.vaultId) {
    // Stays false if the folders cannot be examined: a doubt refuses the join.
    bool canJoin = false;
    try {
      canJoin = canJoinExistingVault();
    } catch (const Error&) {
    }
    VaultConflict conflict{localSettings.vaultId, remoteSettings.vaultId, canJoin,
                           credentials_.endpoints.fileURL(configuration_.remoteRoot).string()};
    // The accepted conflict must equal the one just found; if an identity, the address or the
    // emptiness changed since, the new conflict is reported instead.
    if (joining && *joining == conflict && conflict.canJoin) {
      checkCancellation();
      // Requests have run since the local file was read, so its identity is checked again just
      // before it is replaced.
      const std::optional<VaultSettings> again = settingsStore.loadSettings();
      if (!again || again->vaultId != conflict.localID) throw SyncError::vaultChanged();
      // The fresh state is saved before the identity is written. An interruption between the two
      // leaves the old identity with no sync records, and the next run finds the conflict again;
      // the reverse order could pair the new identity with the old vault's records.
      state = VaultSyncState::fresh(configuration_.remoteRoot);
      saveState(state);
      writeLocal(remote);
      storeBase(remoteETag, remote);
      outcome.vaultFilesChanged = true;
      return true;
    }
    addAnomaly(outcome, Anomaly::differentVault());
    outcome.vaultConflict = std::move(conflict);
    return false;
  }
  if (joining) throw SyncError::vaultChanged();

  // Only the remote can have changed, so it is taken whole: base A, local A, remote B gives local
  // B.
  if (base && *local == base->contents) {
    if (remote != *local) {
      writeLocal(remote);
      outcome.vaultFilesChanged = true;
    }
    storeBase(remoteETag, remote);
    return true;
  }
  // The local copy changed since the base, or there is no base; the merge sees only the two
  // current copies.
  const std::string merged = VaultSettingsCoder::encode(VaultFilesMerge::mergeSettings(localSettings, remoteSettings));
  if (merged == remote) {
    if (merged != *local) {
      writeLocal(merged);
      outcome.vaultFilesChanged = true;
    }
    storeBase(remoteETag, merged);
    return true;
  }
  // Conditional on the ETag just read, and sent before the local write: a refused upload leaves
  // the local file and the base as they were, for the next run to merge again.
  const HTTPResponse put = send(requests_.putData(remotePath, merged, remoteETag, false), outcome);
  if (put.status == 412) throw SyncError::vaultChanged();  // the remote copy changed since it was read
  if (!put.isSuccess()) fail(put.status, "envoi des réglages du coffre");
  if (merged != *local) {
    writeLocal(merged);
    outcome.vaultFilesChanged = true;
  }
  storeBase(responseETag(put, ""), merged);
  return true;
}

}  // namespace quorvane
