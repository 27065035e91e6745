// Runs the one vault action of a request that has no `network` member.
#pragma once

#include <filesystem>
#include <string>

#include "bridge/records.h"
#include "core/common/date.h"

namespace quorvane {

class Vault {
 public:
  Vault(std::filesystem::path root, std::string deviceID) : root_(std::move(root)), deviceID_(std::move(deviceID)) {}

  // Takes the current date once, so that every change of the action carries the same date, and
  // runs the action named exactly by `request.action`. BridgeError "Action inconnue." for any
  // other name; the failures of the action pass through unchanged.
  Reply handle(const Request& request) const;

  const std::filesystem::path& root() const { return root_; }
  const std::string& deviceID() const { return deviceID_; }

 private:
  std::filesystem::path root_;
  std::string deviceID_;
};

}  // namespace quorvane
