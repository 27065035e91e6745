// The synchronisation actions: "sync" against a Nextcloud folder over HTTPS and "folder-sync"
// against a local folder served by the folder gateway, and the wording of a run's outcome.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "bridge/curl_http_client.h"
#include "bridge/linux_checksum.h"
#include "bridge/listing_cache.h"
#include "bridge/network_bridge.h"
#include "bridge/sync_reply.h"
#include "core/common/error.h"
#include "core/common/freed_memory.h"
#include "core/common/file_system.h"
#include "core/common/path_text.h"
#include "core/common/unicode_text.h"
#include "core/gateways/folder_gateway.h"
#include "core/http/sync_error.h"
#include "core/journalsync/journal_sync.h"
#include "core/journalsync/remote_identity_watch.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/wall_clock.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/server_address.h"
#include "core/sync/run_leftovers.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_planner.h"
#include "core/sync/sync_state_store.h"
#include "core/vault/vault_layout.h"
#include "core/vault/vault_settings.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNextcloudChunkingThreshold = 10'485'760;
constexpr int64_t kMaxPasses = 4;
// A run's walks, reads and downloads run on up to a dozen threads: three arenas held a 10,000-entry
// run a quarter lower than one arena per thread, for a few percent of its time (two arenas cost a
// third of it, one arena half).
constexpr int kAllocatorArenas = 3;
// Buffers from a megabyte up (state files, listings, replies) go straight back when freed: a
// 50,000-entry first run peaked some 20 MB lower, an unchanged one 17 MB.
constexpr size_t kSeparatelyMappedBytes = 1'048'576;

// Everything one engine works with, alive for the whole request. The engine sends through a
// watch on the transport, so the journal phase knows whether the remote folder was new; the
// journal phase sends through the engine's own client, so that the listing cache learns of its
// changes too.
class SyncSession {
 public:
  SyncSession(const fs::path& vault, const std::string& deviceID, const fs::path& stateFolder, HTTPClient& transport,
              std::string remoteRoot, int64_t chunkingThreshold, NextcloudCredentials credentials,
              std::optional<fs::path> listingCacheFile)
      : layout_(vault),
        memoStore_(layout_),
        stateStore_(stateFolder / "sync.json"),
        watch_(transport, identityPath(layout_, remoteRoot)),
        engine_(SyncEngine::Configuration{std::move(remoteRoot), std::string(NetworkBridge::userAgent), deviceID,
                                          chunkingThreshold, kMaxPasses, std::nullopt},
                watch_, layout_, memoStore_, stateStore_, std::move(credentials), checksum_, clock_,
                stateFolder / "scratch", std::move(listingCacheFile)),
        journal_(engine_, engine_.client(), stateStore_, layout_, checksum_, engine_.listingCache(), &watch_, {},
                 [this](ReadCache& cache) { return cachedMemoPaths(memoStore_, cache); }) {
    engine_.setJournalPhase([this](VaultSyncState& state, SyncOutcome& outcome) { journal_(state, outcome); });
  }
  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  SyncEngine& engine() { return engine_; }

 private:
  // Where the run's first listing looks for the vault identity file.
  static std::string identityPath(const VaultLayout& layout, const std::string& remoteRoot) {
    const fs::path relative = VaultSettingsStore(layout).settingsURL().lexically_relative(layout.root());
    return SyncPlanner::normalizeRoot(remoteRoot) + "/" + relative.generic_string();
  }

  VaultLayout layout_;
  FileSystemMemoStore memoStore_;
  FileSyncStateStore stateStore_;
  LinuxChecksum checksum_;
  SystemWallClock clock_;
  RemoteIdentityWatch watch_;
  SyncEngine engine_;
  JournalSync journal_;
};

bool isBlank(const std::optional<std::string>& text) {
  return !text || trimmingWhitespaceAndNewlines(*text).empty();
}

// Whether `inner` is `outer` or lies below it, by whole path components.
bool isWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer || outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

bool overlaps(const std::string& a, const std::string& b) { return isWithin(a, b) || isWithin(b, a); }

// A path cut at its first NUL byte would name another file than the one asked for.
void refuseNulBytes(const NetworkRequest& request) {
  for (const std::optional<std::string>* path : {&request.folder, &request.storage}) {
    if (*path && (*path)->find('\0') != std::string::npos) throw BridgeError("Chemin de fichier invalide.");
  }
}

