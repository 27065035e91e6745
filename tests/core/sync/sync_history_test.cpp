/*
 * Checks the history of sync runs kept in one JSON file: how a run's outcome and integrity report
 * are condensed into an entry, which bytes are written, and what is read back. Entry::make adds up
 * the counts and reduces the anomalies, append() puts the entry first in the file, and entries()
 * decodes the file again. The tests share no state, as each one that touches the disk has its own
 * temporary folder. Damaged content is tolerated when the history is read, whereas decoding a
 * single malformed entry throws.
 */
#include "core/sync/sync_history.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;
using Entry = SyncJournalEntry;

const MemoID kMemo = *MemoID::fromRawValue("01JNB0Z8K3QW5E7R9T2Y4V6P8M");

// Builds a failed background run moved by n seconds, which lets tests tell entries apart by time
// although they share one identifier. Its counts are chosen to be summed: 2 journal entries and 1
// audio file give 3 uploads, 40 and 7 requests give 47, and 1 memo and 3 journal entries give 4
// intact.
Entry sample(int n = 0) {
  SyncOutcome outcome;
  outcome.uploadedJournalEntries = 2;
  outcome.uploadedAudio = {kMemo};
  outcome.downloaded = {kMemo, kMemo};
  outcome.removedRemoteFiles = {"/a/b"};
  outcome.requestCount = 40;
  outcome.anomalies = {SyncAnomaly::differentVault(), SyncAnomaly::passLimitReached(4),
                       SyncAnomaly::actionFailed("lecture de /x", 412), SyncAnomaly::checksumMismatch(kMemo, "/p")};
  SyncIntegrityReport report;
  report.intact = {kMemo};
  report.journalIntact = 3;
  report.damaged = {kMemo};
  report.journalDamaged = {*Uuid::parse("8F14E45F-CEEA-467F-A8F1-0D53B1C7E0A1")};
  report.requestCount = 7;
  return Entry::make(*Uuid::parse("5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E"), Date{1'772'625'600.5 + n},
                     Date{1'772'625'660.9 + n}, Entry::Trigger::background, outcome,
                     Entry::Failure{Entry::Failure::Case::serverStatus, 503}, 5, report);
}

TEST(SyncHistory, FileBytes) {
  TempDir dir;
  FileSyncJournal history(dir / "deep/folder/history.json");
  EXPECT_TRUE(history.entries().empty());
  history.append(sample());
  // Keys are sorted and zero counts are written out. Anomalies lose their details, such as the
  // limit of 4 or the path, and keep the kind, a status and a memo identifier. Journal identifiers
  // are written in lower case.
  EXPECT_EQ(readFile(dir / "deep/folder/history.json"),
            R"([{"anomalies":[{"kind":"vaultKeyMismatch"},{"kind":"passLimitReached"},{"kind":"actionFailed","status":412},)"
            R"({"kind":"checksumMismatch","memoID":"01JNB0Z8K3QW5E7R9T2Y4V6P8M"}],"downloaded":2,"failure":{"serverStatus":{"_0":503}},)"
            R"("finishedAt":"2026-03-04T12:01:00Z","id":"5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E",)"
            R"("integrity":{"damaged":["01JNB0Z8K3QW5E7R9T2Y4V6P8M","8f14e45f-ceea-467f-a8f1-0d53b1c7e0a1"],"intact":4,"missing":[],"unverifiable":0},)"
            R"("merged":0,"movedToTrash":0,"pending":5,"removedFromServer":1,"requests":47,"startedAt":"2026-03-04T12:00:00Z",)"
            R"("trigger":"background","uploaded":3}])");
  Entry expected = sample();
  // Times are stored in whole seconds and cut, not rounded: 660.9 comes back as 660.
  expected.startedAt = Date{1'772'625'600};
  expected.finishedAt = Date{1'772'625'660};
  EXPECT_EQ(history.entries(), std::vector<Entry>{expected});
  EXPECT_FALSE(expected.succeeded());
}

TEST(SyncHistory, FailuresAndRecordsWithoutARun) {
  Entry entry = Entry::make(*Uuid::parse("5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E"), Date{0}, Date{0},
                            Entry::Trigger::manual, std::nullopt, Entry::Failure{Entry::Failure::Case::offline, 0}, 0,
                            SyncIntegrityReport{{}, {}, {}, {}, 0, 0, {}, {}, 7});
  // Without an outcome the requests are those of the integrity report alone.
  EXPECT_EQ(entry.requests, 7);
  EXPECT_TRUE(entry.anomalies.empty());
  EXPECT_EQ(json::write(entry.encode()["failure"], json::Style::compactSorted), R"({"offline":{}})");
  entry.failure.reset();
  EXPECT_TRUE(entry.succeeded());
  EXPECT_FALSE(entry.encode().contains("failure"));
  // A failure must hold exactly one known case, so an empty object, two keys and an unknown key
  // are each refused.
  for (const char* failure : {R"({})", R"({"offline":{},"other":{}})", R"({"elsewhere":{}})"}) {
    json::Object tree = entry.encode();
    tree["failure"] = json::Object::parse(failure);
    const json::Value value = json::parse(json::write(tree, json::Style::compactSorted));
    EXPECT_THROW(Entry::decode(json::Reader(value)), json::DecodingError) << failure;
  }
}

TEST(SyncHistory, KeepsTheNewest500AndEveryReadableRecord) {
  TempDir dir;
  FileSyncJournal history(dir / "history.json");
  json::Object full = json::Object::array();
  for (int i = 499; i >= 0; --i) full.push_back(sample(i).encode());  // newest first
  writeFile(dir / "history.json", json::write(full, json::Style::compactSorted));
  // The file already holds 500 entries, so this one pushes out the oldest, number 0, and leaves
  // 500 down to 1.
  history.append(sample(500));
  const std::vector<Entry> all = history.entries();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().startedAt, Date{1'772'625'600.0 + 500});
  EXPECT_EQ(all.back().startedAt, Date{1'772'625'600.0 + 1});

  // One record without "pending" is skipped; the others stay, and stay after the next append.
  std::string bytes = readFile(dir / "history.json");
  // The first match lies in the newest entry, and 12 is the length of the removed text with its
  // comma.
  bytes.replace(bytes.find(R"("pending":5,)"), 12, "");
  writeFile(dir / "history.json", bytes);
  EXPECT_EQ(history.entries().size(), 499u);
  history.append(sample(1000));
  // The 499 readable entries and the new one make 500, so the broken record takes up no place
  // within the limit.
  EXPECT_EQ(history.entries().size(), 500u);

  writeFile(dir / "history.json", "pas du JSON");
  EXPECT_TRUE(history.entries().empty());
  // Appending to an unreadable file starts a new history. The two entries have the same identifier
  // and both are kept.
  history.append(sample());
  history.append(sample());
  EXPECT_EQ(history.entries().size(), 2u);
  history.clear();
  history.clear();
  EXPECT_TRUE(history.entries().empty());
}

}  // namespace
}  // namespace quorvane
