#include "bridge/vault.h"

#include <functional>
#include <string_view>

#include "core/common/error.h"

namespace quorvane {
namespace {

// An action that is known but whose implementation has not landed yet must never answer as
// if it had worked.
[[noreturn]] void notAvailable(std::string_view action) {
  throw BridgeError("L’action « " + std::string(action) + " » n’est pas encore disponible.");
}

}  // namespace

Reply Vault::handle(const Request& request) const {
  static constexpr std::string_view known[] = {"list",  "refresh", "open",  "create",     "save",   "trash",
                                               "restore", "resolve", "media", "transcript", "ingest", "export"};
  for (std::string_view action : known) {
    if (request.action == action) notAvailable(action);
  }
  throw BridgeError("Action inconnue.");
}

}  // namespace quorvane
