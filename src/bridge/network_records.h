// What a network request carries in its `network` member, and what its reply carries back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/calendar_write.h"
#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct NetworkRequest {
  std::string action;
  std::optional<std::string> server, login, password, folder, storage, poll, token, remoteID;
  std::optional<Uuid> account;
  std::optional<std::string> month;
  std::optional<std::vector<std::string>> paths;
  std::optional<CalendarWrite> calendar;

  // Values are kept exactly as sent: the actions trim and check them in their own words.
  static NetworkRequest decode(const json::Reader& reader);
};

struct NetworkReply {
  std::optional<std::string> message;
  std::optional<bool> warning;
  std::optional<std::string> loginURL, poll, token, server, login, password;
  std::optional<bool> pending;
  std::optional<std::string> remoteID;
  std::optional<bool> canJoin;
  // Arrays whose elements are already in their records' JSON form (calendar collections,
  // agenda rows); the bridge carries them without looking inside.
  std::optional<json::Object> collections;
  std::optional<json::Object> occurrences;
  std::optional<Date> refreshedAt;

  json::Object encode() const;
};

}  // namespace quorvane
