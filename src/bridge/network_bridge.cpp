#include "bridge/network_bridge.h"

#include "core/common/error.h"

namespace quorvane {

NetworkReply NetworkBridge::handle(const NetworkRequest&) const {
  // No network action is available in this build yet.
  throw BridgeError("Action réseau inconnue.");
}

}  // namespace quorvane
