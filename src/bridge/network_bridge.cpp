/*
 * Routes a network request to the action it names, and derives the private state folder one
 * vault's synchronisation works in. The dispatch runs inside a single try block, so a SyncError
 * from whichever action ran meets the rewording in one place. Computing the state folder touches
 * no file beyond resolving the vault's path; the synchronisation actions create the folder
 * themselves.
 */
#include "bridge/network_bridge.h"

#include "bridge/agenda.h"
#include "bridge/linux_checksum.h"
#include "core/common/error.h"
#include "core/common/file_system.h"
#include "core/common/json.h"
#include "core/http/sync_error.h"

namespace quorvane {
namespace {

// The action table. Names are compared whole and case-sensitively: "Sync" is no action.
NetworkReply dispatch(const NetworkBridge& bridge, const NetworkRequest& request) {
  const std::string& action = request.action;
  if (action == "pair-start") return bridge.startPairing(request);
  if (action == "pair-poll") return bridge.pollPairing(request);
  if (action == "sync") return bridge.synchronize(request);
  if (action == "folder-sync") return bridge.synchronizeFolder(request);
  if (LinuxAgenda::serves(action)) {
    return LinuxAgenda(bridge, std::string(NetworkBridge::calendarProductIdentifier)).handle(request);
  }
  throw BridgeError("Action réseau inconnue.");
}

// The French text of the remote errors a user can act on; nothing for the others, whose plain
// description is shown.
std::optional<std::string> userText(const SyncError& error) {
  switch (error.errorCase()) {
    case SyncError::Case::insecureServerURL: return "Une adresse HTTPS est requise.";
    case SyncError::Case::unexpectedStatus:
      return "Le serveur a répondu HTTP " + std::to_string(error.status()) + " pendant l’opération « " +
             error.detail() + " ».";
    case SyncError::Case::credentialsRevoked:
      return "Accès refusé. Vérifiez le compte et son mot de passe d’application.";
    case SyncError::Case::loginTimedOut: return "L’appairage a expiré. Relancez la connexion.";
    case SyncError::Case::vaultChanged:
      return "Le coffre a changé pendant la synchronisation. Actualisez avant de réessayer.";
    default: return std::nullopt;
  }
}

}  // namespace

NetworkReply NetworkBridge::handle(const NetworkRequest& request) const {
  try {
    // The folder-sync action has already turned unexpectedStatus and credentialsRevoked into its
    // own wording, so those two cases arrive here only from the other actions.
    return dispatch(*this, request);
  } catch (const SyncError& error) {
    if (auto text = userText(error)) throw BridgeError(*std::move(text));
    // A bare throw passes on the same exception object, with its type and details intact.
    throw;
  }
}

std::filesystem::path NetworkBridge::stateDirectory(const NetworkRequest& request, std::string_view kind,
                                                    const std::vector<std::string>& parts) const {
  if (!request.storage || request.storage->empty() || request.storage->front() != '/') {
    throw BridgeError("Dossier de données utilisateur invalide.");
  }
  // Cut at a NUL byte, the path would name another folder than the one given.
  if (request.storage->find('\0') != std::string::npos) throw BridgeError("Chemin de fichier invalide.");
  // The JSON array keeps the borders between parts: "ab","c" and "a","bc" give different texts,
  // where plain joining would give one. Resolving the vault first lets two paths that reach it
  // through links share one state folder.
  json::Object key = json::Object::array();
  key.push_back(localFileSystem().resolvedPath(vault_).string());
  for (const auto& part : parts) key.push_back(part);
  // These exact bytes are hashed into the folder's name, so another style or order of parts would
  // lead an existing vault to a new folder, away from its saved state.
  const std::string text = json::write(key, json::Style::compactEscaped);
  const std::string name = LinuxChecksum().sha256(std::string_view(text));
  return std::filesystem::path(*request.storage) / kind / name;
}

}  // namespace quorvane
