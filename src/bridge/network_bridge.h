// Runs a request that carries a `network` member: pairing, synchronisation and calendars.
#pragma once

#include <filesystem>
#include <string>

#include "bridge/network_records.h"

namespace quorvane {

class NetworkBridge {
 public:
  NetworkBridge(std::filesystem::path vault, std::string deviceID) : vault_(std::move(vault)), deviceID_(std::move(deviceID)) {}

  // BridgeError "Action réseau inconnue." for an action that names no network action.
  NetworkReply handle(const NetworkRequest& request) const;

 private:
  std::filesystem::path vault_;
  std::string deviceID_;
};

}  // namespace quorvane
