// JournalTaskProjection: journal notes that carry task information (a status or a due date)
// published as iCalendar to-dos, plus a "review" to-do for a note with a review date, and
// to-dos changed by any calendar client read back as the content the note should take. Pure
// functions of their arguments, safe on any thread; writing a change into the journal is
// applyRemoteTask (journal_task_remote_write.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_object.h"
#include "core/calendar/icalendar_component.h"
#include "core/calendar/time_zone.h"
#include "core/common/date.h"
#include "core/common/uuid.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_knowledge.h"
#include "core/journal/journal_organization.h"

namespace quorvane {

struct JournalTaskProjection {
  JournalTaskProjection() = delete;

  static constexpr std::string_view taskSuffix = "@note.quorvane";
  static constexpr std::string_view reviewSuffix = "@revue.quorvane";
  static constexpr std::string_view noteURLPrefix = "quorvane://note/";
  // The category that stands for the note's project flag.
  static constexpr std::string_view projectCategory = "projet";
  // The longest SUMMARY, in user-perceived characters.
  static constexpr size_t maximumSummaryCharacters = 400;

  // The content a remote to-do asks the note to take, every part complete.
  struct RemoteChange {
    std::string text;
    JournalKnowledge knowledge;  // empty when the note ends up with none
    JournalOrganization organization;

    friend bool operator==(const RemoteChange&, const RemoteChange&) = default;
  };

  // Not trashed, not a folder, with a knowledge block holding a status or a due date.
  static bool isTask(const JournalEntry& entry);

  static std::string uid(const Uuid& noteID);        // lower-case id + "@note.quorvane"
  static std::string reviewUID(const Uuid& noteID);  // lower-case id + "@revue.quorvane"
  static std::string url(const Uuid& noteID);        // "quorvane://note/" + lower-case id

  // From a task or review UID, else from a note URL; nothing when neither holds a UUID.
  static std::optional<Uuid> noteID(const CalendarObject& object);
  static bool isReview(const CalendarObject& object);

  // The first line of the note's plain text, trimmed of spaces and tabs, at most 400
  // characters; the UTC creation day ("2024-05-17") when that line is empty.
  static std::string summary(const JournalEntry& entry);
  // The tags in their stored order, then "projet" for a project; nothing de-duplicated.
  static std::vector<std::string> categories(const JournalEntry& entry);

  // The first line that is not blank replaced by `line`, keeping its leading Markdown markers
  // ("#", ">", "-", "*", spaces, tabs, digits, "."), unless the markers are the whole line. A
  // text of blank lines becomes `line` alone.
  static std::string replacingFirstLine(std::string_view text, std::string_view line);

  // The document to store as the note's task to-do: `keeping` (the document on the server, none
  // for a new object) with the to-do of the note's UID rewritten from the note (summary, due date
  // as UTC, status, categories) with the least change, its other properties (DESCRIPTION,
  // LOCATION, DTSTART, alarms…) and the document's other components untouched, and CREATED,
  // LAST-MODIFIED (the note's dates), DTSTAMP (`now`) and URL set.
  static ICalendarComponent task(const JournalEntry& entry, const std::optional<ICalendarComponent>& keeping,
                                 const std::string& productIdentifier, Date now);
  // The same for the review to-do ("Revoir : " and the summary, due at the review date, done
  // once reviewed, RELATED-TO the task); nothing when the note has no review date.
  static std::optional<ICalendarComponent> review(const JournalEntry& entry,
                                                  const std::optional<ICalendarComponent>& keeping,
                                                  const std::string& productIdentifier, Date now);

  // The to-do a remote change reads back: the note's changes from `object` (the task or the
  // review to-do), against the note's head. Nothing when the to-do asks for no change: a to-do
  // read back as it was projected changes nothing. The note's text changes only when SUMMARY
  // differs from the summary the note projects now, and then only on the line that summary
  // comes from (markers kept, every other line untouched); a note whose summary is its date
  // gets the new line above its text; an empty SUMMARY changes no text. DUE, STATUS and CATEGORIES that are missing or unreadable
  // leave the note as it is, except that a missing DUE clears the due date. The note's own
  // "projet" tag stays as long as the to-do still carries the category.
  static std::optional<RemoteChange> change(const CalendarObject& object, const JournalEntry& entry,
                                            const TimeZone& timeZone);

  // The first event or to-do of the document whose unescaped UID is exactly `uid`.
  static std::optional<CalendarObject> existing(std::string_view uid, const std::optional<ICalendarComponent>& document);
  // A completed review to-do records the review as done, once.
  static std::optional<RemoteChange> reviewChange(const CalendarObject& object, const JournalEntry& entry);
};

}  // namespace quorvane
