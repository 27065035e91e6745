// JournalTaskSync: one reconciliation of the journal's task notes with one calendar collection,
// carried out: the notes' heads and the collection's to-dos are gathered, the plan is made, then
// pulls, pushes and drops are performed and the links record what was exchanged. The server is
// reached through JournalTaskServer, so the same run works over CalDAV or against a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/agenda/journal_task_links.h"
#include "core/agenda/journal_task_reconciliation.h"
#include "core/calendar/calendar_feed.h"
#include "core/calendar/calendar_object.h"
#include "core/calendar/time_zone.h"
#include "core/common/checksum.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

// One calendar collection as the reconciliation sees it.
class JournalTaskServer {
 public:
  struct Object {
    std::string path;
    std::optional<std::string> etag;
    std::string icalendar;
  };

  virtual ~JournalTaskServer() = default;
  // Every to-do resource of the collection with its body.
  virtual std::vector<Object> list() = 0;
  // Stores a document: created only when nothing is at the path, else only over `etag` (when
  // given). Version conflicts are outcomes; transport and server failures are thrown.
  virtual CalendarFeed::WriteOutcome put(const std::string& path, const std::string& icalendar,
                                         const std::optional<std::string>& etag, bool isCreation) = 0;
  virtual CalendarFeed::WriteOutcome remove(const std::string& path, const std::optional<std::string>& etag) = 0;
};

class JournalTaskSync {
 public:
  struct Settings {
    std::optional<Uuid> accountID;
    std::string collectionPath;
    std::string productIdentifier;
    TimeZone timeZone = TimeZone::utc();
  };

  struct Report {
    JournalTaskReconciliation::Plan plan;
    std::vector<JournalEntryFile> pulled;  // the revisions written from server changes
    int64_t written = 0;                  // objects stored on the server
    int64_t removed = 0;
    int64_t conflicts = 0;  // writes refused because the server copy changed meanwhile: the next run pulls them
    int64_t refused = 0;    // server changes the journal cannot take (invalid tags, dates out of range)
  };

  // Everything borrowed must outlive the value.
  JournalTaskSync(const JournalEntryStore& store, const JournalTaskLinkStore& links, JournalTaskServer& server,
                  Settings settings)
      : store_(&store), links_(&links), server_(&server), settings_(std::move(settings)) {}

  // One run at `now`. The links are saved whatever happens, with every exchange that completed,
  // so a failure part-way costs no lost bookkeeping; then the failure is thrown again: the
  // store's errors (a server change the journal refuses is only counted in `refused`), the
  // server's, and FileSystemError from saving the links.
  Report run(Date now) const;

  // What the digests of notes, links and server copies are taken of: the fields the projection
  // writes and reads back (summary, due date, status, categories), so a server that rewrites
  // stamps, folding or other properties changes no digest.
  static std::string digest(const CalendarObject& object, const ChecksumProvider& checksum);

 private:
  const JournalEntryStore* store_;
  const JournalTaskLinkStore* links_;
  JournalTaskServer* server_;
  Settings settings_;
};

}  // namespace quorvane
