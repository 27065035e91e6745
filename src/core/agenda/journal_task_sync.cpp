#include "core/agenda/journal_task_sync.h"

#include <map>

#include "core/agenda/journal_task_projection.h"
#include "core/agenda/journal_task_remote_write.h"
#include "core/calendar/calendar_object_draft.h"
#include "core/calendar/caldav_requests.h"
#include "core/calendar/icalendar.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_knowledge_status.h"

namespace quorvane {
namespace {

using Plan = JournalTaskReconciliation::Plan;
using Projection = JournalTaskProjection;

struct Head {
  JournalEntryFile file;
  JournalEntry entry;
};

struct ServerCopy {
  ICalendarComponent document;
  std::optional<std::string> etag;
};

// The one to-do of a projected document.
CalendarObject projected(const ICalendarComponent& document) { return CalendarObject::objects(document).front(); }

class Run {
 public:
  Run(const JournalEntryStore& store, JournalTaskServer& server, const JournalTaskSync::Settings& settings, Date now,
      JournalTaskLinks& links, JournalTaskSync::Report& report)
      : store_(store), server_(server), settings_(settings), now_(now), links_(links), report_(report) {}

  std::vector<JournalTaskReconciliation::Note> gatherNotes() {
    const JournalEntryStore::Contents contents = store_.load();
    // Headers only: the projection reads text, knowledge, organisation and dates, never media.
    std::map<Uuid, std::vector<std::pair<JournalEntryFile, JournalEntryStore::Record>>> byNote;
    for (auto& [file, record] : store_.currentRecords(contents.files)) {
      byNote[file.id()].emplace_back(file, std::move(record));
    }
    std::vector<JournalTaskReconciliation::Note> notes;
    for (auto& [id, records] : byNote) {
      JournalTaskReconciliation::Note note{id, {}, false, false, "", std::nullopt};
      for (const auto& [file, record] : records) note.heads.push_back(file.filename());
      if (records.size() == 1) {
        try {
          const JournalEntryFile& file = records.front().first;
          Head head{file, store_.listing(file, std::move(records.front().second), false).entry};
          note.isTask = Projection::isTask(head.entry);
          note.hasReview = head.entry.knowledge && head.entry.knowledge->reviewAt;
          note.digest = digestOf(Projection::task(head.entry, std::nullopt, settings_.productIdentifier, now_));
          if (auto review = Projection::review(head.entry, std::nullopt, settings_.productIdentifier, now_)) {
            note.reviewDigest = digestOf(*review);
          }
          heads_.insert_or_assign(id, std::move(head));
        } catch (const std::exception&) {
          // A head that cannot be read is left alone, objects included: without heads the note
          // is passed over, yet still no orphan.
          note.heads.clear();
        }
      }
      notes.push_back(std::move(note));
    }
    if (!contents.unreadable.empty()) {
      // The scan saw part of the archive only: a linked note missing from it may well exist, so
      // its objects must not be taken for orphans.
      for (const auto& [key, link] : links_.notes) {
        const auto id = Uuid::parse(key);
        if (id && !byNote.count(*id)) notes.push_back({*id, {}, false, false, "", std::nullopt});
      }
    }
    return notes;
  }

  std::map<std::string, JournalTaskReconciliation::Remote> gatherRemote() {
    std::map<std::string, JournalTaskReconciliation::Remote> remote;
    for (const JournalTaskServer::Object& object : server_.list()) {
      ICalendarComponent document;
      try {
        document = ICalendar::parse(object.icalendar);
      } catch (const ICalendarError&) {
        continue;  // not ours to judge: another client's unreadable resource stays as it is
      }
      for (const CalendarObject& item : CalendarObject::objects(document)) {
        const auto uid = item.uid();
        if (!uid || remote.count(*uid)) continue;
        remote.emplace(*uid, JournalTaskReconciliation::Remote{object.path, object.etag, digestOf(item)});
      }
      copies_.insert_or_assign(object.path, ServerCopy{std::move(document), object.etag});
    }
    return remote;
  }

  void pull(const JournalTaskReconciliation::Pull& pull) {
    const auto head = heads_.find(pull.noteID);
    const auto copy = copies_.find(pull.objectPath);
    if (head == heads_.end() || copy == copies_.end()) return;
    const std::string uid = pull.isReview ? Projection::reviewUID(pull.noteID) : Projection::uid(pull.noteID);
    const auto object = Projection::existing(uid, copy->second.document);
    if (!object) return;
    const CalendarObject merged = mergedWithBase(*object, pull, head->second);
    if (const auto change = Projection::change(merged, head->second.entry, settings_.timeZone)) {
      JournalEntryFile file = head->second.file;
      try {
        file = applyRemoteTask(store_, *change, head->second.file, now_);
      } catch (const JournalEntryError&) {
        // What the server holds cannot be a note (a category with a comma, a date beyond the
        // year 9999, too many tags…). The link stays as it was, so the object is read again
        // next time, and the rest of the run goes on.
        ++report_.refused;
        return;
      }
      head->second = Head{file, store_.read(file)};
      report_.pulled.push_back(file);
    }
    JournalTaskLink link = links_.link(pull.noteID).value_or(JournalTaskLink{});
    link.revision = head->second.file.filename();
    const std::string serverDigest = digestOf(*object);
    if (pull.isReview) {
      link.reviewPath = pull.objectPath;
      link.reviewETag = copy->second.etag;
      link.reviewDigest = serverDigest;
    } else {
      link.objectPath = pull.objectPath;
      link.etag = copy->second.etag;
      link.digest = serverDigest;
    }
    links_.setLink(link, pull.noteID);
    // What the note kept of its own (a change made on both sides) goes back to the server now.
    const auto document = project(head->second.entry, pull.isReview, copy->second.document);
    if (document && digestOf(*document) != serverDigest) {
      push(pull.noteID, pull.isReview, pull.objectPath, copy->second.etag, false);
    }
  }

  void push(const Uuid& noteID, bool isReview, const std::string& path,
            const std::optional<std::string>& etag, bool isCreation) {
    const auto head = heads_.find(noteID);
    if (head == heads_.end()) return;
    std::optional<ICalendarComponent> keeping;
    if (const auto copy = copies_.find(path); copy != copies_.end() && !isCreation) keeping = copy->second.document;
    const auto document = project(head->second.entry, isReview, keeping);
    if (!document) return;
    const CalendarFeed::WriteOutcome outcome = server_.put(path, ICalendar::data(*document), etag, isCreation);
    if (outcome.outcomeCase != CalendarFeed::WriteOutcome::Case::written) {
      // Refused because the server copy changed (or vanished) meanwhile: the link stays as it
      // was, so the next run pulls the change or writes the object again.
      ++report_.conflicts;
      return;
    }
    ++report_.written;
    JournalTaskLink link = links_.link(noteID).value_or(JournalTaskLink{
        "", CalDAVRequests::objectPath(settings_.collectionPath, Projection::uid(noteID)), std::nullopt, "",
        std::nullopt, std::nullopt, std::nullopt});
    link.revision = head->second.file.filename();
    if (isReview) {
      link.reviewPath = path;
      link.reviewETag = outcome.etag;
      link.reviewDigest = digestOf(*document);
    } else {
      link.objectPath = path;
      link.etag = outcome.etag;
      link.digest = digestOf(*document);
    }
    links_.setLink(link, noteID);
  }

  void drop(const JournalTaskReconciliation::Drop& drop) {
    const CalendarFeed::WriteOutcome outcome = server_.remove(drop.objectPath, drop.etag);
    if (outcome.outcomeCase != CalendarFeed::WriteOutcome::Case::removed) {
      ++report_.conflicts;
      return;
    }
    ++report_.removed;
    auto link = links_.link(drop.noteID);
    if (!link) return;
    if (link->objectPath == drop.objectPath) {
      links_.setLink(std::nullopt, drop.noteID);
    } else if (link->reviewPath == drop.objectPath) {
      link->reviewPath.reset();
      link->reviewETag.reset();
      link->reviewDigest.reset();
      links_.setLink(link, drop.noteID);
    }
  }

 private:
  std::string digestOf(const ICalendarComponent& document) const {
    return JournalTaskSync::digest(projected(document), store_.checksum());
  }
  std::string digestOf(const CalendarObject& object) const { return JournalTaskSync::digest(object, store_.checksum()); }

  std::optional<ICalendarComponent> project(const JournalEntry& entry, bool isReview,
                                            const std::optional<ICalendarComponent>& keeping) const {
    if (isReview) return Projection::review(entry, keeping, settings_.productIdentifier, now_);
    if (!Projection::isTask(entry)) return std::nullopt;
    return Projection::task(entry, keeping, settings_.productIdentifier, now_);
  }

  // When the note changed too since the exchange the link records, the fields the server left
  // as they were projected from that exchange's revision take the note's current values, so a
  // pull brings only what the server changed and keeps what the note changed.
  CalendarObject mergedWithBase(const CalendarObject& server, const JournalTaskReconciliation::Pull& pull,
                                const Head& head) const {
    if (pull.base == head.file.filename()) return server;
    std::optional<ICalendarComponent> base;
    try {
      base = project(store_.read(JournalEntryFile(pull.base, "")), pull.isReview, std::nullopt);
    } catch (const std::exception&) {
      return server;  // the base is gone (purged): the server copy is read as it is
    }
    const auto now = project(head.entry, pull.isReview, std::nullopt);
    if (!base || !now) return server;
    const CalendarObject::Draft baseDraft = projected(*base).draft();
    const CalendarObject::Draft headDraft = projected(*now).draft();
    CalendarObject merged = server;
    CalendarObject::Draft draft = merged.draft();
    if (draft.summary == baseDraft.summary) draft.summary = headDraft.summary;
    if (draft.due == baseDraft.due) draft.due = headDraft.due;
    if (draft.status == baseDraft.status) draft.status = headDraft.status;
    if (draft.categories == baseDraft.categories) draft.categories = headDraft.categories;
    merged.apply(draft, now_, false);
    return merged;
  }

  const JournalEntryStore& store_;
  JournalTaskServer& server_;
  const JournalTaskSync::Settings& settings_;
  Date now_;
  JournalTaskLinks& links_;
  JournalTaskSync::Report& report_;
  std::map<Uuid, Head> heads_;
  std::map<std::string, ServerCopy> copies_;  // by object path
};

}  // namespace

std::string JournalTaskSync::digest(const CalendarObject& object, const ChecksumProvider& checksum) {
  std::string text = "SUMMARY:" + object.summary().value_or("");
  text += "\nDUE:";
  if (const auto due = object.due()) {
    const ICalendarProperty property = due->property("DUE");
    for (const ICalendarParameter& parameter : property.parameters) text += parameter.name + "=" + parameter.value + ";";
    text += property.value;
  }
  text += "\nSTATUS:";
  if (const auto status = object.taskStatus()) text += rawValue(*status);
  text += "\nCATEGORIES:";
  for (const std::string& category : object.categories()) text += category + "\n";
  return checksum.sha256(std::string_view(text));
}

JournalTaskSync::Report JournalTaskSync::run(Date now) const {
  JournalTaskLinks links = links_->load();
  links.retarget(settings_.accountID, settings_.collectionPath);
  Report report;
  try {
    Run run(*store_, *server_, settings_, now, links, report);
    const auto notes = run.gatherNotes();
    const auto remote = run.gatherRemote();
    report.plan = JournalTaskReconciliation::plan(notes, remote, links, settings_.collectionPath);
    // Server changes first: a push from a head that a pull is about to replace would be wasted.
    for (const auto& pull : report.plan.pulls) run.pull(pull);
    for (const auto& push : report.plan.pushes) {
      run.push(push.noteID, push.isReview, push.objectPath, push.etag, push.isCreation);
    }
    for (const auto& drop : report.plan.drops) run.drop(drop);
  } catch (...) {
    links_->save(links);
    throw;
  }
  links_->save(links);
  return report;
}

}  // namespace quorvane
