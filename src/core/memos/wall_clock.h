// The source of the current date, injected wherever a component needs "now", so that tests can
// fix it.
#pragma once

#include "core/common/date.h"

namespace quorvane {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual Date now() const = 0;
};

// Reads the system clock on every call.
class SystemWallClock final : public WallClock {
 public:
  Date now() const override { return Date::now(); }
};

}  // namespace quorvane
