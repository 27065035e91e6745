/*
 * Checks how CalendarObject reads and edits one iCalendar component: kind, text, dates, status,
 * categories, recurrence, length and validation. A helper parses a few property lines as a VEVENT,
 * so most cases are a line of iCalendar text beside the value expected from it. The readers are
 * lenient and give an absent value for a date they cannot resolve, whereas validate() throws on
 * such a date; the tests pin both sides.
 */
#include "core/calendar/calendar_object.h"

#include <gtest/gtest.h>

#include "core/calendar/icalendar.h"
#include "core/calendar/icalendar_duration.h"
#include "core/calendar/icalendar_error.h"

namespace quorvane {

// GoogleTest finds this through the namespace of its argument, so it must stay outside the unnamed
// namespace below. Failed comparisons then show the error's text.
void PrintTo(const ICalendarError& error, std::ostream* out) { *out << error.what(); }

namespace {

// The zone handed to the methods that turn all-day dates into instants.
const TimeZone paris = *TimeZone::named("Europe/Paris");

// Each line passed in must carry its own line ending, because END:VEVENT is joined on directly.
CalendarObject event(const std::string& lines) {
  return CalendarObject{ICalendar::parseText("BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n")};
}

TEST(CalendarObject, SplittingADocument) {
  // Uses bare line feeds, a component name in lower case and no final line break, all of which the
  // parser has to accept. Of the four children, the time zone block is not an object.
  const auto root = ICalendar::parseText(
      "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:X\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\n"
      "BEGIN:vtodo\nUID:t\nEND:vtodo\nBEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20250101T090000Z\nEND:VEVENT\nEND:VCALENDAR");
  const auto objects = CalendarObject::objects(root);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].kind(), CalendarObject::Kind::event);
  EXPECT_EQ(objects[1].kind(), CalendarObject::Kind::task);
  // A RECURRENCE-ID is enough to count as recurring, even without a rule.
  EXPECT_TRUE(objects[2].isRecurring());
  EXPECT_EQ(CalendarObject{ICalendarComponent("VJOURNAL")}.kind(), std::nullopt);
}

TEST(CalendarObject, TextAndDateReaders) {
  const auto object = event(
      "SUMMARY:D\\u00e9j\\, suite\\nligne\r\nLOCATION:Salle\r\nDTSTART;TZID=Nowhere/City:20250101T090000\r\n"
      "DTEND:20250101T1000\r\nDUE;VALUE=DATE:20250102\r\n");
  EXPECT_EQ(object.summary(), "Du00e9j, suite\nligne");
  EXPECT_EQ(object.location(), "Salle");
  EXPECT_EQ(object.description(), std::nullopt);
  EXPECT_EQ(object.start(), std::nullopt);  // unknown zone: absent, no error
  EXPECT_EQ(object.end(), std::nullopt);    // malformed: absent
  EXPECT_EQ(object.due(), ICalendarDate::day(2025, 1, 2));
}

TEST(CalendarObject, StatusMapping) {
  // Names are matched without regard to case. CONFIRMED and TENTATIVE are valid for an event but
  // have no task status, so they read as absent.
  const std::pair<const char*, std::optional<JournalKnowledgeStatus>> reading[] = {
      {"NEEDS-ACTION", JournalKnowledgeStatus::inbox}, {"IN-PROCESS", JournalKnowledgeStatus::active},
      {"completed", JournalKnowledgeStatus::done},     {"CANCELLED", JournalKnowledgeStatus::archived},
      {"CONFIRMED", std::nullopt},                     {"TENTATIVE", std::nullopt},
  };
  for (const auto& [status, expected] : reading) {
    EXPECT_EQ(event(std::string("STATUS:") + status + "\r\n").taskStatus(), expected) << status;
  }
  EXPECT_EQ(event("").taskStatus(), std::nullopt);

  // STATUS is replaced where it stands and loses its old parameter. SUMMARY stays second, so
  // COMPLETED is added at index 2.
  CalendarObject todo{ICalendar::parseText("BEGIN:VTODO\nSTATUS;X=1:NEEDS-ACTION\nSUMMARY:x\nEND:VTODO")};
  const Date when = *TimeZone::utc().instant({2025, 2, 3, 4, 5, 6});
  todo.setTaskStatus(JournalKnowledgeStatus::done, when);
  EXPECT_EQ(todo.component.properties[0], (ICalendarProperty{"STATUS", {}, "COMPLETED"}));
  EXPECT_EQ(todo.component.properties[2], (ICalendarProperty{"COMPLETED", {}, "20250203T040506Z"}));
  // Leaving done must also remove COMPLETED, or the task would keep a completion time while in
  // process.
  todo.setTaskStatus(JournalKnowledgeStatus::active);
  EXPECT_EQ(todo.component.text("STATUS"), "IN-PROCESS");
  EXPECT_EQ(todo.component.property("COMPLETED"), nullptr);
  // Without a time argument the current clock is used, hence the tolerance of 5 seconds. The stamp
  // is in UTC, so the zone passed to instant() does not shift it.
  todo.setTaskStatus(JournalKnowledgeStatus::done);
  const auto stamped = ICalendarDate::parse(*todo.component.property("COMPLETED")).instant(paris);
  EXPECT_NEAR(stamped->secondsSince1970, Date::now().secondsSince1970, 5);
  todo.setTaskStatus(JournalKnowledgeStatus::archived);
  EXPECT_EQ(todo.component.text("STATUS"), "CANCELLED");
  todo.setTaskStatus(std::nullopt);
  EXPECT_EQ(todo.component.property("STATUS"), nullptr);
  // Only SUMMARY is left: clearing the status removes its line instead of writing an empty one.
  EXPECT_EQ(todo.component.properties.size(), 1u);
}

