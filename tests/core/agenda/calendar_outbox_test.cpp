/*
 * Queues calendar changes until they can be sent, merging a new write into a waiting one for the
 * same account and object path. A write in conflict leaves the ready list and is listed apart
 * until a choice is made, and later writes for its object queue beside it. The store keeps the
 * queue in one JSON file in the vault. An absent file loads as an empty queue, but a malformed one
 * or a newer schema throws, so unsent changes are not mistaken for an empty queue.
 */
#include "core/agenda/calendar_outbox.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Intent = CalendarPendingWrite::Intent;
using Conflict = CalendarPendingWrite::Conflict;

const Uuid accountA = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
const Uuid accountB = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
const Date nine = Date{1741942800};  // 2025-03-14T09:00:00Z

// Builds an edit of an existing object. Each call draws a random id, so two writes for the same
// path remain distinguishable, and tests can tell which one survived a merge.
CalendarPendingWrite write(const std::string& objectPath, Date queuedAt, Uuid account = accountA) {
  CalendarPendingWrite w;
  w.id = Uuid::random();
  w.accountID = account;
  w.collectionPath = "/cal/";
  w.objectPath = objectPath;
  w.uid = "u@x";
  w.intent = Intent::save;
  w.icalendar = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  w.baseETag = "e1";
  w.queuedAt = queuedAt;
  return w;
}

std::vector<Uuid> ids(const std::vector<CalendarPendingWrite>& writes) {
  std::vector<Uuid> out;
  for (const auto& w : writes) out.push_back(w.id);
  return out;
}

TEST(CalendarOutbox, EnqueueMergeTable) {
  struct Case {
    const char* name;
    bool firstCreation;
    std::optional<std::string> firstETag;
    bool secondCreation;
    std::optional<std::string> secondETag;
    Intent secondIntent;
    bool mergedCreation;
    std::optional<std::string> mergedETag;
  };
  // If either write is a creation, the merged one is a creation without an ETag, as the server's
  // version is not its base. Otherwise the newer ETag wins, and the stored one is kept when the
  // newer write has none: "A" then nothing gives "A", "A" then "B" gives "B".
  const Case cases[] = {
      {"two edits", false, "A", false, "B", Intent::save, false, "B"},
      {"edit without ETag keeps the stored one", false, "A", false, std::nullopt, Intent::save, false, "A"},
      {"creation then edit stays a creation", true, std::nullopt, false, "B", Intent::save, true, std::nullopt},
      {"edit then creation", false, "A", true, std::nullopt, Intent::save, true, std::nullopt},
      {"save then removal", false, "A", false, "B", Intent::remove, false, "B"},
      {"creation then removal", true, std::nullopt, false, "B", Intent::remove, true, std::nullopt},
  };
  for (const auto& c : cases) {
    CalendarOutbox outbox;
    auto first = write("/cal/a.ics", nine);
    first.isCreation = c.firstCreation;
    first.baseETag = c.firstETag;
    auto second = write("/cal/a.ics", nine.adding(300));
    second.isCreation = c.secondCreation;
    second.baseETag = c.secondETag;
    second.intent = c.secondIntent;
    // These fields differ from the first write on purpose, to show that the merge takes them from
    // the second, including its failure text and attempt count.
    second.collectionPath = "/moved/";
    second.uid = "other@x";
    second.icalendar = c.secondIntent == Intent::remove ? std::nullopt : std::optional<std::string>("new");
    second.failure = "échec";
    second.attempts = 3;
    outbox.enqueue(first);
    EXPECT_EQ(outbox.writes, std::vector<CalendarPendingWrite>{first}) << c.name;
    outbox.enqueue(second);
    ASSERT_EQ(outbox.writes.size(), 1u) << c.name;
    // All comes from the later write except the id and queue time, which stay those of the first,
    // and the two merged fields. The change so keeps its place in the queue, and its id remains
    // valid for update and remove.
    auto expected = second;
    expected.id = first.id;
    expected.queuedAt = nine;
    expected.isCreation = c.mergedCreation;
    expected.baseETag = c.mergedETag;
    EXPECT_EQ(outbox.writes[0], expected) << c.name;
  }
}

TEST(CalendarOutbox, SeparateWritesAndConflicts) {
  CalendarOutbox outbox;
  const auto a = write("/cal/a.ics", nine);
  const auto otherAccount = write("/cal/a.ics", nine, accountB);
  const auto otherPath = write("/cal/b.ics", nine);
  outbox.enqueue(a);
  outbox.enqueue(otherAccount);
  outbox.enqueue(otherPath);
  // Account and path together identify an object: the same path in another account, or another
  // path in the same account, is a separate write.
  EXPECT_EQ(outbox.writes.size(), 3u);

  // A write waiting for a choice is never merged into: the new one queues beside it.
  auto conflicted = a;
  conflicted.conflict = Conflict::serverChanged;
  outbox.update(conflicted);
  const auto later = write("/cal/a.ics", nine.adding(60));
  outbox.enqueue(later);
  EXPECT_EQ(ids(outbox.writes), (std::vector<Uuid>{a.id, otherAccount.id, otherPath.id, later.id}));
  EXPECT_EQ(ids(outbox.conflicts(accountA)), std::vector<Uuid>{a.id});
  // The conflicted write is held back, yet the later write for the same object is ready.
  EXPECT_EQ(ids(outbox.ready(accountA)), (std::vector<Uuid>{otherPath.id, later.id}));
  EXPECT_EQ(ids(outbox.ready(accountB)), std::vector<Uuid>{otherAccount.id});
  EXPECT_TRUE(outbox.conflicts(accountB).empty());

  // A conflict given by a merge is set in place, and cleared the same way.
  auto gone = write("/cal/b.ics", nine.adding(5));
  gone.conflict = Conflict::serverGone;
  outbox.enqueue(gone);
  // The merged write keeps the id of otherPath but takes the conflict from the newer one. Called
  // without an account, conflicts() looks across accounts.
  EXPECT_EQ(ids(outbox.conflicts()), (std::vector<Uuid>{a.id, otherPath.id}));

  // Drops the account's writes whatever their state, conflicted ones included, and leaves the
  // other account's alone.
  outbox.forget(accountA);
  EXPECT_EQ(ids(outbox.writes), std::vector<Uuid>{otherAccount.id});
}

