// Purge records byte for byte, their checks, the adoption of records and revisions from other
// devices, and the trash purge over histories with live and trashed heads.
#include "core/vault/memo_id.h"
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const Date created{1'700'000'000};
const Date later{1'700'000'100};

// Gives the exact bytes expected from the store, without spaces: names a and b become
// {"names":["a","b"]}. It keeps the given order and escapes nothing, so callers must sort the
// names first when comparing with a record the store wrote.
std::string record(const std::vector<std::string>& names) {
  std::string out = "{\"names\":[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  return out + "]}";
}

// A well-formed name for a revision that need not exist; records are checked by the form of their
// names.
std::string revisionName(int n) { return JournalEntryFile::filename(uuid(n), std::string(64, 'a')); }

class PurgeRecords : public StoreTest {
 public:
  // The name depends on every byte, so even an added space calls for another name.
  std::string nameOf(std::string_view data) { return checksum.sha256(data) + ".purge"; }
  // Looks at the disk instead of asking the store, so files left by a refused adoption would be
  // counted too.
  std::vector<std::string> recordFiles() const {
    std::vector<std::string> out;
    for (const std::string& path : filesOnDisk()) {
      if (path.starts_with(".purged/")) out.push_back(path);
    }
    return out;
  }
};

TEST_F(PurgeRecords, StoreWithoutRecordsPurgesNothingAndCreatesNothing) {
  EXPECT_TRUE(store.purgedFilenames().empty());
  EXPECT_TRUE(store.purgedMemoIDs().empty());
  EXPECT_TRUE(store.purgeRecords().empty());
  EXPECT_FALSE(fs::exists(store.layout().purgedDirectory()));
}

