/*
 * Pins the stored form of a queued calendar write: a record is encoded, compared with its exact
 * JSON text and decoded back to an equal value. The same record is then changed step by step, so
 * later checks depend on the fields set before them. Its parsed objects and its need for a choice
 * are checked along the way, and the closing part damages the first JSON text to see decoding
 * refuse it.
 */
#include "core/calendar/calendar_pending_write.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

CalendarPendingWrite write(CalendarPendingWrite::Intent intent, std::optional<std::string> document,
                           std::optional<std::string> etag, bool isCreation) {
  // Both ids are random, so a test that compares exact text has to overwrite them first.
  return CalendarPendingWrite{Uuid::random(), Uuid::random(), "/cal/b/", "/cal/b/x.ics", "x", intent, std::move(document),
                              std::move(etag), isCreation, Date::fromSeconds(1'736'000'000), std::nullopt, std::nullopt,
                              std::nullopt, 0};
}

TEST(CalendarPendingWrite, JSONFormAndObjects) {
  CalendarPendingWrite creation = write(CalendarPendingWrite::Intent::save,
                                        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nUID:b\r\n"
                                        "END:VTODO\r\nEND:VCALENDAR\r\n",
                                        std::nullopt, true);
  creation.id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  creation.accountID = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  const std::string text = json::write(creation.encode(), json::Style::compactSorted);
  // Absent optionals leave no key at all, ids parsed from lower case come out in upper case, and
  // 1'736'000'000 seconds becomes 2025-01-04T14:13:20Z.
  EXPECT_EQ(text,
            "{\"accountID\":\"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\"attempts\":0,\"collectionPath\":\"/cal/b/\","
            "\"icalendar\":\"QkVHSU46VkNBTEVOREFSDQpCRUdJTjpWRVZFTlQNClVJRDphDQpFTkQ6VkVWRU5UDQpCRUdJTjpWVE9ETw0KVUlEOmINCkVORDpWVE9ETw0KRU5EOlZDQUxFTkRBUg0K\","
            "\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"intent\":\"save\",\"isCreation\":true,"
            "\"objectPath\":\"/cal/b/x.ics\",\"queuedAt\":\"2025-01-04T14:13:20Z\",\"uid\":\"x\"}");
  EXPECT_EQ(CalendarPendingWrite::decode(json::Reader(json::parse(text))), creation);
  const auto objects = creation.localObjects();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1].kind(), CalendarObject::Kind::task);
  EXPECT_TRUE(creation.serverObjects().empty());
  // A server copy that cannot be read gives no objects, just as an absent one does, instead of
  // throwing.
  creation.serverCopy = "not a calendar";
  EXPECT_TRUE(creation.serverObjects().empty());
  creation.failure = "x";
  creation.attempts = 5;
  // A failure text and five attempts do not call for a choice; a conflict does.
  EXPECT_FALSE(creation.needsChoice());
  creation.conflict = CalendarPendingWrite::Conflict::serverGone;
  EXPECT_TRUE(creation.needsChoice());
  const std::string full = json::write(creation.encode(), json::Style::compactSorted);
  EXPECT_NE(full.find("\"conflict\":\"serverGone\""), std::string::npos);
  EXPECT_EQ(CalendarPendingWrite::decode(json::Reader(json::parse(full))), creation);

  // A missing counter is refused rather than read as 0, and so is an intent outside the known
  // values.
  auto without = json::parse(text);
  without.erase("attempts");
  EXPECT_THROW(CalendarPendingWrite::decode(json::Reader(without)), json::DecodingError);
  auto badIntent = json::parse(text);
  badIntent["intent"] = "keep";
  EXPECT_THROW(CalendarPendingWrite::decode(json::Reader(badIntent)), json::DecodingError);
}

}  // namespace
}  // namespace quorvane
