// The reconciliation plan: the decision tables of the task and review objects, the order of the
// results, and the orphan pass, which deletes only objects the links record.
#include <gtest/gtest.h>

#include "core/agenda/journal_task_reconciliation.h"

namespace quorvane {

// GoogleTest finds these printers by argument-dependent lookup, so they must be in the namespace
// of the types they print, not in the unnamed one below. They make a failed comparison readable;
// "-" stands for an absent entity tag.
void PrintTo(const JournalTaskReconciliation::Push& p, std::ostream* os) {
  *os << "Push(" << p.noteID.lowerString() << ", " << p.revision << ", " << p.uid << ", " << p.objectPath << ", "
      << p.etag.value_or("-") << (p.isCreation ? ", creation" : "") << (p.isReview ? ", review" : "") << ")";
}
void PrintTo(const JournalTaskReconciliation::Pull& p, std::ostream* os) {
  *os << "Pull(" << p.noteID.lowerString() << ", " << p.base << ", " << p.objectPath << (p.isReview ? ", review" : "")
      << ")";
}
void PrintTo(const JournalTaskReconciliation::Drop& d, std::ostream* os) {
  *os << "Drop(" << d.noteID.lowerString() << ", " << d.objectPath << ", " << d.etag.value_or("-") << ")";
}
void PrintTo(const Uuid& id, std::ostream* os) { *os << id.lowerString(); }
// PrintToString goes through each vector and uses the printers above for its elements, in the
// order pushes, pulls, drops, branched notes.
void PrintTo(const JournalTaskReconciliation::Plan& plan, std::ostream* os) {
  *os << ::testing::PrintToString(plan.pushes) << " " << ::testing::PrintToString(plan.pulls) << " "
      << ::testing::PrintToString(plan.drops) << " " << ::testing::PrintToString(plan.branched);
}

namespace {

using R = JournalTaskReconciliation;

const Uuid a = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid b = *Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
const std::string collection = "/anne/work/";
// The UIDs are written out instead of computed, so that a change to their form would fail here and
// not pass unnoticed.
const std::string taskA = "aaaaaaaa-0000-4000-8000-000000000001@note.quorvane";
const std::string reviewA = "aaaaaaaa-0000-4000-8000-000000000001@revue.quorvane";

// A task with a single head and no review. Its default revision and digest match those of link(),
// so the two together describe a note that has not changed since the last exchange.
R::Note task(const Uuid& id, std::string head = "H", std::string digest = "D") {
  return R::Note{id, {std::move(head)}, true, false, std::move(digest), std::nullopt};
}

// Passes the link through setLink so that it is stored under the key form that lookups expect.
JournalTaskLinks linked(const Uuid& id, JournalTaskLink link) {
  JournalTaskLinks links;
  links.setLink(link, id);
  return links;
}

// Paths and tags start with "linked" or "l" here and with "server" or "s" in the remote objects,
// so an expected result shows which side a value was taken from.
JournalTaskLink link(std::string revision = "H", std::string digest = "D") {
  return JournalTaskLink{std::move(revision), "/linked/task.ics", "le", std::move(digest), std::nullopt, std::nullopt,
                         std::nullopt};
}

TEST(JournalTaskReconciliation, EmptyInputsGiveAnEmptyPlan) {
  EXPECT_EQ(R::plan({}, {}, JournalTaskLinks(), collection), R::Plan());
}

TEST(JournalTaskReconciliation, TaskObjectTable) {
  const R::Remote server{"/server/task.ics", "se", "D"};
  const R::Remote changed{"/server/task.ics", "se", "D2"};
  // The revision is fixed at "H"; the loop below adapts the real one before comparing.
  auto push = [](std::string path, std::optional<std::string> etag, bool creation) {
    return R::Push{a, "H", taskA, std::move(path), std::move(etag), creation, false};
  };
  // An absent link stands for a note that was never exchanged, and an absent remote for an object
  // the server does not list.
  struct Case {
    const char* name;
    R::Note note;
    std::optional<JournalTaskLink> link;
    std::optional<R::Remote> remote;
    R::Plan expected;
  };
  // The link's digest is the common base. If the server's differs from it, the object is pulled,
  // even when the note changed too, and the pull names the linked revision "H" as its base, not
  // "H2". Otherwise a new head or a different note digest leads to a push. A new object's path is
  // the collection plus the UID with "@" turned into "-" and ".ics" added.
  const Case cases[] = {
      {"new", task(a), std::nullopt, std::nullopt,
       {{push("/anne/work/aaaaaaaa-0000-4000-8000-000000000001-note.quorvane.ics", std::nullopt, true)}, {}, {}, {}}},
      {"links lost, object on the server", task(a), std::nullopt, server, {{push("/server/task.ics", "se", false)}, {}, {}, {}}},
      {"object vanished", task(a), link(), std::nullopt, {{push("/linked/task.ics", std::nullopt, true)}, {}, {}, {}}},
      {"changed on the server", task(a), link(), changed, {{}, {{a, "H", "/server/task.ics", false}}, {}, {}}},
      {"changed on both sides", task(a, "H2"), link(), changed, {{}, {{a, "H", "/server/task.ics", false}}, {}, {}}},
      {"note changed", task(a, "H2"), link(), server, {{push("/server/task.ics", "se", false)}, {}, {}, {}}},
      {"renders differently", task(a, "H", "D3"), link(), server, {{push("/server/task.ics", "se", false)}, {}, {}, {}}},
      {"unchanged", task(a), link(), server, {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, R::Remote> remote;
    if (c.remote) remote[taskA] = *c.remote;
    JournalTaskLinks links;
    // Setting an absent link leaves the map empty, which is the state the first two cases need.
    links.setLink(c.link, a);
    auto plan = R::plan({c.note}, remote, links, collection);
    // A push must carry the note's current head. If it does, it is rewritten to "H" to match the
    // helper: a note at "H2" pushed as "H2" passes, while one pushed as "H" becomes "?" and fails.
    if (plan.pushes.size() == 1) plan.pushes[0].revision = plan.pushes[0].revision == c.note.heads[0] ? "H" : "?";
    EXPECT_EQ(plan, c.expected) << c.name;
  }
}

TEST(JournalTaskReconciliation, ReviewObjectTable) {
  auto note = [](bool hasReview, std::optional<std::string> reviewDigest, std::string head = "H") {
    return R::Note{a, {std::move(head)}, true, hasReview, "D", std::move(reviewDigest)};
  };
  JournalTaskLink withReview = link();
  withReview.reviewPath = "/linked/review.ics";
  withReview.reviewETag = "lre";
  withReview.reviewDigest = "RD";
  // Has a review path and tag but no digest. Without a digest there is nothing to compare with, so
  // the review is treated as not linked.
  JournalTaskLink pathOnly = withReview;
  pathOnly.reviewDigest.reset();
  const R::Remote server{"/server/review.ics", "sre", "RD"};
  const R::Remote changed{"/server/review.ics", "sre", "RD2"};
  auto push = [](std::string path, std::optional<std::string> etag, bool creation) {
    return R::Push{a, "H", reviewA, std::move(path), std::move(etag), creation, true};
  };
  // The drop uses the path and tag from the link, although the server lists the object with
  // others. A drop with the linked tag can be refused if the object has changed since.
  const R::Drop drop{a, "/linked/review.ics", "lre"};
  const std::string newPath = "/anne/work/aaaaaaaa-0000-4000-8000-000000000001-revue.quorvane.ics";
  struct Case {
    const char* name;
    R::Note note;
    JournalTaskLink link;
    std::optional<R::Remote> remote;
    std::vector<R::Push> pushes;
    std::vector<R::Pull> pulls;
    std::vector<R::Drop> drops;
  };
  // Follows the same rules as the task table, with two additions: a linked review is dropped once
  // the note has no review, and a note with a review but no digest for it gives no action. A link
  // without a digest gets a new path, not the linked one.
  const Case cases[] = {
      {"review date removed", note(false, std::nullopt), withReview, server, {}, {}, {drop}},
      {"no review, none linked", note(false, std::nullopt), link(), server, {}, {}, {}},
      {"new review", note(true, "RD"), link(), std::nullopt, {push(newPath, std::nullopt, true)}, {}, {}},
      {"linked without digest", note(true, "RD"), pathOnly, std::nullopt, {push(newPath, std::nullopt, true)}, {}, {}},
      {"unlinked, on the server", note(true, "RD"), link(), server, {push("/server/review.ics", "sre", false)}, {}, {}},
      {"vanished", note(true, "RD"), withReview, std::nullopt, {push("/linked/review.ics", std::nullopt, true)}, {}, {}},
      {"changed on the server", note(true, "RD"), withReview, changed, {}, {{a, "H", "/server/review.ics", true}}, {}},
      {"note changed", note(true, "RD", "H2"), withReview, server, {push("/server/review.ics", "sre", false)}, {}, {}},
      {"renders differently", note(true, "RD3"), withReview, server, {push("/server/review.ics", "sre", false)}, {}, {}},
      {"no review digest", note(true, std::nullopt), withReview, server, {}, {}, {}},
      {"unchanged", note(true, "RD"), withReview, server, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The task object agrees with its link, so it gives no pull or drop that would mix with those
    // of the review.
    std::map<std::string, R::Remote> remote{{taskA, R::Remote{"/linked/task.ics", "le", "D"}}};
    if (c.remote) remote[reviewA] = *c.remote;
    auto plan = R::plan({c.note}, remote, linked(a, c.link), collection);
    // The cases with head "H2" also push the task itself, so those pushes are removed before
    // comparing.
    std::erase_if(plan.pushes, [](const R::Push& p) { return !p.isReview; });
    // The revision is not under test in this table; the task table covers it.
    for (auto& p : plan.pushes) p.revision = "H";
    EXPECT_EQ(plan.pushes, c.pushes) << c.name;
    EXPECT_EQ(plan.pulls, c.pulls) << c.name;
    EXPECT_EQ(plan.drops, c.drops) << c.name;
  }
}

TEST(JournalTaskReconciliation, OrderOfResultsAndNotesThatAreNotTasks) {
  // A new task with a review: task before review.
  R::Note withReview{a, {"H"}, true, true, "D", "RD"};
  // The review names the task as its parent, so the task has to come first.
  const auto created = R::plan({withReview}, {}, JournalTaskLinks(), collection);
  ASSERT_EQ(created.pushes.size(), 2u);
  EXPECT_FALSE(created.pushes[0].isReview);
  EXPECT_TRUE(created.pushes[1].isReview);

  // A note that stopped being a task drops its linked objects with the linked entity tags;
  // without a link nothing happens, whatever the server holds under its UIDs.
  JournalTaskLink both = link();
  both.reviewPath = "/linked/review.ics";
  both.reviewETag = "lre";
  R::Note plain{a, {"H"}, false, false, "", std::nullopt};
  // The server's path and tag differ from the linked ones, so the expected drops can come from the
  // link alone.
  const std::map<std::string, R::Remote> remote{{taskA, R::Remote{"/s/t.ics", "x", "D"}}};
  EXPECT_EQ(R::plan({plain}, remote, linked(a, both), collection).drops,
            (std::vector<R::Drop>{{a, "/linked/task.ics", "le"}, {a, "/linked/review.ics", "lre"}}));
  EXPECT_EQ(R::plan({plain}, remote, JournalTaskLinks(), collection), R::Plan());

  // Two heads: only branched, and its objects are no orphans. No heads: nothing at all.
  R::Note branched{a, {"H1", "H2"}, true, false, "D", std::nullopt};
  R::Note headless{b, {}, true, false, "D", std::nullopt};
  JournalTaskLinks links = linked(a, link());
  links.setLink(link(), b);
  const std::map<std::string, R::Remote> both2{
      {taskA, R::Remote{"/linked/task.ics", "x", "D2"}},
      {"bbbbbbbb-0000-4000-8000-000000000002@note.quorvane", R::Remote{"/linked/task.ics", "y", "D2"}}};
  // Just the note with two heads is reported; the one without heads appears nowhere, not even as
  // an orphan.
  EXPECT_EQ(R::plan({branched, headless}, both2, links, collection), (R::Plan{{}, {}, {}, {a}}));
}

// None of these three notes is passed to the plan, so a drop can come from the orphan pass alone.
// That pass needs a link for the note and the same path as the one recorded.
TEST(JournalTaskReconciliation, OrphansAreDroppedOnlyWhenTheLinksRecordThem) {
  const Uuid c = *Uuid::parse("cccccccc-0000-4000-8000-000000000003");
  const Uuid d = *Uuid::parse("dddddddd-0000-4000-8000-000000000004");
  JournalTaskLinks links;
  // The links keep the tag "le", unlike the remote objects, so the expected drops show that
  // orphans are deleted with the server's current tag.
  JournalTaskLink forB = link();
  forB.objectPath = "/anne/work/b.ics";
  forB.reviewPath = "/anne/work/b-review.ics";
  links.setLink(forB, b);
  JournalTaskLink forC = link();
  forC.objectPath = "/anne/work/c.ics";
  links.setLink(forC, c);
  JournalTaskLink forD = link();
  forD.objectPath = "/anne/work/d.ics";
  links.setLink(forD, d);

  // The map sorts by UID whatever the order written here. For one note, "@note" sorts before
  // "@revue", so its task comes before its review.
  std::map<std::string, R::Remote> remote{
      // Recorded by the links: dropped, with the server's path and tag, in ascending UID order.
      {"cccccccc-0000-4000-8000-000000000003@note.quorvane", {"/anne/work/c.ics", "ce", "x"}},
      {"bbbbbbbb-0000-4000-8000-000000000002@revue.quorvane", {"/anne/work/b-review.ics", "bre", "x"}},
      {"bbbbbbbb-0000-4000-8000-000000000002@note.quorvane", {"/anne/work/b.ics", "be", "x"}},
      // The same UID at another path than the one recorded: another vault's copy of the note.
      {"dddddddd-0000-4000-8000-000000000004@note.quorvane", {"/anne/work/elsewhere.ics", "de", "x"}},
      // A note never linked here (another vault, or not synchronised yet): untouched.
      {"eeeeeeee-0000-4000-8000-000000000005@note.quorvane", {"/anne/work/e.ics", "ee", "x"}},
      // A linked review UID whose link records no review object.
      {"cccccccc-0000-4000-8000-000000000003@revue.quorvane", {"/anne/work/c-review.ics", "cre", "x"}},
      // Not ours, or not a UUID.
      {"meeting-1@example.com", {"/anne/work/m.ics", "me", "x"}},
      {"not-a-uuid@note.quorvane", {"/anne/work/n.ics", "ne", "x"}},
      // The note is in the list: decided by the tables, never an orphan.
      {taskA, {"/linked/task.ics", "le", "D"}},
  };
  // The link for the listed note is added to a copy, so it is unchanged on both sides and adds
  // nothing to the plan.
  const auto plan = R::plan({task(a)}, remote, [&] {
    JournalTaskLinks all = links;
    all.setLink(link(), a);
    return all;
  }(), collection);
  EXPECT_EQ(plan.drops, (std::vector<R::Drop>{{b, "/anne/work/b.ics", "be"},
                                              {b, "/anne/work/b-review.ics", "bre"},
                                              {c, "/anne/work/c.ics", "ce"}}));
  // A linked note that is no longer in the list is not pushed again; its object is dropped or left
  // alone.
  EXPECT_TRUE(plan.pushes.empty());
}

}  // namespace
}  // namespace quorvane
