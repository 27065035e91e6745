// Runs a request that carries a `network` member: pairing, synchronisation and calendars.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/network_records.h"
#include "core/common/url.h"

namespace quorvane {

class SyncEngine;

class NetworkBridge {
 public:
  // Every request the network actions send says it comes from this client.
  static constexpr std::string_view userAgent = "Quorvane Linux/1.2.0";
  // The PRODID of every iCalendar document the calendar actions write.
  static constexpr std::string_view calendarProductIdentifier = "-//Quorvane//Linux Calendar//FR";

  NetworkBridge(std::filesystem::path vault, std::string deviceID) : vault_(std::move(vault)), deviceID_(std::move(deviceID)) {}

  // Runs the action the request names; the remote layer's errors that users meet are reworded
  // in French (an http address, refused credentials, an unexpected status, an expired pairing,
  // a vault changed under the run), every other error passes unchanged. BridgeError "Action
  // réseau inconnue." for an action that names no network action.
  NetworkReply handle(const NetworkRequest& request) const;

  // <storage>/<kind>/<hex SHA-256 of the compact JSON array of the vault's real path and the
  // parts>: the private folder of one vault and whatever the parts tell apart. Nothing is
  // created. BridgeError "Dossier de données utilisateur invalide." when `storage` is absent or
  // not absolute; FileSystemError when the vault's path cannot be resolved.
  std::filesystem::path stateDirectory(const NetworkRequest& request, std::string_view kind,
                                       const std::vector<std::string>& parts) const;

  // ---- Synchronisation -------------------------------------------------------------------

  // "sync": the vault against a folder of a Nextcloud server. BridgeError for a blank login,
  // a blank password or a remote folder that does not normalise; the address parser's and the
  // engine's errors pass on.
  NetworkReply synchronize(const NetworkRequest& request) const;
  // "folder-sync": the vault against a local folder outside it, created when missing.
  // BridgeError "Choisissez le dossier synchronisé." for a missing or relative folder, "Le
  // dossier synchronisé doit être distinct du coffre." for a folder that is, holds or lies in
  // the vault, as written or once links are resolved; file and engine errors pass on.
  NetworkReply synchronizeFolder(const NetworkRequest& request) const;
  // Runs the engine (twice when the request agrees to join the vault the first run found) and
  // words its outcome. `service` is "Nextcloud" or "dossier".
  NetworkReply run(SyncEngine& engine, const NetworkRequest& request, std::string_view service) const;

  // ---- Pairing ---------------------------------------------------------------------------

  // "pair-start": opens a login attempt on the typed server. BridgeError when the server sends
  // the user or the poll elsewhere; the address parser's and the login flow's errors pass on.
  NetworkReply startPairing(const NetworkRequest& request) const;
  // "pair-poll": asks once whether the user granted access. BridgeError "Appairage invalide."
  // for a missing or foreign poll address or a missing token, "Le serveur a changé pendant
  // l’appairage." for a grant naming another server; SyncError::loginTimedOut once expired.
  NetworkReply pollPairing(const NetworkRequest& request) const;
  // Whether `candidate` is an https URL of the same host and port (443 when absent) as `base`,
  // without user information; paths and queries do not count.
  static bool sameOrigin(const Url& base, const Url& candidate);

 private:
  std::filesystem::path vault_;
  std::string deviceID_;
};

}  // namespace quorvane