TEST_F(PurgeRecords, RecordChecks) {
  std::vector<std::string> twentyThousand;
  for (int i = 0; i < 20'000; ++i) twentyThousand.push_back(revisionName(i + 1));
  auto tooMany = twentyThousand;
  // One name more than the 20,000 that are still accepted, which pins the limit from both sides.
  tooMany.push_back(revisionName(20'001));
  // The part after the prefix has 26 characters; the refused variants change its length, its case
  // or its alphabet.
  const std::string memo = "memo:01ARZ3NDEKTSV4RRFFQ69G5FAV";
  struct Case {
    const char* name;
    std::string data;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"20,000 names", record(twentyThousand), ""},
      {"20,001 names", record(tooMany), "invalidEntry"},
      {"no names", record({}), "invalidEntry"},
      {"a name twice", record({revisionName(1), revisionName(1)}), "invalidEntry"},
      {"a memo", record({memo}), ""},
      {"a memo with I", record({"memo:01ARZ3NDEKTSV4RRFFQ69G5FAI"}), "invalidEntry"},
      {"a memo in lower case", record({"memo:01arz3ndektsv4rrffq69g5fav"}), "invalidEntry"},
      {"a memo of 25 characters", record({"memo:01ARZ3NDEKTSV4RRFFQ69G5FA"}), "invalidEntry"},
      {"a memo of 27 characters", record({"memo:01ARZ3NDEKTSV4RRFFQ69G5FAVV"}), "invalidEntry"},
      {"a name that is no revision", record({"notes.txt"}), "invalidFilename"},
      {"a path instead of a name", record({"journal/" + revisionName(1)}), "invalidFilename"},
      {"not JSON", "names", "dataCorrupted"},
  };
  for (const Case& c : cases) {
    // Each record is offered under the right name for its bytes, so a refusal comes from the
    // content and not from the checksum.
    std::string failure = failureOf([&] { store.adoptPurgeRecord(nameOf(c.data), c.data); });
    // Decoding errors carry longer messages, so they are reduced to one word that the table can
    // compare.
    if (failure.find("dataCorrupted") != std::string::npos || failure.find("typeMismatch") != std::string::npos) {
      failure = "dataCorrupted";
    }
    EXPECT_EQ(failure, c.failure) << c.name;
  }
  const std::string valid = record({revisionName(2)});
  EXPECT_EQ(failureOf([&] { store.adoptPurgeRecord(std::string(64, 'a') + ".purge", valid); }), "checksumMismatch");
  std::string upper = nameOf(valid);
  // Changes only the 64 hex digits and leaves the .purge ending alone: the same digest in upper
  // case still does not match.
  std::transform(upper.begin(), upper.begin() + 64, upper.begin(), ::toupper);
  EXPECT_EQ(failureOf([&] { store.adoptPurgeRecord(upper, valid); }), "checksumMismatch");
  // The padding alone exceeds 4,000,000 bytes. Adoption reports tooLarge, while an oversized file
  // already in the folder is reported as invalidEntry in a later test.
  std::string big = "{\"names\":[\"" + revisionName(3) + "\"],\"pad\":\"" + std::string(4'000'001, 'x') + "\"}";
  EXPECT_EQ(failureOf([&] { store.adoptPurgeRecord(nameOf(big), big); }), "tooLarge");
  // Only the two accepted cases, the 20,000 names and the single memo, left a file; the refused
  // ones left nothing.
  EXPECT_EQ(recordFiles().size(), 2u);
  EXPECT_TRUE(store.purgedMemoIDs().count(*MemoID::fromRawValue("01ARZ3NDEKTSV4RRFFQ69G5FAV")));
}

TEST_F(PurgeRecords, AdoptingARecordTwiceKeepsOneFile) {
  const std::string data = record({revisionName(1)});
  EXPECT_TRUE(store.adoptPurgeRecord(nameOf(data), data));
  // Adopting a known record also returns true, so the result does not tell a new record from a
  // repeated one.
  EXPECT_TRUE(store.adoptPurgeRecord(nameOf(data), data));
  EXPECT_EQ(recordFiles(), std::vector<std::string>{".purged/" + nameOf(data)});
  EXPECT_EQ(store.purgeRecords(), (std::map<std::string, std::string>{{nameOf(data), data}}));
}

TEST_F(PurgeRecords, OneBadFileInPurgedFailsEveryReaderAndEveryScan) {
  // Gives loadArchive a sound revision to scan, which must not hide the failure.
  store.write(entry(uuid(1), "x"));
  const std::string data = record({revisionName(1)});
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string failure;
  };
  const fs::path purged = store.layout().purgedDirectory();
  const std::vector<Case> cases = {
      {"bytes changed after naming", [&] { writeFile(purged / nameOf(data), data + " "); }, "checksumMismatch"},
      {"an unrelated file", [&] { writeFile(purged / "readme.txt", "x"); }, "checksumMismatch"},
      {"a record over 4,000,000 bytes",
       [&] {
         // The name matches the bytes and the list is valid, so only the size can be the reason
         // for the refusal.
         const std::string big = "{\"names\":[\"" + revisionName(3) + "\"],\"pad\":\"" + std::string(4'000'000, 'x') + "\"}";
         writeFile(purged / nameOf(big), big);
       },
       "invalidEntry"},
      {"a folder", [&] { fs::create_directories(purged / nameOf(data)); }, "invalidEntry"},
      {"a link to a good record",
       [&] {
         // The target is a good record under another name outside .purged, so it is the link
         // itself that is refused.
         writeFile(dir / "elsewhere", data);
         fs::create_symlink(dir / "elsewhere", purged / nameOf(data));
       },
       "invalidEntry"},
  };
  for (const Case& c : cases) {
    fs::remove_all(purged);
    fs::create_directories(purged);
    c.plant();
    EXPECT_EQ(failureOf([&] { store.purgedFilenames(); }), c.failure) << c.name;
    EXPECT_EQ(failureOf([&] { store.loadArchive(); }), c.failure) << c.name;
  }
  // Exactly 4,000,000 bytes is read.
  fs::remove_all(purged);
  std::string exact = "{\"names\":[\"" + revisionName(3) + "\"],\"pad\":\"";
  // Leaves two bytes for the closing quote and brace: the current size, plus 4,000,000 minus that
  // size minus 2, plus 2 gives exactly 4,000,000.
  exact += std::string(4'000'000 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4'000'000u);
  EXPECT_TRUE(store.adoptPurgeRecord(nameOf(exact), exact));
  // The extra "pad" key is ignored; only the names count.
  EXPECT_EQ(store.purgedFilenames(), std::set<std::string>{revisionName(3)});
}

TEST_F(PurgeRecords, AdoptedRevisionsAreCheckedAndPurgedOnesNeverComeBack) {
  // Revisions made on "another device": a store of its own.
  fs::create_directories(dir / "peer");
  // Has its own root but shares the checksum, so both stores give the same bytes the same digest.
  JournalEntryStore peer(VaultLayout(dir / "peer"), checksum);
  const auto plain = peer.write(entry(uuid(1), "plain", {.document = journalDocument()}));
  const auto withPhoto = peer.write(entry(uuid(2), "photo", {.photo = jpeg()}));
  const fs::path scratch = dir / "scratch";
  fs::create_directories(scratch);
  // The scratch name does not matter: adopt takes the revision's name from its first argument and
  // only the bytes from the path.
  fs::copy_file(peer.url(plain), scratch / "plain");
  fs::copy_file(peer.url(withPhoto), scratch / "photo");

  store.adopt(plain, scratch / "plain");
  EXPECT_EQ(store.read(plain).text, "plain");
  // A snapshot needs its payload first.
  EXPECT_EQ(failureOf([&] { store.adopt(withPhoto, scratch / "photo"); }), "FileSystemError");
  // Decodes the stored record itself to learn the digest under which the peer keeps the photo's
  // payload.
  const auto stored = peer.decodeRecord(readFile(peer.url(withPhoto)), withPhoto);
  store.adoptMedia(stored.media->digest, peer.layout().payloadURL(stored.media->digest));
  // The same call that failed before now succeeds, so the failed attempt left nothing in the way.
  store.adopt(withPhoto, scratch / "photo");
  EXPECT_EQ(store.read(withPhoto).photo, jpeg());
  // Bytes under a name they do not hash to.
  writeFile(scratch / "tampered", readFile(scratch / "plain") + " ");
  // Keeps the entry and directory of `plain` but claims a digest of 64 b's, which the changed
  // bytes do not have.
  const JournalEntryFile other(JournalEntryFile::filename(uuid(1), std::string(64, 'b')), plain.directory());
  EXPECT_EQ(failureOf([&] { store.adopt(other, scratch / "tampered"); }), "checksumMismatch");
  // Once purged, a revision is refused even though its file is sound.
  const std::string data = record({plain.filename()});
  store.adoptPurgeRecord(nameOf(data), data);
  EXPECT_EQ(failureOf([&] { store.adopt(plain, scratch / "plain"); }), "invalidEntry");
  // The record also hides the copy of `plain` adopted earlier, while the photo revision stays
  // listed.
  EXPECT_EQ(store.loadArchive().files, std::vector{withPhoto});
}

TEST_F(PurgeRecords, TrashPurgeFollowsHistoriesAndWritesDeterministicRecords) {
  // A ← B ← C, C trashed: everything goes.
  const auto a = store.create(uuid(1), "a", jpeg(), created);
  const auto b = store.update(a, "b", jpeg(), later);
  const auto c = store.moveToTrash(b, later);
  // L and T both replace S; T is trashed: only T goes, the shared history and L stay.
  const auto s = store.create(uuid(2), "s", std::nullopt, created);
  const auto l = store.update(s, "live", std::nullopt, later);
  const auto t = store.moveToTrash(s, later);
  // A live entry that nothing touches.
  const auto live = store.create(uuid(3), "live", std::nullopt, created);

  // The result matches the two trashed heads, C and T, not the four revisions that the record
  // names.
  EXPECT_EQ(store.purgeTrash({}), 2);
  // The record lists names in sorted order, not in the order of the histories; this makes its
  // bytes, and so its file name, repeatable.
  std::vector<std::string> expected{a.filename(), b.filename(), c.filename(), t.filename()};
  std::sort(expected.begin(), expected.end());
  const auto records = store.purgeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->second, record(expected));
  EXPECT_EQ(records.begin()->first, nameOf(record(expected)));
  auto remaining = names(store.load().files);
  std::sort(remaining.begin(), remaining.end());
  std::vector<std::string> want{s.relativePath(), l.relativePath(), live.relativePath()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(remaining, want);
  // The photo's payload went with the last revision using it.
  EXPECT_FALSE(fs::exists(store.layout().mediaDirectory()) && !fs::is_empty(store.layout().mediaDirectory()));
  EXPECT_TRUE(temporaryFiles().empty());

  // The same trash on another device gives the same record file, byte for byte.
  fs::create_directories(dir / "twin");
  JournalEntryStore twin(VaultLayout(dir / "twin"), checksum);
  // The same ids, texts, photo and dates give the same revision names. The untouched live entry is
  // left out here, which shows that it has no influence on the record.
  const auto ta = twin.create(uuid(1), "a", jpeg(), created);
  const auto tb = twin.update(ta, "b", jpeg(), later);
  twin.moveToTrash(tb, later);
  const auto ts = twin.create(uuid(2), "s", std::nullopt, created);
  twin.update(ts, "live", std::nullopt, later);
  twin.moveToTrash(ts, later);
  twin.purgeTrash({});
  // Compares the file names as well as the bytes.
  EXPECT_EQ(twin.purgeRecords(), records);
}

TEST_F(PurgeRecords, NothingToPurgeWritesNoRecordButCollectsPayloads) {
  const auto first = store.create(uuid(1), "photo", jpeg(100, 'o'), created);
  store.update(first, "no photo now", std::nullopt, later);
  ASSERT_FALSE(fs::is_empty(store.layout().mediaDirectory()));
  // The first revision still references the payload: it stays until the revision is purged.
  EXPECT_EQ(store.purgeTrash({}), 0);
  EXPECT_FALSE(fs::is_empty(store.layout().mediaDirectory()));
  EXPECT_TRUE(recordFiles().empty());
  // Stored under its correct digest, so the only thing wrong with this payload is that no revision
  // refers to it.
  writeFile(store.layout().payloadURL(checksum.sha256(std::string_view("bplist00 orphan"))), "bplist00 orphan");
  EXPECT_EQ(store.purgeTrash({}), 0);
  // One payload is left, the photo of the first revision; the orphan was collected although the
  // purge had nothing to count.
  EXPECT_EQ(std::distance(fs::directory_iterator(store.layout().mediaDirectory()), fs::directory_iterator()), 1);
}

TEST_F(PurgeRecords, ManyNamesAreSplitIntoRecordsWithinTheLimits) {
  std::vector<MemoID> memos;
  // Three memos over the limit for one record, with dates one second apart.
  for (int i = 0; i < 20'003; ++i) memos.push_back(MemoID(Date{1'700'000'000.0 + i}));
  // Memo ids passed in are recorded but not counted in the result, which stays 0 without trashed
  // entries.
  EXPECT_EQ(store.purgeTrash(memos), 0);
  const auto records = store.purgeRecords();
  // The number of names forces the split, not the size: a quoted memo name and its comma take 34
  // bytes, so 20,000 of them need only about 680,000.
  ASSERT_EQ(records.size(), 2u);
  size_t total = 0;
  for (const auto& [name, data] : records) {
    EXPECT_LE(data.size(), 4'000'000u);
    // Names contain no commas and the record has a single key, so n names are separated by n - 1
    // commas.
    const auto count = std::count(data.begin(), data.end(), ',') + 1;
    EXPECT_LE(count, 20'000);
    total += static_cast<size_t>(count);
  }
  EXPECT_EQ(total, 20'003u);
  // The ids come back as a set, so together with the total this shows that no memo was lost or
  // written twice.
  EXPECT_EQ(store.purgedMemoIDs().size(), 20'003u);
  EXPECT_TRUE(temporaryFiles().empty());
}

}  // namespace
}  // namespace quorvane::testing
