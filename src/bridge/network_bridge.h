// Runs a request that carries a `network` member: pairing, synchronisation and calendars.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/network_records.h"

namespace quorvane {

class NetworkBridge {
 public:
  // The PRODID of every iCalendar document the calendar actions write.
  static constexpr std::string_view calendarProductIdentifier = "-//Quorvane//Linux Calendar//FR";

  NetworkBridge(std::filesystem::path vault, std::string deviceID) : vault_(std::move(vault)), deviceID_(std::move(deviceID)) {}

  // Runs the action the request names; the remote layer's errors that users meet are reworded
  // in French (an http address, refused credentials, an unexpected status), every other error
  // passes unchanged. BridgeError "Action réseau inconnue." for an action that names no network
  // action.
  NetworkReply handle(const NetworkRequest& request) const;

  // <storage>/<kind>/<hex SHA-256 of the compact JSON array of the vault's real path and the
  // parts>: the private folder of one vault and whatever the parts tell apart. Nothing is
  // created. BridgeError "Dossier de données utilisateur invalide." when `storage` is absent or
  // not absolute; FileSystemError when the vault's path cannot be resolved.
  std::filesystem::path stateDirectory(const NetworkRequest& request, std::string_view kind,
                                       const std::vector<std::string>& parts) const;

 private:
  std::filesystem::path vault_;
  std::string deviceID_;
};

}  // namespace quorvane
