// CalDAVCollection, one calendar collection as discovery reports it (kept in the calendar cache,
// the calendar settings and the reply), and CalDAVObjectRecord, one object as a listing or a
// fetch reports it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace quorvane {

struct CalDAVCollection {
  std::string path;  // decoded, as CalDAVEndpoints::path gives it
  std::optional<std::string> displayName;
  std::optional<std::string> color;
  std::set<std::string> components;  // upper-case; empty when the server did not say
  bool isWritable = false;
  std::optional<std::string> syncToken;
  std::optional<std::string> tag;

  // Every component when `components` is empty, else the upper-cased name is looked up.
  bool accepts(std::string_view component) const;
  bool holdsEvents() const { return accepts("VEVENT"); }
  bool holdsTasks() const { return accepts("VTODO"); }

  // Keys are the field names; optional fields only when present. The enclosing file decides
  // key order and slash escaping.
  json::Object encode() const;
  // `path`, `components` and `isWritable` required; absent or null optional members are none;
  // other keys ignored. json::DecodingError otherwise.
  static CalDAVCollection decode(const json::Reader& reader);

  friend bool operator==(const CalDAVCollection&, const CalDAVCollection&) = default;
};

struct CalDAVObjectRecord {
  std::string path;
  std::optional<std::string> etag;  // normalised: no "W/", no enclosing quotes
  std::optional<std::string> data;  // the iCalendar bytes when the response carried them

  friend bool operator==(const CalDAVObjectRecord&, const CalDAVObjectRecord&) = default;
};

}  // namespace quorvane