// The folder gateway answers the engine with the statuses a server would give; a person who
// synchronises with a folder of this machine reads what the folder refused, never a status.
BridgeError localFolderFailure(const SyncError& error) {
  if (error.errorCase() == SyncError::Case::credentialsRevoked) {
    return BridgeError("Le dossier synchronisé a refusé une opération : elle est interdite à cet endroit.");
  }
  std::string line = "Le dossier synchronisé a refusé l’opération « " + error.detail() + " »";
  switch (error.status()) {
    case 404: return BridgeError(line + " : fichier ou dossier introuvable.");
    case 405: return BridgeError(line + " : un élément de ce nom existe déjà.");
    case 409:
      return BridgeError(line + " : un lien symbolique, un fichier spécial ou un fichier occupe la place d’un dossier.");
    case 412: return BridgeError(line + " : le fichier a changé entre-temps.");
    default: return BridgeError(line + ".");
  }
}

}  // namespace

NetworkReply NetworkBridge::synchronize(const NetworkRequest& request) const {
  const Url address = NextcloudServerAddress::parse(request.server.value_or(""));
  refuseNulBytes(request);
  if (isBlank(request.login)) throw BridgeError("Saisissez l’identifiant Nextcloud.");
  if (isBlank(request.password)) throw BridgeError("Saisissez un mot de passe d’application.");
  const std::optional<std::string> remoteFolder = RemoteFolder::normalize(request.folder.value_or(""));
  if (!remoteFolder) throw BridgeError("Choisissez un dossier distant sous la racine Nextcloud.");
  NextcloudEndpoints endpoints(address, *request.login);

  const fs::path stateFolder = stateDirectory(request, "nextcloud", {address.string(), *request.login, *remoteFolder});
  localFileSystem().createDirectories(stateFolder / "scratch");
  removeRunLeftovers(localFileSystem(), stateFolder);

  CurlHTTPClient transport;
  SyncSession session(vault_, deviceID_, stateFolder, transport, *remoteFolder, kNextcloudChunkingThreshold,
                      NextcloudCredentials{std::move(endpoints), *request.password},
                      stateFolder / "listing-cache.json");
  return run(session.engine(), request, "Nextcloud");
}

NetworkReply NetworkBridge::synchronizeFolder(const NetworkRequest& request) const {
  if (!request.folder || request.folder->empty() || request.folder->front() != '/') {
    throw BridgeError("Choisissez le dossier synchronisé.");
  }
  refuseNulBytes(request);
  const std::string folder = lexicalText(*request.folder);
  // Compared as written and again with links resolved: a link to the vault, into it or to one
  // of its parents would otherwise let the vault synchronise with itself.
  const std::string vault = lexicalText(vault_);
  FileSystem& files = localFileSystem();
  if (overlaps(folder, vault) ||
      overlaps(lexicalText(files.resolvedPath(folder)), lexicalText(files.resolvedPath(vault)))) {
    throw BridgeError("Le dossier synchronisé doit être distinct du coffre.");
  }
  // Every member is checked before anything is made: a refused request creates no folder.
  const fs::path stateFolder = stateDirectory(request, "folder", {folder});
  files.createDirectories(folder);
  files.createDirectories(stateFolder / "scratch");
  removeRunLeftovers(files, stateFolder);

  LinuxChecksum checksum;
  PlainFolderAccess access;
  FolderGateway gateway(folder, checksum, access);
  gateway.recordUploadsIn(stateFolder / "uploads-in-progress");
  SyncSession session(vault_, deviceID_, stateFolder, gateway, "/" + fs::path(folder).filename().string(),
                      std::numeric_limits<int64_t>::max(), FolderGateway::credentials(), std::nullopt);
  try {
    return run(session.engine(), request, "dossier");
  } catch (const SyncError& error) {
    if (error.errorCase() != SyncError::Case::unexpectedStatus &&
        error.errorCase() != SyncError::Case::credentialsRevoked)
      throw;
    throw localFolderFailure(error);
  }
}

NetworkReply NetworkBridge::run(SyncEngine& engine, const NetworkRequest& request, std::string_view service) const {
  limitAllocatorArenas(kAllocatorArenas);
  mapLargeBlocksApart(kSeparatelyMappedBytes);
  // What a killed request left half done in the memo folders is settled before the run reads
  // them, as before any other action; the journal's folders are settled by the walks that read
  // them.
  FileSystemMemoStore(VaultLayout(vault_)).recoverInterruptedChanges();
  SyncOutcome outcome = engine.synchronize();
  if (outcome.vaultConflict && request.remoteID && *request.remoteID == outcome.vaultConflict->remoteID &&
      outcome.vaultConflict->canJoin) {
    const VaultConflict joining = *outcome.vaultConflict;
    outcome = engine.synchronize(joining);
  }
  return syncReply(outcome, service);
}

}  // namespace quorvane
