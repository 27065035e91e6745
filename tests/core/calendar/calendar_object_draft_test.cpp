/*
 * Checks how an editable draft becomes iCalendar properties: in a new component, in an existing
 * one, and in one component of a cached document. The tests mostly read a draft from an object,
 * change a field, put it back and look at the raw properties, so that order and parameters count
 * as well as values. The time is passed in as an argument, which lets the stamps be compared with
 * one fixed string.
 */
#include "core/calendar/calendar_object_draft.h"

#include <gtest/gtest.h>

#include "core/calendar/calendar_cache.h"
#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

// The same instant as the string below, so the two must be changed together.
const Date now = *TimeZone::utc().instant({2025, 2, 3, 4, 5, 6});
const std::string stamp = "20250203T040506Z";

// Keeps the stored order and any duplicates, so a comparison also catches a line written in the
// wrong place.
std::vector<std::string> names(const CalendarObject& object) {
  std::vector<std::string> out;
  for (const auto& property : object.component.properties) out.push_back(property.name);
  return out;
}

TEST(CalendarObjectDraft, MakeWritesLinesInOrder) {
  // An empty draft writes only the identity and time stamp lines; unset fields leave no blank
  // property behind.
  const auto task = CalendarObject::make(CalendarObject::Kind::task, "u1", {}, now);
  EXPECT_EQ(task.component.name, "VTODO");
  EXPECT_EQ(names(task), (std::vector<std::string>{"UID", "DTSTAMP", "CREATED", "LAST-MODIFIED"}));
  for (const char* name : {"DTSTAMP", "CREATED", "LAST-MODIFIED"}) EXPECT_EQ(task.component.property(name)->value, stamp);

  CalendarObject::Draft draft;
  draft.summary = "Réunion, salle 2";
  draft.location = "Ici";
  draft.details = "a\nb";
  draft.start = ICalendarDate::day(2025, 2, 3);
  draft.end = ICalendarDate::day(2025, 2, 4);
  draft.due = ICalendarDate::utc(now);
  // The entry is trimmed and the empty one dropped, giving "Work,Home".
  draft.categories = {" Work", "", "Home"};
  // Done writes two lines, STATUS and COMPLETED. Both appear here, as does DUE, although the
  // object is an event: make() does not filter them by kind.
  draft.status = JournalKnowledgeStatus::done;
  const auto event = CalendarObject::make(CalendarObject::Kind::event, "u2", draft, now);
  EXPECT_EQ(names(event), (std::vector<std::string>{"UID", "DTSTAMP", "CREATED", "SUMMARY", "LOCATION", "DESCRIPTION",
                                                    "DTSTART", "DTEND", "DUE", "CATEGORIES", "STATUS", "COMPLETED",
                                                    "LAST-MODIFIED"}));
  // The raw value has its comma escaped, and reading it back through draft() must undo that.
  EXPECT_EQ(event.component.property("SUMMARY")->value, "Réunion\\, salle 2");
  EXPECT_EQ(event.component.property("CATEGORIES")->value, "Work,Home");
  EXPECT_EQ(event.draft().summary, draft.summary);
}

