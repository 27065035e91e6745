// LinuxAgenda: the four calendar network actions ("calendar-discover", "calendar-cache",
// "calendar-refresh", "calendar-write") for one CalDAV account and, except for discovery, one
// month. Built afresh for every request; the cache file in the request's state folder is the
// only thing that outlives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/agenda_formatter.h"
#include "bridge/calendar_write.h"
#include "bridge/network_records.h"
#include "core/agenda/calendar_cache_store.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/calendar_object_draft.h"
#include "core/calendar/instant_set.h"

namespace quorvane {

class NetworkBridge;

class LinuxAgenda {
 public:
  static constexpr std::string_view userAgent = "Quorvane Linux/1.2.0";
  static constexpr std::string_view stateKind = "caldav";
  // How long one calendar request may talk to the server, far beyond any real calendar's
  // refresh; past it the request fails as a time-out does and the cache stays as it was.
  static constexpr int deadlineSeconds = 180;

  // The bridge must outlive the agenda; only its state folder is used. CalDAV requests go
  // through the curl client unless a transport is given (tests script one), which must outlive
  // the agenda too.
  LinuxAgenda(const NetworkBridge& bridge, std::string productIdentifier, HTTPClient* transport = nullptr)
      : bridge_(&bridge), productIdentifier_(std::move(productIdentifier)), transport_(transport) {}

  const std::string& productIdentifier() const { return productIdentifier_; }

  // Whether the action is one of the four served here.
  static bool serves(std::string_view action);

  // Checks the request (address, login, then for discovery the password; for the others the
  // account and month, the month's range, the state folder, the cache and, when the server is
  // needed, the password), each refusal a BridgeError with its French text, then answers it.
  // The errors of the endpoints, the state folder, discovery, the refresh, the cache save and
  // the write pass unchanged. No error text carries the password.
  NetworkReply handle(const NetworkRequest& request) const;

  // Local midnight of the month's first day up to that of the next month, in the process's
  // zone. BridgeError "Mois invalide." unless the text is exactly "yyyy-MM" of a real month.
  static TimeWindow monthRange(std::string_view month);

  // A new formatter for the pattern in the process's current time zone.
  static AgendaFormatter formatter(std::string_view pattern);

  // The month's rows of the collections named in `paths`, sorted by start (undated last), title
  // and resource path, with the cache's refreshedAt. Reads the cache only; cannot fail.
  static NetworkReply rows(const CalendarCache& cache, const std::vector<std::string>& paths, TimeWindow range);

  // Creates, edits or removes one object on the server as the user saw it in the cache, and
  // words the outcome as the reply's message. Refusals are BridgeErrors with French texts;
  // nothing is sent once one is met. The cache is not touched.
  NetworkReply write(const CalendarWrite& write, const CalendarFeed& feed, const std::vector<CalDAVCollection>& collections,
                     const CalendarCache& cached, CalendarFeed::Outcome& outcome) const;

  // The draft to apply: `original` with the write's title, location, details and, for a to-do,
  // due date and status, or for an event, start and end. BridgeError for a blank title, a bad
  // date text, an event without start, or an end not after the start or of another form.
  static CalendarObject::Draft draft(const CalendarWrite& write, CalendarObject::Kind kind,
                                     const CalendarObject::Draft& original);

  // One date field: the original unchanged when the text is its rendering (so a TZID and
  // seconds survive an edit of something else), nothing for a blank text, a day for
  // "yyyy-MM-dd", a UTC time for "yyyy-MM-dd HH:mm" read in the process's zone. BridgeError
  // "Utilisez AAAA-MM-JJ ou AAAA-MM-JJ HH:MM." for anything else.
  static std::optional<ICalendarDate> date(const std::optional<std::string>& text,
                                           const std::optional<ICalendarDate>& original);

 private:
  const NetworkBridge* bridge_;
  std::string productIdentifier_;
  HTTPClient* transport_;
};

}  // namespace quorvane