TEST(CalendarOutbox, ReadyOrderIsStableByQueuedAt) {
  CalendarOutbox outbox;
  const auto late = write("/1.ics", nine.adding(60));
  const auto tieFirst = write("/2.ics", nine, accountB);
  const auto tieSecond = write("/3.ics", nine);
  const auto early = write("/4.ics", nine.adding(-60), accountB);
  // Queued as +60, 0, 0 and -60 seconds, on different paths so that nothing merges. Sorting by
  // time must leave the two equal ones in the order they were added, even across accounts.
  for (const auto& w : {late, tieFirst, tieSecond, early}) outbox.enqueue(w);
  EXPECT_EQ(ids(outbox.ready()), (std::vector<Uuid>{early.id, tieFirst.id, tieSecond.id, late.id}));
  EXPECT_EQ(ids(outbox.ready(accountA)), (std::vector<Uuid>{tieSecond.id, late.id}));
}

TEST(CalendarOutbox, RemoveAndUpdate) {
  CalendarOutbox outbox;
  const auto a = write("/a.ics", nine), b = write("/b.ics", nine);
  outbox.enqueue(a);
  outbox.enqueue(b);
  const auto before = outbox;
  outbox.remove(Uuid::random());
  // This write has the path of a queued one but a new id; update() matches by id alone, so nothing
  // changes.
  outbox.update(write("/a.ics", nine));  // an unknown id is not appended
  EXPECT_EQ(outbox, before);

  auto changed = b;
  changed.attempts = 4;
  changed.failure = "hors ligne";
  outbox.update(changed);
  EXPECT_EQ(outbox.writes[1], changed);
  // A failure text and a number of attempts do not call for a choice.
  EXPECT_FALSE(outbox.writes[1].needsChoice());
  outbox.remove(a.id);
  EXPECT_EQ(outbox.writes, std::vector<CalendarPendingWrite>{changed});
}

TEST(CalendarOutboxStore, FileRoundTripAndSchema) {
  TempDir dir;
  CalendarOutboxStore store{VaultLayout(dir.path())};
  EXPECT_EQ(store.fileURL(), dir / ".quorvane/calendar-outbox.json");
  EXPECT_EQ(store.load(), CalendarOutbox{});
  // Neither asking for the path nor loading may create the folder.
  EXPECT_FALSE(std::filesystem::exists(dir / ".quorvane"));

  CalendarOutbox outbox;
  // Carries a fraction of a second to show that the file keeps whole seconds.
  auto creation = write("/cal/a b.ics", Date{1741942800.75});
  creation.isCreation = true;
  creation.baseETag.reset();
  outbox.enqueue(creation);
  store.save(outbox);
  const std::string bytes = testing::readFile(store.fileURL());
  EXPECT_EQ(bytes.rfind("{\"schemaVersion\":1,\"writes\":[{\"accountID\":\"00000000-0000-4000-8000-00000000000A\"", 0), 0u)
      << bytes;
  EXPECT_NE(bytes.find("\"objectPath\":\"/cal/a b.ics\""), std::string::npos);  // slashes as they are
  EXPECT_NE(bytes.find("\"queuedAt\":\"2025-03-14T09:00:00Z\""), std::string::npos);
  // Unset optional members are left out instead of being written as null, and the text is compact,
  // on one line.
  for (const char* absent : {"baseETag", "conflict", "serverCopy", "failure", "\n", " :"}) {
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  }
  auto expected = outbox;
  expected.writes[0].queuedAt = nine;  // the fraction of a second does not survive the file
  EXPECT_EQ(store.load(), expected);

  testing::writeFile(store.fileURL(), R"({"schemaVersion":2,"writes":[]})");
  try {
    store.load();
    // Reached only if load() returns, which would mean the newer schema was accepted.
    ADD_FAILURE();
  } catch (const CalendarOutboxError& error) {
    EXPECT_EQ(error, CalendarOutboxError::unknownSchema(2));
    EXPECT_STREQ(error.what(), "unknownSchema(2)");
  }
  testing::writeFile(store.fileURL(), R"({"schemaVersion":0,"writes":[]})");
  // Schema 0 is accepted, and its number is kept: it is neither raised to 1 on loading nor on
  // saving.
  EXPECT_EQ(store.load(), (CalendarOutbox{0, {}}));
  store.save(CalendarOutbox{0, {}});
  EXPECT_EQ(testing::readFile(store.fileURL()), R"({"schemaVersion":0,"writes":[]})");

  // A cut text, a missing member at the top level and an incomplete write all throw; one bad write
  // fails the load instead of being skipped.
  for (const char* bad : {"{", R"({"writes":[]})", R"({"schemaVersion":1})",
                          R"({"schemaVersion":1,"writes":[{"id":"x"}]})"}) {
    testing::writeFile(store.fileURL(), bad);
    EXPECT_THROW(store.load(), json::DecodingError) << bad;
  }
}

}  // namespace
}  // namespace quorvane
