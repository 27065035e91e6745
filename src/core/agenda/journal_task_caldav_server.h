// The journal tasks' collection on a CalDAV server, through the CalDAV client: a full listing
// of the collection and conditional writes and removals.
#pragma once

#include "core/agenda/journal_task_sync.h"
#include "core/calendar/caldav_records.h"
#include "core/calendar/calendar_feed.h"

namespace quorvane {

class CalDAVJournalTaskServer final : public JournalTaskServer {
 public:
  // The feed is borrowed and must outlive the value; `outcome` counts every request sent.
  CalDAVJournalTaskServer(const CalendarFeed& feed, CalDAVCollection collection, Uuid accountID)
      : feed_(&feed), collection_(std::move(collection)), accountID_(accountID) {}

  const CalendarFeed::Outcome& outcome() const { return outcome_; }

  // Every object of the collection, listed in full (never by delta: the reconciliation must
  // see every to-do). A listing that failed is thrown as SyncError::malformedResponse with the
  // client's anomaly line rather than read as an empty collection, which would look as if
  // every object were gone; the client's failures propagate.
  std::vector<Object> list() override;
  // CalendarFeed::send with a pending write; its outcomes and failures.
  CalendarFeed::WriteOutcome put(const std::string& path, const std::string& icalendar,
                                 const std::optional<std::string>& etag, bool isCreation) override;
  CalendarFeed::WriteOutcome remove(const std::string& path, const std::optional<std::string>& etag) override;

 private:
  const CalendarFeed* feed_;
  CalDAVCollection collection_;
  Uuid accountID_;
  CalendarFeed::Outcome outcome_;
};

}  // namespace quorvane
