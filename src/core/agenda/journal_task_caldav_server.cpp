#include "core/agenda/journal_task_caldav_server.h"

#include "core/agenda/calendar_cache.h"
#include "core/agenda/calendar_pending_write.h"
#include "core/http/sync_error.h"

namespace quorvane {

std::vector<JournalTaskServer::Object> CalDAVJournalTaskServer::list() {
  const size_t anomalies = outcome_.anomalies.size();
  CalendarCache none;
  none.accountID = accountID_;
  // To-dos are listed without a time range; the event window only bounds events, which the
  // reconciliation ignores.
  const Date now = Date::now();
  const auto refreshed = feed_->refresh({collection_}, none, now, now.adding(1), true, outcome_);
  if (outcome_.anomalies.size() > anomalies) throw SyncError::malformedResponse(outcome_.anomalies.back());
  std::vector<Object> objects;
  for (const CalendarCollectionCache& record : refreshed) {
    for (const CalendarCachedObject& object : record.objects) objects.push_back({object.path, object.etag, object.icalendar});
  }
  return objects;
}

CalendarFeed::WriteOutcome CalDAVJournalTaskServer::put(const std::string& path, const std::string& icalendar,
                                                        const std::optional<std::string>& etag, bool isCreation) {
  CalendarPendingWrite write;
  write.id = Uuid::random();
  write.accountID = accountID_;
  write.collectionPath = collection_.path;
  write.objectPath = path;
  write.intent = CalendarPendingWrite::Intent::save;
  write.icalendar = icalendar;
  write.baseETag = isCreation ? std::nullopt : etag;
  write.isCreation = isCreation;
  write.queuedAt = Date::now();
  return feed_->send(write, outcome_);
}

CalendarFeed::WriteOutcome CalDAVJournalTaskServer::remove(const std::string& path,
                                                           const std::optional<std::string>& etag) {
  CalendarPendingWrite write;
  write.id = Uuid::random();
  write.accountID = accountID_;
  write.collectionPath = collection_.path;
  write.objectPath = path;
  write.intent = CalendarPendingWrite::Intent::remove;
  write.baseETag = etag;
  write.queuedAt = Date::now();
  return feed_->send(write, outcome_);
}

}  // namespace quorvane