TEST(CalendarObject, CategoriesAttendeesAndRecurrence) {
  // Only the first CATEGORIES line is read. It is split at commas that are not escaped, then
  // entries are trimmed and empty ones dropped.
  EXPECT_EQ(event("CATEGORIES:Work, Home ,,Perso\\,nal\r\nCATEGORIES:Ignored\r\n").categories(),
            (std::vector<std::string>{"Work", "Home", "Perso,nal"}));
  // Order and duplicates are kept as written.
  EXPECT_EQ(event("CATEGORIES:b,a,b\r\n").categories(), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(event("").categories().empty());

  const auto attendee = event("ATTENDEE:mailto:a@b\r\n");
  EXPECT_TRUE(attendee.hasAttendees());
  EXPECT_FALSE(attendee.isRecurring());
  // Attendees alone make an event read-only here, although it does not recur.
  EXPECT_FALSE(attendee.isEditableByQuorvane());
  EXPECT_TRUE(event("SUMMARY:x\r\nattendee:mailto:a@b\r\n").hasAttendees());
  // Any one of these properties is enough, and its value does not matter: "x" is not a date.
  for (const char* line : {"RRULE:FREQ=DAILY\r\n", "RDATE:20250101\r\n", "RECURRENCE-ID:x\r\n"}) {
    EXPECT_TRUE(event(line).isRecurring()) << line;
    EXPECT_FALSE(event(line).isEditableByQuorvane()) << line;
  }
  EXPECT_TRUE(event("SUMMARY:x\r\n").isEditableByQuorvane());
}

TEST(CalendarObject, DocumentWrapsTheComponent) {
  const auto object = event("UID:a\r\nSUMMARY:x\r\n");
  EXPECT_EQ(ICalendar::render(object.document("-//Quorvane//Linux Calendar//FR")),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Linux Calendar//FR\r\nBEGIN:VEVENT\r\nUID:a\r\n"
            "SUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

TEST(CalendarObject, DurationTable) {
  // P1W2D is 9 days of 86400 seconds, 777600. A "T" with nothing after it is accepted behind a
  // day, but "PT" has no amount at all and is refused. Months and years are refused too, as are
  // fractions, a number without a unit and hours without the "T". The long run of nines must give
  // no value instead of an overflowed one.
  const std::pair<const char*, std::optional<double>> durations[] = {
      {"PT1H30M", 5400}, {"-P1D", -86400}, {"pt15m", 900}, {"P1W2D", 777600}, {"P1DT", 86400}, {" +P2D ", 172800},
      {"PT1H0M5S", 3605}, {"P", std::nullopt}, {"PT", std::nullopt}, {"P1M", std::nullopt}, {"P1Y", std::nullopt},
      {"PT1.5H", std::nullopt}, {"PT1H30", std::nullopt}, {"P1H", std::nullopt}, {"1D", std::nullopt},
      {"P99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999D",
       std::nullopt},
  };
  for (const auto& [text, seconds] : durations) {
    const auto parsed = ICalendarDuration::parse(text);
    EXPECT_EQ(parsed ? std::optional<double>(parsed->seconds) : std::nullopt, seconds) << text;
  }
  // A length is never negative: an end before the start, or a negative DURATION, gives 0. An
  // unreadable DTEND falls back to DURATION, and an all-day start without a usable end lasts one
  // day. In the March row the result is 47 hours of 3600 seconds, 169200. Without a DTSTART the
  // length is 0, even when there is a DUE.
  const std::pair<const char*, double> lengths[] = {
      {"DTSTART:20250101T090000Z\r\nDTEND:20250101T103000Z\r\n", 5400},
      {"DTSTART:20250101T090000Z\r\nDTEND:20250101T080000Z\r\n", 0},
      {"DTSTART:20250101T090000Z\r\nDURATION:PT45M\r\n", 2700},
      {"DTSTART:20250101T090000Z\r\nDURATION:-PT1H\r\n", 0},
      {"DTSTART:20250101T090000Z\r\nDTEND:bad\r\nDURATION:PT1M\r\n", 60},
      {"DTSTART;VALUE=DATE:20250101\r\n", 86400},
      {"DTSTART;VALUE=DATE:20250101\r\nDURATION:bad\r\n", 86400},
      {"DTSTART;VALUE=DATE:20250101\r\nDTEND;VALUE=DATE:20250103\r\n", 172800},
      // Noon to noon across the change to summer time is an hour short.
      {"DTSTART;VALUE=DATE:20250329\r\nDTEND;VALUE=DATE:20250331\r\n", 169200},
      {"DTSTART:20250101T090000Z\r\n", 0},
      {"DUE:20250101T090000Z\r\n", 0},
  };
  for (const auto& [lines, seconds] : lengths) EXPECT_EQ(event(lines).duration(paris), seconds) << lines;
}

TEST(CalendarObject, ExceptionDatesAndValidation) {
  // The three EXDATE lines are merged, whatever their case or form, and the empty and unreadable
  // entries are skipped without losing their neighbours.
  const auto object = event(
      "DTSTART;VALUE=DATE:20250101\r\nEXDATE;VALUE=DATE:20250102,20250103\r\nEXDATE:20250105T090000Z,,bad\r\n"
      "exdate;TZID=Europe/Paris:20250106T100000\r\nRRULE:FREQ=DAILY\r\nRECURRENCE-ID:20250107T090000Z\r\n");
  // An all-day exception stands for noon in the zone passed in, while the other entries keep their
  // own zone. Four dates are left from six entries.
  const InstantSet expected{*paris.instant({2025, 1, 2, 12, 0, 0}), *paris.instant({2025, 1, 3, 12, 0, 0}),
                            *TimeZone::utc().instant({2025, 1, 5, 9, 0, 0}), *paris.instant({2025, 1, 6, 10, 0, 0})};
  EXPECT_EQ(object.exceptionDates(paris), expected);
  EXPECT_EQ(object.recurrenceRule()->frequency, RecurrenceRule::Frequency::daily);
  EXPECT_EQ(object.recurrenceID(), ICalendarDate::utc(*TimeZone::utc().instant({2025, 1, 7, 9, 0, 0})));
  // A frequency the rule type does not support gives no rule, not an error.
  EXPECT_EQ(event("RRULE:FREQ=HOURLY\r\n").recurrenceRule(), std::nullopt);

  // The first error ends the check. DTSTART is examined before EXDATE even when it is written
  // after it, and in a list only the faulty entry is named, without its leading space. The message
  // says "date" or "instant" depending on VALUE=DATE. The row with a bad UNTIL, RDATE and DURATION
  // passes, because validation does not look at those.
  const std::pair<std::string, std::optional<ICalendarError>> validations[] = {
      {"DTSTART:20250101T090000Z\r\nEXDATE;TZID=Nowhere/City:20250101T090000,20250102T090000\r\n",
       ICalendarError::unresolvedTimeZone("Nowhere/City")},
      {"DTSTART:20250101T0900\r\n", ICalendarError::malformed("instant invalide : 20250101T0900")},
      {"DUE:20250101\r\nEXDATE:20250101T090000Z, 2025013\r\n", ICalendarError::malformed("instant invalide : 2025013")},
      {"EXDATE:bad\r\nDTSTART;VALUE=DATE:bad\r\n", ICalendarError::malformed("date invalide : bad")},  // DTSTART first
      {"DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;UNTIL=bad\r\nRDATE:bad\r\nDURATION:bad\r\n", std::nullopt},
      {"SUMMARY:no dates\r\n", std::nullopt},
  };
  for (const auto& [lines, error] : validations) {
    try {
      event(lines).validate();
      // Reached only when validate() did not throw, so the row must then expect no error.
      EXPECT_EQ(error, std::nullopt) << lines;
    } catch (const ICalendarError& thrown) {
      EXPECT_EQ(std::optional<ICalendarError>(thrown), error) << lines << " → " << thrown.what();
    }
  }
}

}  // namespace
}  // namespace quorvane
