// AgendaRow: one dated occurrence of an event or to-do as the month agenda lists it, with what
// the front end needs to show it and to offer an edit.
#pragma once

#include <optional>
#include <string>

#include "core/common/date.h"
#include "core/common/json.h"

namespace quorvane {

struct AgendaRow {
  std::string title;  // "Sans titre" without SUMMARY
  std::string kind;   // "VEVENT" or "VTODO"
  std::string collection;
  std::string calendarName;  // the collection's display name, else its path
  std::string path;          // of the cached resource
  std::optional<std::string> uid;
  std::optional<std::string> etag;
  std::optional<Date> start;
  std::optional<Date> end;
  bool allDay = false;
  std::optional<std::string> details;
  std::optional<std::string> location;
  std::optional<std::string> status;  // "inbox", "active", "done" or "archived"
  // The object's own DTSTART, DTEND and DUE as the edit fields show them, also for a computed
  // instance of a series; empty when absent.
  std::string startInput;
  std::string endInput;
  std::string dueInput;
  bool editable = false;  // a write may edit or remove it
  bool recurring = false;

  // Keys in member order, absent members left out. json::EncodingError for a date outside the
  // years 1 to 9999.
  json::Object encode() const;
};

}  // namespace quorvane
