/*
 * Adapts the journal task server interface to the calendar feed. A listing flattens the refreshed
 * collection records into plain objects, while a put or a removal is built as a pending write and
 * sent within the same call. The three operations share one outcome that keeps growing over the
 * life of the value, so a call that wants to know what it added has to compare before and after.
 */
#include "core/agenda/journal_task_caldav_server.h"

#include "core/calendar/calendar_cache.h"
#include "core/calendar/calendar_pending_write.h"
#include "core/http/sync_error.h"

namespace quorvane {

std::vector<JournalTaskServer::Object> CalDAVJournalTaskServer::list() {
  // Anomalies of earlier calls may still be in the outcome, so only growth past this count marks
  // the present listing as failed.
  const size_t anomalies = outcome_.anomalies.size();
  // A cache holding nothing but the account gives the refresh no earlier objects or state to start
  // from.
  CalendarCache none;
  none.accountID = accountID_;
  // To-dos are listed without a time range; the event window only bounds events, which the
  // reconciliation ignores.
  const Date now = Date::now();
  const auto refreshed = feed_->refresh({collection_}, none, now, now.adding(1), true, outcome_);
  // Tested before anything is copied out, so a partial listing never reaches the caller.
  if (outcome_.anomalies.size() > anomalies) throw SyncError::malformedResponse(outcome_.anomalies.back());
  std::vector<Object> objects;
  for (const CalendarCollectionCache& record : refreshed) {
    for (const CalendarCachedObject& object : record.objects) objects.push_back({object.path, object.etag, object.icalendar});
  }
  return objects;
}

namespace {

// A write of one object of the collection, queued now under a fresh identifier.
CalendarPendingWrite pendingWrite(const Uuid& accountID, const std::string& collectionPath, const std::string& path,
                                  CalendarPendingWrite::Intent intent) {
  CalendarPendingWrite write;
  write.id = Uuid::random();
  write.accountID = accountID;
  write.collectionPath = collectionPath;
  write.objectPath = path;
  write.intent = intent;
  write.queuedAt = Date::now();
  return write;
}

}  // namespace

CalendarFeed::WriteOutcome CalDAVJournalTaskServer::put(const std::string& path, const std::string& icalendar,
                                                        const std::optional<std::string>& etag, bool isCreation) {
  CalendarPendingWrite write = pendingWrite(accountID_, collection_.path, path, CalendarPendingWrite::Intent::save);
  write.icalendar = icalendar;
  // A creation has no earlier version to match, so an etag passed along with it is dropped.
  write.baseETag = isCreation ? std::nullopt : etag;
  write.isCreation = isCreation;
  return feed_->send(write, outcome_);
}

CalendarFeed::WriteOutcome CalDAVJournalTaskServer::remove(const std::string& path,
                                                           const std::optional<std::string>& etag) {
  CalendarPendingWrite write = pendingWrite(accountID_, collection_.path, path, CalendarPendingWrite::Intent::remove);
  // Unlike in put(), the etag goes through as given, including when it is absent.
  write.baseETag = etag;
  return feed_->send(write, outcome_);
}

}  // namespace quorvane
