// Reading revisions: locations, full and listing reads, current heads, and the read-only checks.
#include "core/common/cancellation.h"
#include "core/journal/journal_media_payload.h"
#include "store_fixture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

class StoreReading : public StoreTest {
 public:
  // Builds a newer revision of the same entry, dated 500 seconds after the fixture's creation
  // date. Identifier, creation date and document carry over, but media does not. The superseded
  // revisions are given by file name, without their folder.
  JournalEntry later(const JournalEntry& from, std::vector<std::string> supersedes, std::string text,
                     std::optional<Date> deletedAt = {}) {
    return JournalEntry(from.id, from.createdAt, std::move(text),
                        {.document = from.document},
                        {.updatedAt = Date{1'700'000'500}, .supersedes = std::move(supersedes), .deletedAt = deletedAt});
  }

  // Counts reads by file ending, from the log the faulty file system fills. Clear that log first
  // to measure a single call.
  size_t readsOf(std::string_view suffix) const {
    size_t n = 0;
    for (const auto& path : fileSystem.reads) n += path.string().ends_with(suffix);
    return n;
  }
};

TEST_F(StoreReading, HeadsAreTheRevisionsNothingGivenReplaces) {
  const JournalEntry first = entry(uuid(1), "B");
  const auto b = store.write(first);
  const auto a = store.write(later(first, {b.filename()}, "A"));
  // A and C both supersede B and neither names the other, so both remain heads when all three are
  // given.
  const auto c = store.write(later(first, {b.filename()}, "C", Date{1'700'000'600}));  // a trashed sibling
  const auto other = store.write(entry(uuid(2), "other"));
  struct Case {
    const char* name;
    std::vector<JournalEntryFile> given;
    std::vector<JournalEntryFile> heads;
  };
  // File names hold a digest, so the test cannot know beforehand whether A or C sorts first. The
  // list is taken by value, which leaves the caller's order alone.
  auto sorted = [](std::vector<JournalEntryFile> files) {
    std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) { return x.filename() < y.filename(); });
    return files;
  };
  // Heads depend on the files passed in, not on what is on disk: B alone is a head although A,
  // which replaces it, is stored too.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"A replaces B", {a, b}, {a}},
      {"B alone", {b}, {b}},
      {"two heads, trashed one included, sorted", {c, b, a}, sorted({a, c})},
      {"other entries are heads of their own", {other, a, b}, sorted({a, other})},
      {"duplicates keep their given order", {a, a}, {a, a}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.currentFiles(c.given), c.heads) << c.name;
    // The heads with their records agree, and list exactly as a fresh read would.
    std::vector<JournalEntryFile> heads;
    // The record is moved into listing(), so it cannot be used again after that call. The
    // comparison reads the head afresh instead.
    for (auto& [head, record] : store.currentRecords(c.given)) {
      heads.push_back(head);
      const JournalEntryStore::Listing listed = store.listing(head, std::move(record), false);
      EXPECT_EQ(listed.entry, store.readListing(head, false).entry) << c.name;
    }
    EXPECT_EQ(heads, c.heads) << c.name;
  }
  EXPECT_TRUE(fileSystem.reads.size() > 0);
  // Start from an empty log, so that the check below sees just the call with no files.
  fileSystem.reads.clear();
  store.currentFiles({});
  EXPECT_TRUE(fileSystem.reads.empty());
}

TEST_F(StoreReading, OneBadFileFailsTheHeadsAndCancellationStopsBeforeReading) {
  const auto a = store.write(entry(uuid(1), "a"));
  const auto b = store.write(entry(uuid(2), "b"));
  // The file keeps its name but no longer matches the digest in it. One such file fails the whole
  // call, even though the other is intact.
  writeFile(store.url(b), "damaged");
  EXPECT_EQ(failureOf([&] { store.currentFiles({a, b}); }), "checksumMismatch");
  EXPECT_EQ(failureOf([&] { store.currentRecords({a, b}); }), "checksumMismatch");

  CancellationToken token;
  // The calls below take no token, so this scope is what makes the cancellation reach them. It
  // opens after the checksum checks, which must run uncancelled.
  CancellationScope scope(token);
  token.cancel();
  fileSystem.reads.clear();
  EXPECT_THROW(store.currentFiles({a}), CancellationError);
  EXPECT_TRUE(fileSystem.reads.empty());
}

TEST_F(StoreReading, FileKnownByItsNameAloneIsFoundInItsFolder) {
  const auto inJournal = store.write(entry(uuid(1), "j", {.document = journalDocument()}));
  // The same file name without its folder. The store has to find the journal folder the revision
  // really lies in.
  const JournalEntryFile byName(inJournal.filename(), "");
  EXPECT_EQ(store.url(byName), store.url(inJournal));
  EXPECT_EQ(store.read(byName).text, "j");
  // No such revision exists, so url() falls back to a path directly under the store folder instead
  // of failing.
  const JournalEntryFile nowhere(JournalEntryFile::filename(uuid(9), std::string(64, 'a')), "");
  EXPECT_EQ(store.url(nowhere), entries() / nowhere.filename());
}

TEST_F(StoreReading, PlainRevisionReadsOneFileAndSnapshotTwo) {
  const auto plain = store.write(entry(uuid(1), "plain"));
  // Audio turns the revision into a snapshot: one file for the record and one for the payload,
  // hence the two reads expected below.
  const JournalEntry withAudio = entry(uuid(2), "audio", {.audio = audio(7)});
  const auto snapshot = store.write(withAudio);
  fileSystem.reads.clear();
  store.read(plain);
  EXPECT_EQ(fileSystem.reads.size(), 1u);
  fileSystem.reads.clear();
  EXPECT_EQ(store.read(snapshot), withAudio);
  EXPECT_EQ(fileSystem.reads.size(), 2u);
  // A listing without media never reads the payload.
  fileSystem.reads.clear();
  // The entry comes back without its audio, yet the duration of 7 is known because the record
  // carries it in its inventory.
  const auto listing = store.readListing(snapshot, false);
  EXPECT_EQ(readsOf(".media"), 0u);
  EXPECT_FALSE(listing.entry.audio.has_value());
  EXPECT_EQ(listing.media.audioDuration, 7);
  EXPECT_EQ(store.readListing(snapshot, true).entry, withAudio);
  EXPECT_EQ(store.readListing(plain, false).media.photoCount, 0);
}

TEST_F(StoreReading, PayloadThatDisagreesWithItsInventoryFailsOnlyWhenItIsRead) {
  // The inventory says one photo; the payload holds two.
  const JournalEntry claimed = entry(uuid(1), "one photo", {.photo = jpeg()});
  const JournalEntry actual = entry(uuid(1), "", {.photo = jpeg(), .extraPhotos = std::vector{jpeg(8)}});
  const std::string payload = JournalMediaPayload::of(actual).encode();
  // The digest is taken from the real two-photo payload, so the checksum holds and only the
  // comparison with the inventory can fail.
  const std::string digest = checksum.sha256(std::string_view(payload));
  writeFile(store.layout().payloadURL(digest), payload);
  // The snapshot is split from the one-photo entry but points to the two-photo payload.
  const auto file = plant(uuid(1), JournalMediaSnapshot::splitting(claimed, digest).encode());
  EXPECT_EQ(failureOf([&] { store.read(file); }), "invalidEntry");
  EXPECT_EQ(failureOf([&] { store.readListing(file, false); }), "");
  // An empty payload is refused too.
  const std::string empty = JournalMediaPayload::empty.encode();
  const std::string emptyDigest = checksum.sha256(std::string_view(empty));
  writeFile(store.layout().payloadURL(emptyDigest), empty);
  const auto emptyFile = plant(uuid(2), JournalMediaSnapshot::splitting(entry(uuid(2), "x", {.photo = jpeg()}), emptyDigest).encode());
  EXPECT_EQ(failureOf([&] { store.read(emptyFile); }), "invalidEntry");
  // Without its payload a listing fails, but verify does not look at payloads.
  fs::remove(store.layout().payloadURL(digest));
  // The same call succeeded above while the payload was there, so a listing without media still
  // needs the file to exist although it does not read its content.
  EXPECT_EQ(failureOf([&] { store.readListing(file, false); }), "FileSystemError");
  EXPECT_EQ(failureOf([&] { store.verify(file); }), "");
}

TEST_F(StoreReading, ExportEstimateIsThreeTimesTheFilesItNeeds) {
  const auto plain = store.write(entry(uuid(1), "plain"));
  const auto snapshot = store.write(entry(uuid(2), "photo", {.photo = jpeg(2000)}));
  const int64_t plainBytes = static_cast<int64_t>(fs::file_size(store.url(plain)));
  EXPECT_EQ(store.estimatedExportBytes(plain), 3 * plainBytes);
  // write() returns only the revision file, so the record is decoded to learn which payload
  // belongs to it.
  const auto record = store.decodeRecord(readFile(store.url(snapshot)), snapshot);
  ASSERT_TRUE(record.media.has_value());
  const std::string digest = record.media->digest;
  const int64_t total = static_cast<int64_t>(fs::file_size(store.url(snapshot)) + fs::file_size(store.layout().payloadURL(digest)));
  EXPECT_EQ(store.estimatedExportBytes(snapshot), 3 * total);
}

TEST_F(StoreReading, WorkingFilesComeFromTheOpenJournalWhenItIsThere) {
  store.write(entry(uuid(1), "one"));
  EXPECT_EQ(store.refreshWorkingFiles().files.size(), 1u);
  int refreshes = 0;
  // The callback answers from the same store, so the file count stays at one either way. The
  // counter is what shows that the callback was used.
  store.setOpenJournalRefresh([&](const JournalEntryStore& s, bool) {
    ++refreshes;
    return s.loadArchive();
  });
  EXPECT_EQ(store.refreshWorkingFiles().files.size(), 1u);
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace quorvane::testing
