/*
 * Checks the paths and file names derived from a vault's root, a memo's ID and its date, and the
 * parsing that goes the other way. Building needs no files on disk, so made-up roots serve. The
 * parsers return nothing for a name they do not recognise, and the tables show how far each one
 * bends.
 */
#include "core/vault/vault_layout.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

const MemoID kID = *MemoID::fromRawValue("01JP9E0Y3W0123456789ABCDEF");

// In the zone set here the date is already 13:59:59 on 1 January 2026, so local time would change
// the year folder. The 0.999 s must be cut off: rounding up would also move the memo to 2026.
TEST(VaultLayout, NamesAreUTCWhateverTheMachineZone) {
  const testing::ScopedEnv zone("TZ", "Pacific/Kiritimati");  // UTC+14
  const VaultLayout layout("/v");
  const Date lastMoment = dateFromUTC(2025, 12, 31, 23, 59, 59).adding(0.999);
  EXPECT_EQ(layout.monthDirectory(lastMoment), "/v/memos/2025/12");
  EXPECT_EQ(VaultLayout::basename(kID, lastMoment), "20251231T235959Z-01JP9E0Y3W0123456789ABCDEF");
  EXPECT_EQ(layout.metadataURL(kID, lastMoment), "/v/memos/2025/12/20251231T235959Z-01JP9E0Y3W0123456789ABCDEF.json");
  EXPECT_EQ(layout.audioURL(kID, lastMoment, AudioProfile::archive()),
            "/v/memos/2025/12/20251231T235959Z-01JP9E0Y3W0123456789ABCDEF.wav");
  EXPECT_EQ(VaultLayout::audioFilename(kID, lastMoment, AudioProfile::voice()),
            "20251231T235959Z-01JP9E0Y3W0123456789ABCDEF.m4a");
  // 00:30 on 5 March in a zone two hours ahead is still 4 March in UTC.
  EXPECT_EQ(layout.trashDirectory(dateFromUTC(2026, 3, 4, 22, 30)), "/v/.trash/2026-03-04");
  EXPECT_EQ(VaultLayout::compactTimestamp(dateFromUTC(2026, 1, 31, 8, 5, 9)), "20260131T080509Z");
}

TEST(VaultLayout, Folders) {
  const VaultLayout layout("/home/u/Coffre");
  EXPECT_EQ(layout.settingsDirectory(), "/home/u/Coffre/.quorvane");
  EXPECT_EQ(layout.memosDirectory(), "/home/u/Coffre/memos");
  EXPECT_EQ(layout.trashDirectory(), "/home/u/Coffre/.trash");
  EXPECT_EQ(layout.pendingDirectory(), "/home/u/Coffre/.pending");
  // Backups sit beside the vault, not inside it.
  EXPECT_EQ(layout.backupsDirectory(), "/home/u/VaultBackups");
}

// Empty pieces between hyphens are skipped and a plus sign is allowed, but exactly three pieces
// must remain and each must be a whole number in range. "2026-03-4.0" fails because text is left
// after the 4.
TEST(VaultLayout, TrashDayTable) {
  const std::optional<Date> day = dateFromUTC(2026, 3, 4);
  EXPECT_EQ(VaultLayout::trashDay("2026-03-04"), day);
  EXPECT_EQ(VaultLayout::trashDay("2026--03-04"), day);
  EXPECT_EQ(VaultLayout::trashDay("-2026-+03-04-"), day);
  for (const char* bad : {"2026-03", "2026-03-04-1", "2026-03-xx", "", "2026-03-+", "2026-03-99999999999999999999",
                          "2026-03-4.0", "2026-03- 4"}) {
    EXPECT_FALSE(VaultLayout::trashDay(bad)) << bad;
  }
}

// Letters, digits and hyphens of the device name stay, and each other character becomes one
// underscore. It counts code points, not bytes: the two-byte é gives "_", while e with a combining
// accent gives "e_". A name without an extension gets none.
TEST(VaultLayout, ConflictCopyNames) {
  const Date date = dateFromUTC(2026, 3, 2, 14, 3, 7);
  EXPECT_EQ(VaultLayout::conflictCopyFilename("B.json", "Mon PC/2", date), "B.conflict-Mon_PC_2-20260302T140307Z.json");
  EXPECT_EQ(VaultLayout::conflictCopyFilename("B", "a-Z-9", date), "B.conflict-a-Z-9-20260302T140307Z.json");
  EXPECT_EQ(VaultLayout::conflictCopyFilename("B.json", "\xc3\xa9", date), "B.conflict-_-20260302T140307Z.json");
  EXPECT_EQ(VaultLayout::conflictCopyFilename("B.json", "e\xcc\x81", date), "B.conflict-e_-20260302T140307Z.json");
  EXPECT_EQ(VaultLayout::conflictCopyFilename("B.json", "a.b_c\xff", date), "B.conflict-a_b_c_-20260302T140307Z.json");
  EXPECT_TRUE(VaultLayout::isConflictCopy("x.conflict-y"));
  EXPECT_TRUE(VaultLayout::isConflictCopy("a.conflict-"));
  // The hyphen after "conflict" is part of the marker.
  EXPECT_FALSE(VaultLayout::isConflictCopy("a.conflict.json"));
}

TEST(VaultLayout, MemoIDInFilenames) {
  for (const char* name : {"20260131T080509Z-01JP9E0Y3W0123456789ABCDEF.json", "20260131T080509Z-01JP9E0Y3W0123456789ABCDEF.m4a",
                           "20260131T080509Z-01JP9E0Y3W0123456789ABCDEF.conflict-pc-20260302T140307Z.json"}) {
    EXPECT_EQ(VaultLayout::memoID(name), kID) << name;
  }
  // The timestamp must start the name and keep its T, and something must follow the ID: without an
  // extension the second name is refused.
  for (const char* bad : {"20260131T080509Z-01jp9e0y3w0123456789abcdef.json", "20260131T080509Z-01JP9E0Y3W0123456789ABCDEF",
                          "x20260131T080509Z-01JP9E0Y3W0123456789ABCDEF.json", "20260131T080509Z-01JP9E0Y3W0123456789ABCDEI.json",
                          "20260131080509Z-01JP9E0Y3W0123456789ABCDEF.json"}) {
    EXPECT_FALSE(VaultLayout::memoID(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane
