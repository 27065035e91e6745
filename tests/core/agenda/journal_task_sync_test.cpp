// A reconciliation carried out against a collection in memory: notes published, server edits
// pulled back as revisions, local edits pushed, trashed notes removed, conflicts left to the
// next run, and nothing touched that this vault did not write.
#include <gtest/gtest.h>

#include "core/agenda/journal_task_projection.h"
#include "core/calendar/icalendar.h"
#include "journal_task_fixture.h"

namespace quorvane {
namespace {

using P = JournalTaskProjection;
using Status = JournalKnowledge::Status;

const Uuid a = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid b = *Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
const Uuid c = *Uuid::parse("cccccccc-0000-4000-8000-000000000003");
const std::string collection = "/anne/work/";

JournalKnowledge task(Status status, std::optional<Date> due = std::nullopt) {
  JournalKnowledge k;
  k.status = status;
  k.dueAt = due;
  return k;
}

class JournalTaskSyncTest : public testing::JournalTaskTest {
 public:
  JournalTaskSync::Report run(Date now = Date{1'800'000'000}) {
    return JournalTaskSync(store, links, server, {account, collection, "-//Quorvane//Test//FR", TimeZone::utc()})
        .run(now);
  }

  // The server's copy of a note's to-do, edited as another client would.
  void editOnServer(const std::string& uid, const std::function<void(CalendarObject&)>& edit) {
    for (auto& [path, resource] : server.resources) {
      ICalendarComponent document = ICalendar::parse(resource.icalendar);
      for (auto& child : document.children) {
        CalendarObject object{child};
        if (object.uid() != uid) continue;
        edit(object);
        child = object.component;
        server.store(path, ICalendar::render(document));
        return;
      }
    }
    FAIL() << "no object " << uid;
  }
  CalendarObject onServer(const std::string& uid) const {
    for (const auto& [path, resource] : server.resources) {
      for (const CalendarObject& object : CalendarObject::objects(ICalendar::parse(resource.icalendar))) {
        if (object.uid() == uid) return object;
      }
    }
    ADD_FAILURE() << "no object " << uid;
    return CalendarObject{};
  }

  testing::MemoryCollection server;
  Uuid account = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
};

TEST_F(JournalTaskSyncTest, PublishesThenFindsNothingToDo) {
  JournalKnowledge withReview = task(Status::inbox, Date{1'750'000'000});
  withReview.reviewAt = Date{1'760'000'000};
  create(a, "## Rapport\n\ncorps", task(Status::active));
  create(b, "Pas une tâche", std::nullopt);
  create(c, "Relire", withReview);

  const auto first = run();
  EXPECT_EQ(first.written, 3);
  EXPECT_EQ(server.resources.size(), 3u);
  EXPECT_EQ(onServer(P::uid(a)).summary(), "Rapport");
  EXPECT_EQ(onServer(P::reviewUID(c)).summary(), "Revoir : Relire");
  const JournalTaskLinks saved = links.load();
  EXPECT_EQ(saved.accountID, account);
  EXPECT_EQ(saved.collectionPath, collection);
  ASSERT_TRUE(saved.link(c));
  EXPECT_TRUE(saved.link(c)->reviewPath);
  EXPECT_EQ(saved.link(a)->etag, server.resources.at(saved.link(a)->objectPath).etag);

  const size_t revisions = revisionCount();
  const auto second = run(Date{1'800'000'100});
  EXPECT_EQ(second.plan, JournalTaskReconciliation::Plan());
  EXPECT_EQ(second.written, 0);
  EXPECT_EQ(revisionCount(), revisions);
}

TEST_F(JournalTaskSyncTest, AToDoCompletedElsewhereComesBackAsARevision) {
  const std::string text = "## **Rapport** final\n\n- point *un*\n";
  const JournalEntryFile original = create(a, text, task(Status::active), JournalOrganization({"projet", "b"}, {}));
  run();
  editOnServer(P::uid(a), [](CalendarObject& o) { o.setTaskStatus(Status::done, Date{1'800'000'050}); });

  const auto report = run(Date{1'800'000'100});
  ASSERT_EQ(report.pulled.size(), 1u);
  const JournalEntry pulled = head(a);
  EXPECT_EQ(pulled.text, text);
  EXPECT_EQ(pulled.knowledge->status, Status::done);
  EXPECT_EQ(pulled.organization, JournalOrganization({"projet", "b"}, {}));
  EXPECT_EQ(pulled.supersedes, std::vector<std::string>{original.filename()});
  EXPECT_EQ(links.load().link(a)->revision, report.pulled[0].filename());
  EXPECT_EQ(report.written, 0);  // the server already holds what the note now projects

  const auto after = run(Date{1'800'000'200});
  EXPECT_EQ(after.plan, JournalTaskReconciliation::Plan());
}

TEST_F(JournalTaskSyncTest, ChangesOnBothSidesAreMerged) {
  const JournalEntryFile first = create(a, "Appeler Anne\nsuite", task(Status::active, Date{1'750'000'000}));
  run();
  // The server completes the to-do while the note gets a new due date and a new second line.
  editOnServer(P::uid(a), [](CalendarObject& o) { o.setTaskStatus(Status::done, Date{1'800'000'050}); });
  store.update(first, "Appeler Anne\nautre suite", std::nullopt, Date{1'800'000'060}, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, std::nullopt, task(Status::active, Date{1'760'000'000}));

  const auto report = run(Date{1'800'000'100});
  EXPECT_EQ(report.plan.pulls.size(), 1u);
  const JournalEntry merged = head(a);
  EXPECT_EQ(merged.text, "Appeler Anne\nautre suite");
  EXPECT_EQ(merged.knowledge->status, Status::done);
  EXPECT_EQ(merged.knowledge->dueAt, Date{1'760'000'000});
  // What the note kept of its own went back to the server.
  EXPECT_EQ(onServer(P::uid(a)).due()->storedInstant(), Date{1'760'000'000});
  EXPECT_EQ(onServer(P::uid(a)).taskStatus(), Status::done);
  EXPECT_EQ(run(Date{1'800'000'200}).plan, JournalTaskReconciliation::Plan());
}

TEST_F(JournalTaskSyncTest, LocalEditsArePushedAndTrashedNotesRemoved) {
  JournalKnowledge withReview = task(Status::inbox);
  withReview.reviewAt = Date{1'760'000'000};
  const JournalEntryFile first = create(a, "Avant", withReview);
  run();
  const JournalEntryFile second = store.update(first, "Après", std::nullopt, Date{1'800'000'010});
  run(Date{1'800'000'020});
  EXPECT_EQ(onServer(P::uid(a)).summary(), "Après");
  EXPECT_EQ(onServer(P::reviewUID(a)).summary(), "Revoir : Après");
  EXPECT_EQ(links.load().link(a)->revision, second.filename());

  store.moveToTrash(second, Date{1'800'000'030});
  const auto report = run(Date{1'800'000'040});
  EXPECT_EQ(report.removed, 2);
  EXPECT_TRUE(server.resources.empty());
  EXPECT_EQ(links.load().link(a), std::nullopt);
}

TEST_F(JournalTaskSyncTest, ObjectsThisVaultDidNotWriteAreLeftAlone) {
  // Another vault's note, and an object of a note of this vault that was never synchronised.
  const std::string foreign = P::uid(b);
  server.store("/anne/work/foreign.ics",
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTODO\r\nUID:" + foreign +
                   "\r\nSUMMARY:Ailleurs\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  server.store("/anne/work/unreadable.ics", "not a calendar");
  create(a, "Ici", task(Status::inbox));
  const auto report = run();
  EXPECT_TRUE(report.plan.drops.empty());
  EXPECT_EQ(server.resources.size(), 3u);
  EXPECT_EQ(server.resources.at("/anne/work/unreadable.ics").icalendar, "not a calendar");
}

TEST_F(JournalTaskSyncTest, AWriteRefusedByTheServerIsPulledByTheNextRun) {
  const JournalEntryFile first = create(a, "Avant", task(Status::inbox));
  run();
  store.update(first, "Après", std::nullopt, Date{1'800'000'010});
  // Another client completes the to-do between the listing and the write.
  server.beforeWrite = [&] {
    server.beforeWrite = nullptr;
    editOnServer(P::uid(a), [](CalendarObject& o) { o.setTaskStatus(Status::done, Date{1'800'000'015}); });
  };
  const auto refused = run(Date{1'800'000'020});
  EXPECT_EQ(refused.conflicts, 1);
  EXPECT_EQ(onServer(P::uid(a)).summary(), "Avant");

  run(Date{1'800'000'030});
  EXPECT_EQ(head(a).text, "Après");
  EXPECT_EQ(head(a).knowledge->status, Status::done);
  EXPECT_EQ(onServer(P::uid(a)).summary(), "Après");
  EXPECT_EQ(onServer(P::uid(a)).taskStatus(), Status::done);
}

TEST_F(JournalTaskSyncTest, AServerChangeTheJournalCannotTakeIsCountedAndSkipped) {
  create(a, "Une", task(Status::inbox));
  create(b, "Deux", task(Status::inbox));
  run();
  // A comma inside a category would make a tag no note may hold.
  editOnServer(P::uid(a), [](CalendarObject& o) {
    o.component.set("CATEGORIES", ICalendarProperty{"CATEGORIES", {}, "Perso\\,nel"});
  });
  editOnServer(P::uid(b), [](CalendarObject& o) { o.setTaskStatus(Status::done, Date{1'800'000'050}); });
  const size_t revisions = revisionCount();
  const auto report = run(Date{1'800'000'100});
  EXPECT_EQ(report.refused, 1);
  EXPECT_EQ(report.pulled.size(), 1u);
  EXPECT_EQ(revisionCount(), revisions + 1);
  EXPECT_EQ(head(b).knowledge->status, Status::done);
  EXPECT_EQ(head(a).organization, std::nullopt);
}

TEST_F(JournalTaskSyncTest, ALinkedNoteMissingFromAnIncompleteScanIsNoOrphan) {
  const JournalEntryFile file = create(a, "Tâche", task(Status::inbox));
  run();
  // The note's revision cannot be seen, and the scan says it saw only part of the archive.
  const auto location = store.url(file);
  std::filesystem::rename(location, dir.path() / "aside.entry");
  std::filesystem::create_directory_symlink(dir.path(), store.directory() / "link");
  run(Date{1'800'000'100});
  EXPECT_EQ(server.resources.size(), 1u);

  // With the whole archive seen, the linked object of a note that is gone is removed.
  std::filesystem::remove(store.directory() / "link");
  const auto report = run(Date{1'800'000'200});
  EXPECT_EQ(report.removed, 1);
  EXPECT_TRUE(server.resources.empty());
}

TEST_F(JournalTaskSyncTest, LinksMadeForAnotherCollectionAreNotReused) {
  create(a, "Tâche", task(Status::inbox));
  run();
  JournalTaskLinks moved = links.load();
  moved.collectionPath = "/anne/other/";
  links.save(moved);
  run(Date{1'800'000'100});
  // Without usable links the object on the server is updated in place, never created twice.
  EXPECT_EQ(server.resources.size(), 1u);
  EXPECT_EQ(links.load().collectionPath, collection);
  EXPECT_TRUE(links.load().link(a));
}

}  // namespace
}  // namespace quorvane
