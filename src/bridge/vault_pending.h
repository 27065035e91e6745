// The answer of an action whose journal side is not available in this build yet.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"

namespace quorvane {

[[noreturn]] inline void journalNotAvailable(std::string_view action) {
  throw BridgeError("L’action « " + std::string(action) + " » n’est pas encore disponible pour le journal.");
}

}  // namespace quorvane
