/*
 * Fixes the names an export gives its folders and files, and how they are read back. A title is
 * sanitized and cut to 180 bytes, then placed after the local date and time to form a basename,
 * which unique numbers when the same set already holds that name in any letter case. parseBasename
 * reverses the date part, so both directions need the same time zone, while the title comes back
 * in its sanitized form.
 */
#include "core/memos/export_naming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "core/common/date.h"

namespace quorvane {
namespace {

// ICU answers an unknown ID with a zone that behaves like GMT, not with null, so a misspelt ID
// shows up as shifted times. The caller owns the zone.
std::unique_ptr<icu::TimeZone> zone(const char* id) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString(id)));
}

std::string repeated(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct SanitizeCase {
  const char* label;
  std::string title;
  std::string expected;
};

TEST(ExportNaming, SanitizedTitleMakesOneSafeFileNameFromAnyTitle) {
  // The first row shows the main rules together: 14:30 turns into 14h30, the other colon, the
  // slash and the question mark turn into dashes, and the outer spaces go. The control character's
  // literal is split because a following c would be read as one more hex digit, and the NUL row
  // gives its length because a plain C string would end there.
  const SanitizeCase cases[] = {
      {"colon between digits is a time, the other one a dash", "  Réunion: 14:30 / budget?  ", "Réunion- 14h30 - budget-"},
      {"colon at either end", ":30 et 14:", "-30 et 14-"},
      {"colon after a digit carrying a mark is no time", "1\u0301:30", "1\u0301-30"},
      {"every reserved character", "a*b?c<d>e|f\"g\\h/i", "a-b-c-d-e-f-g-h-i"},
      {"a slash carried by a prepended mark is still replaced", "x\u0600/y", "x-y"},
      {"slash with a combining mark", "a/\u0301b", "a-b"},
      {"line breaks, CR LF as one", "one\r\ntwo\u2028three\u0085four", "one two three four"},
      {"tab and other controls become spaces", "a\tb\x01" "c", "a b c"},
      {"format characters alone are dropped", "ab\u200Bc\uFEFF", "abc"},
      {"a joined emoji sequence is kept", "fam \U0001F468\u200D\U0001F469\u200D\U0001F467", "fam \U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"runs of any white space become one space", "a \u00A0\u2003 b\u3000c", "a b c"},
      {"only dots", "...", ""},
      {"only format characters", "\u200B\u200D\uFEFF", ""},
      {"dots and spaces at the edges, inner ones kept", " . .notes. v1.2 . ", "notes. v1.2"},
      {"a hidden name stays visible", ".bashrc", "bashrc"},
      {"path climbing is flattened", "../../etc/passwd", "-..-etc-passwd"},
      {"NUL is a control", std::string("a\0b", 3), "a b"},
      {"empty", "", ""},
  };
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(ExportNaming::sanitizedTitle(c.title), c.expected) << c.label;
  }
}

TEST(ExportNaming, TitlesAreCutAt180BytesBetweenCharacters) {
  // The limit counts UTF-8 bytes but the cut falls between whole characters: 178 letters plus a
  // decomposed é of 3 bytes make 181, so letter and accent both go. Trimming follows the cut,
  // which is why 177 letters and three dots, exactly 180 bytes, end as 177.
  const SanitizeCase cases[] = {
      {"200 two-byte letters keep 90", repeated("é", 200), repeated("é", 90)},
      {"exactly 180 bytes stay whole", repeated("a", 180), repeated("a", 180)},
      {"a two-byte letter that would straddle the limit goes", repeated("a", 179) + "é", repeated("a", 179)},
      {"a decomposed letter is not split from its accent", repeated("a", 178) + "e\u0301", repeated("a", 178)},
      {"a cut after a space loses the space", repeated("a", 179) + " bbb", repeated("a", 179)},
      {"a cut after dots loses the dots", repeated("a", 177) + "...bbb", repeated("a", 177)},
      {"a four-byte emoji at the limit", repeated("a", 177) + "\U0001F600", repeated("a", 177)},
  };
  for (const SanitizeCase& c : cases) {
    const std::string got = ExportNaming::sanitizedTitle(c.title);
    EXPECT_EQ(got, c.expected) << c.label;
    EXPECT_LE(got.size(), 180u) << c.label;
  }
}

TEST(ExportNaming, NamesFollowTheExportZoneAcrossTheYearEnd) {
  // One instant seen from five zones: 23:30 UTC is 00:30 the next day in Paris and 13:30 in
  // Kiritimati, 14 hours ahead, but 18:30 the same day in New York. Month folder and export folder
  // must change year along with the basename.
  const Date newYearsEve = dateFromUTC(2024, 12, 31, 23, 30);
  struct Case {
    const char* zone;
    const char* monthPath;
    const char* basename;
    const char* localDate;
    const char* folder;
  } cases[] = {
      {"UTC", "2024/12", "2024-12-31 23h30 – Bilan", "2024-12-31 23:30", "Quorvane – export du 2024-12-31"},
      {"Europe/Paris", "2025/01", "2025-01-01 00h30 – Bilan", "2025-01-01 00:30", "Quorvane – export du 2025-01-01"},
      {"Asia/Kolkata", "2025/01", "2025-01-01 05h00 – Bilan", "2025-01-01 05:00", "Quorvane – export du 2025-01-01"},
      {"Pacific/Kiritimati", "2025/01", "2025-01-01 13h30 – Bilan", "2025-01-01 13:30", "Quorvane – export du 2025-01-01"},
      {"America/New_York", "2024/12", "2024-12-31 18h30 – Bilan", "2024-12-31 18:30", "Quorvane – export du 2024-12-31"},
  };
  for (const Case& c : cases) {
    const auto tz = zone(c.zone);
    EXPECT_EQ(ExportNaming::monthPath(newYearsEve, *tz), c.monthPath) << c.zone;
    EXPECT_EQ(ExportNaming::basename("Bilan", newYearsEve, *tz), c.basename) << c.zone;
    EXPECT_EQ(ExportNaming::localDateText(newYearsEve, *tz), c.localDate) << c.zone;
    EXPECT_EQ(ExportNaming::folderName(newYearsEve, *tz), c.folder) << c.zone;
  }
}

TEST(ExportNaming, BasenameWithoutUsableTitleIsDateAndTimeAlone) {
  const auto tz = zone("UTC");
  // The 59 seconds are dropped, not rounded up to 09h06. The titles below sanitize to nothing, so
  // the dash goes with them.
  const Date date = dateFromUTC(2026, 3, 2, 9, 5, 59);
  EXPECT_EQ(ExportNaming::basename("", date, *tz), "2026-03-02 09h05");
  EXPECT_EQ(ExportNaming::basename(" ... ", date, *tz), "2026-03-02 09h05");
  EXPECT_EQ(ExportNaming::basename("\u200B", date, *tz), "2026-03-02 09h05");
}

TEST(ExportNaming, DatesTheCalendarCannotPlaceCountAsTheEpoch) {
  const auto tz = zone("Europe/Paris");
  // The hour is 0 although the epoch was 01:00 in Paris: these fields are a fixed answer, not
  // converted through the zone.
  const ExportNaming::Components epoch{1970, 1, 1, 0, 0};
  EXPECT_EQ(ExportNaming::components(Date{std::numeric_limits<double>::quiet_NaN()}, *tz), epoch);
  EXPECT_EQ(ExportNaming::components(Date{std::numeric_limits<double>::infinity()}, *tz), epoch);
}

TEST(ExportNaming, UniqueNamesIgnoreLetterCaseAndNumberRepeatsFromTwo) {
  // Shared by the steps, so their order matters: x (2) is taken before the second x arrives, which
  // therefore moves on to x (3).
  std::set<std::string> taken;
  const std::pair<const char*, const char*> steps[] = {
      {"2026-03-02 10h00 – Idée", "2026-03-02 10h00 – Idée"},
      {"2026-03-02 10h00 – idée", "2026-03-02 10h00 – idée (2)"},
      {"2026-03-02 10h00 – IDÉE", "2026-03-02 10h00 – IDÉE (3)"},
      {"x (2)", "x (2)"},
      {"x", "x"},
      {"x", "x (3)"},
      // Lower case does not depend on the process locale: I lowers to i, as in the root locale.
      {"I", "I"},
      {"i", "i (2)"},
  };
  for (const auto& [base, expected] : steps) {
    EXPECT_EQ(ExportNaming::unique(base, taken), expected) << base;
  }
  // The set holds lower-case forms, while the returned name keeps its own case.
  EXPECT_EQ(taken.count("2026-03-02 10h00 – idée (3)"), 1u);
  EXPECT_EQ(taken.count("2026-03-02 10h00 – IDÉE (3)"), 0u);
}

TEST(ExportNaming, DurationsRoundHalvesAwayFromZero) {
  // Rounding comes before the split into fields, so 3599500 ms is 3600 s and reads 1:00:00 instead
  // of 0:59:60. Hours are neither padded nor wrapped at 24.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0:00:00"},          {499, "0:00:00"},        {500, "0:00:01"},        {1499, "0:00:01"},
      {1500, "0:00:02"},       {59'500, "0:01:00"},     {3'599'499, "0:59:59"}, {3'599'500, "1:00:00"},
      {3'600'000, "1:00:00"},  {36'000'000, "10:00:00"}, {360'000'000, "100:00:00"},
  };
  for (const auto& [ms, expected] : cases) EXPECT_EQ(ExportNaming::durationText(ms), expected) << ms;
}

TEST(ExportNaming, ParseBasenameReadsBackExportNames) {
  const auto tz = zone("Europe/Paris");
  struct Case {
    const char* name;
    // Without a date the name must be refused, and title stays null and unread. Paris is at UTC+1
    // on these days, so midnight on 29 February is 23:00 UTC on the 28th.
    std::optional<Date> date;
    const char* title;
  } cases[] = {
      {"2026-03-02 14h30 – Réunion", dateFromUTC(2026, 3, 2, 13, 30), "Réunion"},
      {"2026-03-02 14h30 - Réunion", dateFromUTC(2026, 3, 2, 13, 30), "Réunion"},
      {"2026-03-02 14h30 –  \tTitre\u00A0 ", dateFromUTC(2026, 3, 2, 13, 30), "Titre"},
      {"2026-03-02 14h30", dateFromUTC(2026, 3, 2, 13, 30), ""},
      {"2024-02-29 00h00", dateFromUTC(2024, 2, 28, 23, 0), ""},
      {"2026-03-02 14h30 – Titre (2)", dateFromUTC(2026, 3, 2, 13, 30), "Titre (2)"},
      {"2026-03-02 14h30 (2)", std::nullopt, nullptr},
      {"2023-02-29 10h00", std::nullopt, nullptr},
      {"2026-13-02 10h00", std::nullopt, nullptr},
      {"2026-03-02 24h00", std::nullopt, nullptr},
      {"2026-03-02 10h60", std::nullopt, nullptr},
      {"2026-03-02 10:00", std::nullopt, nullptr},
      {"2026-03-02 10h0", std::nullopt, nullptr},
      {"2026-03-02 10h00Titre", std::nullopt, nullptr},
      {"２026-03-02 10h00", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = ExportNaming::parseBasename(c.name, *tz);
    if (!c.date) {
      EXPECT_FALSE(parsed.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed->createdAt, *c.date) << c.name;
    EXPECT_EQ(parsed->title, c.title) << c.name;
  }
}

TEST(ExportNaming, BasenameAndParseBasenameRoundTrip) {
  const auto tz = zone("America/New_York");
  // New York is four hours behind UTC in July, so the name says 22h07 on 13 July. The seconds are
  // zero because a name stops at minutes and could not return them.
  const Date date = dateFromUTC(2025, 7, 14, 2, 7);
  const auto parsed = ExportNaming::parseBasename(ExportNaming::basename("Note: 9:45 / idées", date, *tz), *tz);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->createdAt, date);
  EXPECT_EQ(parsed->title, "Note- 9h45 - idées");
}

}  // namespace
}  // namespace quorvane
