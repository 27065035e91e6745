/*
 * Saves a calendar cache as one JSON file per account inside the vault and loads it back, checking
 * the exact bytes as well as the values. Loading is forgiving: an absent, damaged or
 * unknown-schema file gives an empty cache for the requested account and leaves the disk
 * untouched. Saving is strict and throws when the file cannot be written. The tests share one
 * sample cache and damage its saved text in different ways.
 */
#include "core/agenda/calendar_cache_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvane {
namespace {

const Uuid account = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// Covers the awkward shapes in one cache: an object holding two events, an object without an ETag
// whose single byte FF is not valid UTF-8, an entry in the unreadable map, and a second collection
// with most optional members unset.
CalendarCache sample() {
  CalendarCache cache;
  cache.accountID = account;
  CalDAVCollection work{"/cal/anne/work/", "Travail", std::nullopt, {"VEVENT"}, true, "tok", std::nullopt};
  cache.collections.push_back(
      {work,
       {{"/cal/anne/work/a.ics", "e1",
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
        {"/cal/anne/work/bad.ics", std::nullopt, "\xFF"}},
       {{"/cal/anne/work/x.ics", "ni événement ni tâche"}}});
  CalDAVCollection tasks{"/cal/anne/tasks/", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt};
  cache.collections.push_back(
      {tasks, {{"/cal/anne/tasks/t.ics", "e", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"}}, {}});
  cache.refreshedAt = Date::fromSeconds(1'736'000'000);
  cache.eventWindow = CalendarEventWindow{Date::fromSeconds(1'735'689'600), 86'400};
  return cache;
}

TEST(CalendarCache, FileFormatAndRoundTrip) {
  testing::TempDir vault;
  FileSystem fileSystem;
  CalendarCacheStore store(VaultLayout(vault.path()), fileSystem);
  // The file name uses the lower-case form of the identifier, while the document inside writes it
  // in upper case.
  EXPECT_EQ(store.url(account), vault.path() / ".quorvane/calendar-cache/0f8fad5b-d9cb-469f-a165-70867728950e.json");
  const CalendarCache empty = store.load(account);
  EXPECT_EQ(empty.schemaVersion, 1);
  EXPECT_EQ(empty.accountID, account);
  EXPECT_TRUE(empty.collections.empty());
  EXPECT_FALSE(empty.refreshedAt || empty.eventWindow);
  EXPECT_FALSE(std::filesystem::exists(vault.path() / ".quorvane"));

  const CalendarCache cache = sample();
  store.save(cache);
  const std::string text = testing::readFile(store.url(account));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind(
                "{\"accountID\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"collections\":[{\"collection\":{\"components\":"
                "[\"VEVENT\"],\"displayName\":\"Travail\",\"isWritable\":true,\"path\":\"/cal/anne/work/\"",
                0),
            0u);
  EXPECT_NE(text.find("\"eventWindow\":{\"duration\":86400,\"start\":\"2025-01-01T00:00:00Z\"}"), std::string::npos);
  EXPECT_NE(text.find("\"path\":\"/cal/anne/work/bad.ics\"}"), std::string::npos);  // no etag member
  EXPECT_NE(text.find("\"unreadable\":{}"), std::string::npos);
  EXPECT_NE(text.find("\"refreshedAt\":\"2025-01-04T14:13:20Z\",\"schemaVersion\":1}"), std::string::npos);
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_EQ(store.load(account), cache);
  // The file is written piece by piece; its bytes are those of the whole tree.
  EXPECT_EQ(text, json::write(cache.encode(), json::Style::compactSorted));
  CalendarCache zoned = cache;
  zoned.windowZone = "Europe/Paris";
  zoned.collections[0].unreadable["/cal/anne/work/é.ics"] = "objet sans contenu";
  // The non-ASCII key checks that the piecewise writer sorts and escapes map keys as the tree
  // writer does.
  EXPECT_EQ(zoned.encodedFile(), json::write(zoned.encode(), json::Style::compactSorted));
  store.save(zoned);
  EXPECT_EQ(store.load(account), zoned);

  const auto records = cache.records();
  // Two events from a.ics and one task from t.ics; bad.ics holds no calendar text and adds no
  // record, without stopping the others.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, records[1].first);
  EXPECT_EQ(records[1].second.uid(), "2");
  EXPECT_EQ(records[2].first, "/cal/anne/tasks/t.ics");

  store.forget(account);
  EXPECT_FALSE(std::filesystem::exists(store.url(account)));
  // Forgetting an account whose file is already gone must not throw.
  store.forget(account);
}

TEST(CalendarCache, UnreadableFilesLoadEmpty) {
  testing::TempDir vault;
  FileSystem fileSystem;
  CalendarCacheStore store(VaultLayout(vault.path()), fileSystem);
  store.save(sample());
  const std::string good = testing::readFile(store.url(account));
  // Changes the first match in the good text. If the wanted text is missing, replace() throws, so
  // a change of format cannot leave a case testing an undamaged file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // One defect per text: another schema, a cut file, a date given as a number, undecodable
  // calendar data, and two missing members. The empty unreadable map belongs to the second
  // collection, so damage there must also discard the intact first one.
  const std::string damaged[] = {
      replaced("\"schemaVersion\":1", "\"schemaVersion\":2"),
      good.substr(0, good.size() / 2),
      replaced("\"refreshedAt\":\"2025-01-04T14:13:20Z\"", "\"refreshedAt\":1736000000"),
      replaced("\"icalendar\":\"", "\"icalendar\":\"*"),
      replaced("\"unreadable\":{}", "\"x\":{}"),
      replaced("\"collections\":", "\"c\":"),
  };
  for (const auto& text : damaged) {
    testing::writeFile(store.url(account), text);
    const auto loaded = store.load(account);
    EXPECT_TRUE(loaded.collections.empty()) << text.substr(0, 80);
    EXPECT_EQ(loaded.accountID, account);
    EXPECT_EQ(testing::readFile(store.url(account)), text);  // left as it was
  }
  // Another account's document under this name keeps its own identifier.
  testing::writeFile(store.url(account), replaced("0F8FAD5B-D9CB-469F-A165-70867728950E", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
  EXPECT_EQ(store.load(account).accountID, *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7"));

  // Saving writes the schema number it is given without checking it, but loading refuses 7, so
  // such a cache comes back empty.
  CalendarCache future = sample();
  future.schemaVersion = 7;
  store.save(future);
  EXPECT_NE(testing::readFile(store.url(account)).find("\"schemaVersion\":7"), std::string::npos);
  EXPECT_TRUE(store.load(account).collections.empty());

  testing::TempDir blocked;
  // An ordinary file takes the place of the folder the store needs, so the folder cannot be
  // created.
  testing::writeFile(blocked.path() / ".quorvane", "a file");
  CalendarCacheStore blockedStore(VaultLayout(blocked.path()), fileSystem);
  EXPECT_THROW(blockedStore.save(sample()), FileSystemError);
}

}  // namespace
}  // namespace quorvane
