// RemoteSnapshot: what the server holds under a vault's remote folder, in the form the sync
// planner compares with the local memos: the entries by remote path, the paths reported gone,
// the report's sync token, and whether the entries cover the whole surveyed tree.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/remote/webdav_entry.h"

namespace quorvane {

struct RemoteSnapshot {
  std::map<std::string, WebDAVEntry> entries;  // by remote path
  std::set<std::string> deletedPaths;
  std::optional<std::string> syncToken;
  bool isComplete = false;  // false when `entries` holds only the changes since a token

  friend bool operator==(const RemoteSnapshot&, const RemoteSnapshot&) = default;
};

}  // namespace quorvane
