// What the engine deletes on the server wholesale: the day folders of the remote trash once
// they are older than the retention, and, on request, the vault's whole remote folder.
#include "core/http/sync_error.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"

namespace quorvane {

void SyncEngine::purgeRemoteTrashIfDue(VaultSyncState& state, Outcome& outcome) {
  if (!configuration_.trashRetention) return;
  const Date now = clock_.now();
  if (state.lastRemoteTrashPurge && now.secondsSince1970 - state.lastRemoteTrashPurge->secondsSince1970 < 86'400) return;

  const std::string trashFolder = planner_.remoteRoot() + "/.trash";
  const HTTPResponse listing = send(requests_.propfind(trashFolder, WebDAVRequests::Depth::one), outcome);
  if (listing.status != 404) {
    if (!listing.isSuccess()) throw SyncError::from(listing.status, "exploration de la corbeille");
    const WebDAVMultistatus parsed =
        WebDAVMultistatusParser::parse(listing.body, "/remote.php/dav/files/" + credentials_.endpoints.loginName());
    const double cutoff = now.secondsSince1970 - *configuration_.trashRetention;
    for (const WebDAVEntry& entry : parsed.entries) {
      if (!entry.isCollection || entry.path == trashFolder) continue;
      const std::string name = entry.filename();
      // Only the trash's own day folders: a server that lists deeper never leads the purge
      // into a folder below them, or anywhere else.
      if (entry.path != trashFolder + "/" + name || !isPlainPathComponent(name)) continue;
      const std::optional<Date> day = VaultLayout::trashDay(name);
      if (!day || day->secondsSince1970 >= cutoff) continue;
      const HTTPResponse removed = send(requests_.delete_(entry.path), outcome);
      if (!removed.isSuccess() && removed.status != 404) throw SyncError::from(removed.status, "purge de " + entry.path);
      outcome.purgedTrashDays.push_back(name);
    }
  }
  state.lastRemoteTrashPurge = now;
}

void SyncEngine::eraseRemoteVault() {
  // The top of the user's files holds far more than this vault.
  if (SyncPlanner::normalizeRoot(configuration_.remoteRoot).empty())
    throw SyncError::invalidServerURL("dossier distant à la racine des fichiers");
  const HTTPResponse response = client_.send(requests_.delete_(configuration_.remoteRoot));
  if (!response.isSuccess() && response.status != 404)
    throw SyncError::from(response.status, "suppression du coffre distant");
}

}  // namespace quorvane
