// CalendarPendingWrite: one change to one calendar object on a CalDAV server as a self-contained
// value (the account, collection and object it concerns, store or remove, the document, the
// server version it was made from), with its JSON form for the outbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_object.h"
#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct CalendarPendingWrite {
  enum class Intent { save, remove };
  enum class Conflict { serverChanged, serverGone };

  Uuid id;
  Uuid accountID;
  std::string collectionPath;
  std::string objectPath;
  std::string uid;
  Intent intent = Intent::save;
  std::optional<std::string> icalendar;  // the whole document; absent for a removal
  std::optional<std::string> baseETag;   // absent for a creation
  bool isCreation = false;
  Date queuedAt;
  std::optional<Conflict> conflict;
  std::optional<std::string> serverCopy;
  std::optional<std::string> failure;
  int64_t attempts = 0;

  bool needsChoice() const { return conflict.has_value(); }
  // The events and to-dos of the document (of the server's copy); none when it is absent or
  // does not read.
  std::vector<CalendarObject> localObjects() const;
  std::vector<CalendarObject> serverObjects() const;

  // Keys are the field names; absent optional fields are left out. EncodingError for a date
  // outside the years 1 to 9999.
  json::Object encode() const;
  // json::DecodingError for a missing or mistyped required key or an unknown intent or conflict.
  static CalendarPendingWrite decode(const json::Reader& reader);

  friend bool operator==(const CalendarPendingWrite&, const CalendarPendingWrite&) = default;
};

}  // namespace quorvane
