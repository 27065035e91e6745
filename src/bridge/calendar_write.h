// The event or to-do write that a "calendar-write" request carries in its `calendar` member.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct CalendarWrite {
  std::string operation;
  std::string collection;
  std::string kind;
  std::optional<std::string> title, start, end, due, location, details, status, path, uid, etag;
  std::optional<Uuid> creationID;

  // `operation`, `collection` and `kind` are required; the rest may be absent or null. A wrong
  // type, or a `creationID` that is not a UUID, is a json::DecodingError.
  static CalendarWrite decode(const json::Reader& reader);
};

}  // namespace quorvane