TEST(CalendarObjectDraft, ApplyChangesAsLittleAsPossible) {
  // Holds what a careless rewrite would lose: a parameter on SUMMARY, a length given as DURATION
  // instead of DTEND, and an unknown property with its own parameter.
  const std::string text =
      "BEGIN:VEVENT\r\nUID:a\r\nDTSTAMP:20200101T000000Z\r\nSUMMARY;LANGUAGE=fr:Titre\r\nLOCATION:L\r\n"
      "DTSTART;TZID=Europe/Paris:20250110T090000\r\nDURATION:PT1H\r\nX-KEEP;P=1:v\r\nEND:VEVENT\r\n";
  CalendarObject object{ICalendar::parseText(text)};
  const auto original = object;
  EXPECT_FALSE(object.apply(object.draft(), now, false));
  EXPECT_EQ(object, original);
  // With true as last argument the stamps are refreshed even though nothing changed. The result is
  // still false, because it reports a change of content.
  EXPECT_FALSE(object.apply(object.draft(), now, true));
  EXPECT_EQ(object.component.property("DTSTAMP")->value, stamp);
  EXPECT_EQ(object.component.properties.back(), (ICalendarProperty{"LAST-MODIFIED", {}, stamp}));
  EXPECT_EQ(object.component.property("SUMMARY")->parameters.size(), 1u);  // untouched, parameters kept

  auto draft = object.draft();
  // 10:00 UTC is 11:00 in Paris in January, hence 20250110T110000 below. Writing DTEND must remove
  // DURATION, since iCalendar forbids both in one component.
  draft.end = ICalendarDate::zoned(*TimeZone::utc().instant({2025, 1, 10, 10, 0, 0}), "Europe/Paris");
  draft.location.reset();
  EXPECT_TRUE(object.apply(draft, now, false));
  EXPECT_EQ(object.component.property("DURATION"), nullptr);
  EXPECT_EQ(object.component.property("LOCATION"), nullptr);
  EXPECT_EQ(object.component.property("DTEND")->value, "20250110T110000");
  EXPECT_EQ(object.component.property("X-KEEP")->parameters[0].name, "P");

  CalendarObject todo{ICalendar::parseText("BEGIN:VTODO\r\nUID:t\r\nDTSTAMP:20200101T000000Z\r\nEND:VTODO\r\n")};
  auto done = todo.draft();
  done.status = JournalKnowledgeStatus::done;
  EXPECT_TRUE(todo.apply(done, now, false));
  // DTSTAMP is updated where it stands, while the new lines go to the end. No CREATED line is made
  // up for an object that had none.
  EXPECT_EQ(names(todo), (std::vector<std::string>{"UID", "DTSTAMP", "STATUS", "COMPLETED", "LAST-MODIFIED"}));
  EXPECT_EQ(todo.component.property("COMPLETED")->value, stamp);
  EXPECT_EQ(todo.component.property("DTSTAMP")->value, stamp);
}

TEST(CalendarObjectDraft, RewritingACachedResource) {
  // The weekly master and its moved occurrence share the UID s, so only RECURRENCE-ID tells them
  // apart.
  const std::string body =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:s\r\nDTSTART;TZID=Europe/Paris:20250106T090000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Série\r\n"
      "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID;TZID=Europe/Paris:20250113T090000\r\n"
      "DTSTART;TZID=Europe/Paris:20250113T110000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const CalendarCachedObject cached{"/cal/w/s.ics", "e", body};
  // This is the slot the occurrence had in the series, 09:00, and not the 11:00 it was moved to.
  const auto recurrenceID = ICalendarDate::zoned(*TimeZone::named("Europe/Paris")->instant({2025, 1, 13, 9, 0, 0}), "Europe/Paris");
  // objects() leaves out the time zone block, so the occurrence is number 1 here but child 2 of
  // the document below.
  auto draft = CalendarObject::objects(ICalendar::parse(body))[1].draft();
  // An unchanged draft gives no document at all, even though the product id passed in differs from
  // the stored one.
  EXPECT_EQ(cached.rewritten("s", recurrenceID, draft, "-//Quorvane//Linux Calendar//FR", now), std::nullopt);
  draft.summary = "Déplacé";
  const auto rewritten = cached.rewritten("s", recurrenceID, draft, "-//Quorvane//Linux Calendar//FR", now);
  ASSERT_TRUE(rewritten);
  const auto document = ICalendar::parse(*rewritten);
  const auto before = ICalendar::parse(body);
  EXPECT_EQ(document.property("PRODID")->value, "-//Quorvane//Linux Calendar//FR");
  ASSERT_EQ(document.children.size(), 3u);
  EXPECT_EQ(document.children[0], before.children[0]);  // the time zone block
  EXPECT_EQ(document.children[1], before.children[1]);  // the master
  EXPECT_EQ(document.children[2].text("SUMMARY"), "Déplacé");
  try {
    // Rewriting an object the resource does not hold is an error; it is not added.
    cached.rewritten("nope", std::nullopt, draft, "p", now);
    FAIL();
  } catch (const ICalendarError& error) {
    EXPECT_EQ(error, ICalendarError::malformed("objet nope absent de /cal/w/s.ics"));
  }
  // A new object is appended when no child matches.
  const CalendarObject fresh = CalendarObject::make(CalendarObject::Kind::event, "n", {}, now);
  // The three children of the old document are kept and the new event makes four.
  EXPECT_EQ(fresh.document("p", &before).children.size(), 4u);
}

}  // namespace
}  // namespace quorvane
