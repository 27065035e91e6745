/*
 * Checks how recordings that were captured but not yet finished are found again on disk. Each one
 * is a capture file named after an identifier in the pending folder, with an optional JSON
 * descriptor beside it. The scanner writes descriptors, lists captures by start date, rebuilds an
 * entry from the capture file when the descriptor cannot be used, hides claimed identifiers and
 * discards files. The tests place files directly in the folder and then look at what a scan
 * returns or what is left on disk.
 */
#include "core/memos/pending_recording_scanner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "memo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

namespace stdfs = std::filesystem;
using testing::kMemoA;
using testing::kMemoB;
using testing::kMemoC;
using testing::memoID;
using testing::TempDir;
using testing::writeFile;

// Members are initialised in the order of declaration: the layout needs the temporary directory,
// and the scanner and the pending path need the layout. Reordering them would use members before
// they exist. The pending folder itself is not created here.
class PendingRecordingTest : public ::testing::Test {
 protected:
  TempDir dir;
  VaultLayout layout{dir / "vault"};
  PendingRecordingScanner scanner{layout};
  stdfs::path pending = layout.pendingDirectory();

  // Builds the value only and writes no file. The profile is archive, so a test that scans with
  // voice as the fallback can tell a descriptor that was read from one that was rebuilt.
  PendingRecording recording(std::string_view id, Date startedAt) {
    PendingRecording r;
    r.id = memoID(id);
    r.startedAt = startedAt;
    r.profile = AudioProfile::archive();
    r.captureFile = PendingRecording::captureFilename(r.id);
    return r;
  }
};

// Fixes the exact text of a descriptor: the half second is dropped, an absent location has no key,
// and an empty marker list is still written.
TEST_F(PendingRecordingTest, DescriptorBytes) {
  PendingRecording r = recording(kMemoA, dateFromUTC(2026, 3, 2, 14, 3, 7).adding(0.5));
  EXPECT_EQ(PendingRecordingCoder::encode(r),
            "{\n"
            "  \"captureFile\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M.caf\",\n"
            "  \"id\" : \"01JNB0Z8K3QW5E7R9T2Y4V6P8M\",\n"
            "  \"markers\" : [\n\n  ],\n"
            "  \"profile\" : \"archive\",\n"
            "  \"startedAt\" : \"2026-03-02T14:03:07Z\"\n"
            "}");
  r.location = MemoLocation{1, 2, std::nullopt};
  r.markers = {{10}};
  // Whole seconds are needed here, because the fraction is not stored and the decoded value would
  // otherwise differ.
  r.startedAt = dateFromUTC(2026, 3, 2, 14, 3, 7);
  EXPECT_EQ(PendingRecordingCoder::decode(PendingRecordingCoder::encode(r)), r);
}

// A missing folder means that nothing is pending; it is not an error, and looking must not create
// it.
TEST_F(PendingRecordingTest, NoPendingFolderGivesNothingAndCreatesNothing) {
  EXPECT_TRUE(scanner.scan(AudioProfile::voice()).empty());
  EXPECT_FALSE(stdfs::exists(pending));
}

TEST_F(PendingRecordingTest, OnlyCaptureFilesNamedByAnIdentifierCount) {
  for (const char* name : {"01jnb0z8k3qw5e7r9t2y4v6p8m.caf", "01JNB0Z8K3QW5E7R9T2Y4V6P8.caf", "01JNB0Z8K3QW5E7R9T2Y4V6P8MM.caf",
                           "01JNB0Z8K3QW5E7R9T2Y4V6P8I.caf", "01JNB0Z8K3QW5E7R9T2Y4V6P8M.CAF", ".01JNB0Z8K3QW5E7R9T2Y4V6P8M.caf",
                           "01JNB0Z8K3QW5E7R9T2Y4V6P8N.json"}) {
    writeFile(pending / name, "x");
  }
  EXPECT_TRUE(scanner.scan(AudioProfile::voice()).empty());
}

TEST_F(PendingRecordingTest, WrittenDescriptorComesBackCutToWholeSeconds) {
  // The fraction 0.9 shows that the time is cut and not rounded: second 7 must come back, not 8.
  PendingRecording r = recording(kMemoA, dateFromUTC(2026, 3, 2, 14, 3, 7).adding(0.9));
  r.markers = {{100}, {200}};
  scanner.write(r);
  writeFile(pending / r.captureFile, "pcm");
  // The fallback profile differs from the written one, so the equality below holds only if the
  // descriptor was really read.
  const auto found = scanner.scan(AudioProfile::voice());
  ASSERT_EQ(found.size(), 1u);
  PendingRecording expected = r;
  expected.startedAt = dateFromUTC(2026, 3, 2, 14, 3, 7);
  EXPECT_EQ(found[0], expected);
}

