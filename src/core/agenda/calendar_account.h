// CalendarAccount: one CalDAV account configured for a vault (server, login, the collections
// found there, which of them are read and where new events and to-dos go), and what follows from
// those fields alone. No password or other secret is part of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/calendar/caldav_endpoints.h"
#include "core/calendar/caldav_records.h"
#include "core/calendar/calendar_object.h"
#include "core/common/date.h"
#include "core/common/json.h"
#include "core/common/uuid.h"

namespace quorvane {

struct CalendarAccount {
  Uuid id;
  std::string label;
  std::string server;  // as entered
  std::string loginName;
  std::vector<std::string> readPaths;
  std::optional<std::string> eventWritePath;
  std::optional<std::string> taskWritePath;
  std::vector<CalDAVCollection> discovered;  // in discovery order
  std::optional<Date> lastSuccessAt;         // kept as stored; nothing here sets it
  std::optional<std::string> lastFailure;    // kept as stored; nothing here sets it

  // The discovered collections named in readPaths, in discovery order, each once.
  std::vector<CalDAVCollection> readCollections() const;

  // The discovered collections that are writable and take the kind, in discovery order.
  std::vector<CalDAVCollection> writableCollections(CalendarObject::Kind kind) const;

  // The writable collection at the kind's write path; nothing when no path is set or it names
  // no such collection. There is no fallback to another collection.
  std::optional<CalDAVCollection> writeCollection(CalendarObject::Kind kind) const;

  // The endpoints of `server`, read as written (no trimming, no scheme added).
  // SyncError::invalidServerURL for a text that is no URL or that carries user information: a
  // login or password typed into the address would otherwise ride along in every description
  // of it. CalDAVEndpoints' own errors (insecureServerURL for http, invalidServerURL without a
  // host) pass unchanged.
  CalDAVEndpoints endpoints() const;

  // Keys are the field names; absent optional fields are left out; `id` upper-case.
  json::Object encode() const;
  // Every non-optional key required; `id` in either case; other keys ignored.
  // json::DecodingError otherwise.
  static CalendarAccount decode(const json::Reader& reader);

  friend bool operator==(const CalendarAccount&, const CalendarAccount&) = default;
};

}  // namespace quorvane