// An entry is either taken from its descriptor or rebuilt as a whole. A rebuilt one gets its id
// and file name from the capture, its profile from the argument of scan, and no markers or
// location.
TEST_F(PendingRecordingTest, UnusableDescriptorsAreRebuiltFromTheCaptureFile) {
  const std::string id(kMemoA);
  const std::string valid = PendingRecordingCoder::encode(recording(kMemoA, dateFromUTC(2026, 1, 1)));
  // An empty text stands for no descriptor file at all. The handwritten ones say "voice" or an
  // unknown profile while the scan passes archive, so a value leaking out of a refused descriptor
  // would be noticed. The file names ".." and "../x.caf" make the descriptor unusable even though
  // its other fields are valid.
  const std::pair<const char*, std::string> cases[] = {
      {"no descriptor", ""},
      {"unknown profile", R"({"id":")" + id + R"(","startedAt":"2026-01-01T00:00:00Z","profile":"opus","captureFile":"a.caf"})"},
      {"no captureFile", R"({"id":")" + id + R"(","startedAt":"2026-01-01T00:00:00Z","profile":"voice"})"},
      {"parent folder", R"({"id":")" + id + R"(","startedAt":"2026-01-01T00:00:00Z","profile":"voice","captureFile":".."})"},
      {"slash", R"({"id":")" + id + R"(","startedAt":"2026-01-01T00:00:00Z","profile":"voice","captureFile":"../x.caf"})"},
      {"truncated", valid.substr(0, 20)},
  };
  for (const auto& [name, descriptor] : cases) {
    SCOPED_TRACE(name);
    // Clears the files of the previous case, whose descriptor would otherwise still be there when
    // this case writes none.
    stdfs::remove_all(pending);
    writeFile(pending / (id + ".caf"), "pcm");
    if (!descriptor.empty()) writeFile(pending / (id + ".json"), descriptor);
    const Date before = Date::now();
    const auto found = scanner.scan(AudioProfile::archive());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id.rawValue(), id);
    EXPECT_EQ(found[0].profile, AudioProfile::archive());
    EXPECT_EQ(found[0].captureFile, id + ".caf");
    EXPECT_TRUE(found[0].markers.empty());
    EXPECT_FALSE(found[0].location);
    // The file's birth time, or now where the file system keeps none: either way about now.
    EXPECT_LT(std::fabs(found[0].startedAt.secondsSince1970 - before.secondsSince1970), 60);
  }
}

// A readable descriptor wins over the name of the capture it lies beside: both its id and its file
// name are kept as written. Null markers read as an empty list, an unknown key is ignored, and
// encoding writes the empty list out again.
TEST_F(PendingRecordingTest, DescriptorKeepsItsOwnIdentifierAndMissingMarkersAreEmpty) {
  writeFile(pending / (std::string(kMemoA) + ".caf"), "pcm");
  writeFile(pending / (std::string(kMemoA) + ".json"),
            R"({"id":")" + std::string(kMemoB) + R"(","startedAt":"2026-01-01T00:00:00Z","profile":"voice","captureFile":"other.caf","markers":null,"extra":1})");
  const auto found = scanner.scan(AudioProfile::archive());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id.rawValue(), kMemoB);
  EXPECT_EQ(found[0].captureFile, "other.caf");
  EXPECT_TRUE(found[0].markers.empty());
  EXPECT_NE(PendingRecordingCoder::encode(found[0]).find("\"markers\" : [\n\n  ]"), std::string::npos);
}

TEST_F(PendingRecordingTest, ACaptureWhoseDescriptorNamesAnotherIdentifierCanBeDiscarded) {
  // The capture A holds a descriptor describing B; B has a capture of its own that must stay.
  writeFile(pending / (std::string(kMemoA) + ".caf"), "pcm");
  PendingRecording described = recording(kMemoB, dateFromUTC(2026, 1, 1));
  described.captureFile = std::string(kMemoA) + ".caf";
  writeFile(pending / (std::string(kMemoA) + ".json"), PendingRecordingCoder::encode(described));
  const PendingRecording other = recording(kMemoC, dateFromUTC(2026, 1, 2));
  scanner.write(other);
  writeFile(pending / other.captureFile, "other");

  auto found = scanner.scan(AudioProfile::voice());
  ASSERT_EQ(found.size(), 2u);
  // The described recording is dated a day before the other one, so it comes first in the list.
  EXPECT_EQ(found[0].id.rawValue(), kMemoB);
  // The recording passed here carries one identifier and a capture file named by another. Both the
  // capture and the descriptor beside it must go: if only the descriptor went, the next scan would
  // rebuild an entry from the capture and find two again.
  scanner.discard(found[0]);
  found = scanner.scan(AudioProfile::voice());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], other);
  EXPECT_FALSE(stdfs::exists(pending / (std::string(kMemoA) + ".json")));
  EXPECT_TRUE(stdfs::exists(pending / other.captureFile));
}

// The first recording written is the younger by a day, so the order of writing cannot produce the
// expected result.
TEST_F(PendingRecordingTest, OldestFirstWithTiesInListingOrder) {
  scanner.write(recording(kMemoA, dateFromUTC(2026, 1, 2)));
  scanner.write(recording(kMemoB, dateFromUTC(2026, 1, 1)));
  writeFile(pending / (std::string(kMemoA) + ".caf"), "x");
  writeFile(pending / (std::string(kMemoB) + ".caf"), "x");
  const auto found = scanner.scan(AudioProfile::voice());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id.rawValue(), kMemoB);
  EXPECT_EQ(found[1].id.rawValue(), kMemoA);
}

// A claim made through a copy hides the recording from the original, and a release through the
// original reaches the copy. A scanner built separately on the same layout has claims of its own
// and still sees the file.
TEST_F(PendingRecordingTest, ClaimsAreSharedByCopiesOnly) {
  writeFile(pending / (std::string(kMemoA) + ".caf"), "x");
  PendingRecordingScanner copy = scanner;
  copy.claim(memoID(kMemoA));
  EXPECT_TRUE(scanner.scan(AudioProfile::voice()).empty());
  EXPECT_EQ(PendingRecordingScanner(layout).scan(AudioProfile::voice()).size(), 1u);
  scanner.release(memoID(kMemoA));
  EXPECT_EQ(copy.scan(AudioProfile::voice()).size(), 1u);
}

TEST_F(PendingRecordingTest, DiscardRemovesOnlyTheRecordingsOwnFiles) {
  PendingRecording mine = recording(kMemoA, dateFromUTC(2026, 1, 1));
  const PendingRecording other = recording(kMemoB, dateFromUTC(2026, 1, 1));
  scanner.write(mine);
  scanner.write(other);
  writeFile(pending / mine.captureFile, "mine");
  writeFile(pending / other.captureFile, "other");
  writeFile(dir / "outside.caf", "outside");
  scanner.claim(mine.id);

  // Three capture names that do not belong to the recording: another recording's file, a path
  // leading out of the folder and an absolute path. Discard must leave those files alone.
  for (const std::string& hostile : {other.captureFile, std::string("../../outside.caf"), std::string("/etc/passwd")}) {
    PendingRecording lying = mine;
    lying.captureFile = hostile;
    scanner.discard(lying);
  }
  EXPECT_TRUE(stdfs::exists(pending / other.captureFile));
  EXPECT_TRUE(stdfs::exists(pending / PendingRecording::descriptorFilename(other.id)));
  EXPECT_TRUE(stdfs::exists(dir / "outside.caf"));
  // The recording's own descriptor is still removed, although the capture name given with it was
  // not accepted.
  EXPECT_FALSE(stdfs::exists(pending / PendingRecording::descriptorFilename(mine.id)));

  scanner.discard(mine);
  EXPECT_FALSE(stdfs::exists(pending / mine.captureFile));
  EXPECT_NO_THROW(scanner.discard(mine)) << "discarding twice is harmless";
  // Only the other recording is left, with its capture and descriptor intact.
  EXPECT_EQ(scanner.scan(AudioProfile::voice()).size(), 1u);
  EXPECT_EQ(scanner.captureURL(mine), pending / mine.captureFile);
  PendingRecording lying = mine;
  lying.captureFile = "/etc/passwd";
  // Appending an absolute path with the / operator of std::filesystem replaces the left side, so a
  // plain join would give /etc/passwd. The name derived from the identifier is used instead.
  EXPECT_EQ(scanner.captureURL(lying), pending / mine.captureFile);
}

// Unlike a missing folder, which gives an empty list, a path of the wrong kind must be reported,
// or recordings could seem to be absent.
TEST_F(PendingRecordingTest, APendingPathThatIsAFileFailsTheScan) {
  writeFile(pending, "not a folder");
  EXPECT_THROW(scanner.scan(AudioProfile::voice()), FileSystemError);
}

}  // namespace
}  // namespace quorvane
