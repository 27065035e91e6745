// The journal task projection: which notes are tasks, the identity forms, the to-dos built from
// a note, and reading to-dos back, which must never damage the note it came from.
#include <gtest/gtest.h>

#include "core/agenda/journal_task_projection.h"
#include "core/calendar/calendar_object_draft.h"
#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

using P = JournalTaskProjection;
using Status = JournalKnowledge::Status;

// Given in upper case so that the expected strings, all in lower case, also check the conversion.
const Uuid noteID = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
// Three different instants, so that expected text shows which one a property was taken from:
// created gives CREATED and the fallback title 2024-05-17, updated gives LAST-MODIFIED, and now
// gives DTSTAMP and COMPLETED.
const Date created = dateFromUTC(2024, 5, 17, 9, 30);
const Date updated = dateFromUTC(2024, 5, 18, 10, 0);
const Date now = dateFromUTC(2024, 6, 1, 12, 0);
const std::string prodid = "-//Quorvane//Test//FR";

// Without tags the note has no organization at all, not an empty one. With tags it also gets the
// collection "Maison", which lets a test see whether collections survive a change to the tags.
JournalEntry note(std::string text, std::optional<JournalKnowledge> knowledge,
                  std::vector<std::string> tags = {}) {
  return JournalEntry(noteID, created, std::move(text),
                      {.knowledge = std::move(knowledge),
                       .organization = tags.empty() ? std::nullopt
                                                    : std::optional(JournalOrganization(tags, {"Maison"}))},
                      {.updatedAt = updated});
}

// Either argument may be absent. A due date without a status is a case of its own, because it is
// enough to make a note a task.
JournalKnowledge knowledge(std::optional<Status> status, std::optional<Date> due = std::nullopt) {
  JournalKnowledge k;
  k.status = status;
  k.dueAt = due;
  return k;
}

// P::task returns a whole calendar document, so the to-do is picked out of it. The call to front
// needs at least one to-do in that document, which holds for the notes used here.
CalendarObject taskOf(const JournalEntry& entry, const std::optional<ICalendarComponent>& keeping = std::nullopt) {
  return CalendarObject::objects(P::task(entry, keeping, prodid, now)).front();
}

// The to-do after a round trip through its text, as a server hands it back.
CalendarObject throughText(const CalendarObject& object) {
  // Going through text matters because escaping, line folding and the whole-second date format all
  // apply there. Comparing the object in memory would miss differences they introduce.
  return CalendarObject::objects(ICalendar::parse(ICalendar::render(object.document(prodid)))).front();
}

// A note counts as a task when it has a status or a due date, unless it is in the trash or is a
// folder. The trashed note and the folder carry the same knowledge as a note that passes, so the
// other field alone decides.
TEST(JournalTaskProjection, WhichNotesAreTasks) {
  JournalEntry trashed = note("x", knowledge(Status::inbox));
  trashed.deletedAt = now;
  JournalEntry folder = note("x", knowledge(Status::inbox));
  folder.document = JournalDocument{JournalDocument::Kind::folder, {}, std::nullopt};
  JournalEntry page = note("x", knowledge(Status::inbox));
  page.document = JournalDocument{JournalDocument::Kind::page, {}, std::nullopt};
  JournalKnowledge favourite;
  favourite.favorite = true;
  // Archived is still a status, so the note remains a task and its to-do can be kept up to date.
  EXPECT_TRUE(P::isTask(note("x", knowledge(Status::archived))));
  EXPECT_TRUE(P::isTask(note("x", knowledge(std::nullopt, now))));
  EXPECT_TRUE(P::isTask(page));
  EXPECT_FALSE(P::isTask(note("x", std::nullopt)));
  // Having knowledge is not enough: a favourite has neither status nor due date.
  EXPECT_FALSE(P::isTask(note("x", favourite)));
  EXPECT_FALSE(P::isTask(trashed));
  EXPECT_FALSE(P::isTask(folder));
}

TEST(JournalTaskProjection, IdentityForms) {
  EXPECT_EQ(P::uid(noteID), "6f9619ff-8b86-4011-b42d-00c04fc964ff@note.quorvane");
  EXPECT_EQ(P::reviewUID(noteID), "6f9619ff-8b86-4011-b42d-00c04fc964ff@revue.quorvane");
  EXPECT_EQ(P::url(noteID), "quorvane://note/6f9619ff-8b86-4011-b42d-00c04fc964ff");

  // Builds a to-do with just the given properties, so a case can leave out the UID or the URL.
  auto object = [](std::vector<ICalendarProperty> properties) {
    return CalendarObject{ICalendarComponent("VTODO", std::move(properties))};
  };
  const Uuid other = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  struct Case {
    const char* name;
    CalendarObject object;
    std::optional<Uuid> id;
    bool review;
  };
  // The UID is tried first and the URL is the fallback. The review UID is given in upper case to
  // show that reading ignores case. A note found through its URL is not a review, since that
  // depends on the UID's suffix.
  const Case cases[] = {
      {"task UID", object({{"UID", {}, P::uid(noteID)}}), noteID, false},
      {"review UID, no URL", object({{"UID", {}, "6F9619FF-8B86-4011-B42D-00C04FC964FF@revue.quorvane"}}), noteID, true},
      {"foreign UID, note URL", object({{"UID", {}, "x@y"}, {"URL", {}, P::url(other)}}), other, false},
      {"bad task UID falls back to the URL", object({{"UID", {}, "nope@note.quorvane"}, {"URL", {}, P::url(other)}}),
       other, false},
      {"neither", object({{"UID", {}, "x@y"}, {"URL", {}, "https://example.com"}}), std::nullopt, false},
      {"no UID", object({}), std::nullopt, false},
      {"URL without a UUID", object({{"URL", {}, "quorvane://note/zz"}}), std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P::noteID(c.object), c.id) << c.name;
    EXPECT_EQ(P::isReview(c.object), c.review) << c.name;
  }
}

TEST(JournalTaskProjection, SummaryAndCategories) {
  struct Case {
    std::string text;
    std::string summary;
  };
  // 399 letters, then "é", then "b" make 401 characters but more bytes, as "é" takes more than one
  // in UTF-8. The summary keeps 400 characters, so it ends with a whole "é"; a cut at 400 bytes
  // would split it.
  const std::string long401 = std::string(399, 'a') + "é" + "b";
  // The title is the first line as plain text: heading and emphasis marks go, but a list marker
  // stays. Where that yields nothing, the creation date is used. "&nbsp;" renders as a blank first
  // line, so the result is the date even though a second line has text.
  const Case cases[] = {
      {"## Acheter du pain\n\nAu marché", "Acheter du pain"},
      {" **Appeler** Anne  \nensuite", "Appeler Anne"},
      {"- point\n", "- point"},
      {"", "2024-05-17"},
      {"![](photo.jpg)\n\n", "2024-05-17"},
      {"&nbsp;\nsecond", "2024-05-17"},
      {long401, std::string(399, 'a') + "é"},
  };
  for (const Case& c : cases) EXPECT_EQ(P::summary(note(c.text, knowledge(Status::inbox))), c.summary) << c.text;

  JournalKnowledge project = knowledge(Status::active);
  project.isProject = true;
  // Tags are sorted without regard to case, so "Zèbre" comes last among them, and the project flag
  // then adds its own "projet". The resulting duplicate is kept because it tells a tag from the
  // flag when the list is read back.
  EXPECT_EQ(P::categories(note("x", project, {"projet", "Zèbre", "achats"})),
            (std::vector<std::string>{"achats", "projet", "Zèbre", "projet"}));
  EXPECT_TRUE(P::categories(note("x", knowledge(Status::inbox))).empty());
}

// Leading blank lines are skipped, then the block markers of the first line with text are kept and
// the rest of that line is replaced.
TEST(JournalTaskProjection, ReplacingFirstLineKeepsMarkers) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // In "> - [ ] case" the quote and list markers stay, but the checkbox counts as content and
  // goes. A rule such as "---" is replaced whole. Text made only of white space becomes just the
  // new title. The last case has a list number that is not an ASCII digit.
  const Case cases[] = {
      {"## Titre\nsuite", "## Neuf\nsuite"},
      {"\n  \n12. Point\n- autre", "\n  \n12. Neuf\n- autre"},
      {"> - [ ] case", "> - Neuf"},
      {"---\nsuite", "Neuf\nsuite"},
      {"\n \t\n", "Neuf"},
      {"", "Neuf"},
      {"Simple\n\n## Garde\n", "Neuf\n\n## Garde\n"},
      {"\t* ٣. chiffres", "\t* ٣. Neuf"},
  };
  for (const Case& c : cases) EXPECT_EQ(P::replacingFirstLine(c.text, "Neuf"), c.expected) << c.text;
}

TEST(JournalTaskProjection, TaskToDoOfANewNote) {
  // Done, due and a project at once, so that the optional lines DUE, COMPLETED and the "projet"
  // category all appear in the text.
  JournalKnowledge k = knowledge(Status::done, dateFromUTC(2024, 6, 3, 8, 0));
  k.isProject = true;
  const CalendarObject todo = taskOf(note("# Rapport, final\ncorps", k, {"travail"}));
  // Rendered from P::task directly, because taskOf strips the calendar wrapper whose lines are
  // checked here too.
  const std::string text = ICalendar::render(P::task(note("# Rapport, final\ncorps", k, {"travail"}), std::nullopt, prodid, now));
  // Fixes the order of the lines as well as their values. The comma in the title is escaped, while
  // the one in CATEGORIES separates two values and is not. COMPLETED takes the time of the
  // projection, not the time the note was updated.
  EXPECT_EQ(text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Test//FR\r\nBEGIN:VTODO\r\n"
            "UID:6f9619ff-8b86-4011-b42d-00c04fc964ff@note.quorvane\r\n"
            "SUMMARY:Rapport\\, final\r\nDUE:20240603T080000Z\r\nCATEGORIES:travail,projet\r\n"
            "STATUS:COMPLETED\r\nCOMPLETED:20240601T120000Z\r\nLAST-MODIFIED:20240518T100000Z\r\n"
            "DTSTAMP:20240601T120000Z\r\nCREATED:20240517T093000Z\r\n"
            "URL:quorvane://note/6f9619ff-8b86-4011-b42d-00c04fc964ff\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(P::noteID(todo), noteID);
}

// An existing server copy is updated in place: lines the note has no say in stay, and lines it
// governs follow the note, including their removal.
TEST(JournalTaskProjection, TaskToDoKeepsWhatTheServerCopyHolds) {
  const std::string server =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:other\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VTODO\r\nUID:6f9619ff-8b86-4011-b42d-00c04fc964ff@note.quorvane\r\nSUMMARY;LANGUAGE=fr:Pain\r\n"
      "DESCRIPTION:Notes du serveur\r\nLOCATION:Boulangerie\r\nDTSTART:20240601T080000Z\r\n"
      "DUE:20240602T080000Z\r\nX-CUSTOM:garde\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VTODO\r\nEND:VCALENDAR\r\n";
  const ICalendarComponent kept = ICalendar::parse(server);
  const JournalEntry entry = note("Pain", knowledge(Status::inbox));  // the due date was removed
  const ICalendarComponent document = P::task(entry, kept, prodid, now);
  // The time zone and the to-do. The zone must stay, since other date lines may refer to it by its
  // TZID.
  ASSERT_EQ(document.children.size(), 2u);
  EXPECT_EQ(document.children[0], kept.children[0]);
  // The calendar's own header is rewritten: the server's PRODID gives way to the one passed in.
  EXPECT_EQ(document.property("PRODID")->value, prodid);
  const CalendarObject todo{document.children[1]};
  EXPECT_EQ(todo.component.property("SUMMARY")->parameter("LANGUAGE"), "fr");  // unchanged line kept whole
  EXPECT_EQ(todo.description(), "Notes du serveur");
  EXPECT_EQ(todo.location(), "Boulangerie");
  EXPECT_TRUE(todo.start().has_value());
  // The lookup returns a null pointer for a missing line. If the old DUE stayed, reading the to-do
  // back would restore the date the user removed.
  EXPECT_EQ(todo.component.property("DUE"), nullptr);
  EXPECT_EQ(todo.taskStatus(), Status::inbox);
  EXPECT_EQ(todo.component.text("X-CUSTOM"), "garde");
  // The alarm is a nested component, not a property, so it has to be carried over separately from
  // the lines.
  EXPECT_EQ(todo.component.children.size(), 1u);
}

TEST(JournalTaskProjection, ReviewToDo) {
  JournalKnowledge k = knowledge(Status::active);
  // Without a review date there is no review to-do, even though the note is a task.
  EXPECT_EQ(P::review(note("Lire", k), std::nullopt, prodid, now), std::nullopt);
  k.reviewAt = dateFromUTC(2024, 7, 1);
  // Builds the review for a given last review time. It reads k by reference, so it must come after
  // reviewAt is set. The tag is there to show that a review does not take over the note's
  // categories.
  const auto review = [&](std::optional<Date> reviewedAt) {
    JournalKnowledge withReview = k;
    withReview.reviewedAt = reviewedAt;
    return CalendarObject::objects(*P::review(note("Lire", withReview, {"tag"}), std::nullopt, prodid, now)).front();
  };
  const CalendarObject pending = review(std::nullopt);
  EXPECT_EQ(pending.uid(), P::reviewUID(noteID));
  EXPECT_EQ(pending.summary(), "Revoir : Lire");
  EXPECT_EQ(pending.component.property("DUE")->value, "20240701T000000Z");
  // The note is active, yet its review is still to do: the review's status comes from the review
  // dates alone.
  EXPECT_EQ(pending.taskStatus(), Status::inbox);
  EXPECT_TRUE(pending.categories().empty());
  EXPECT_EQ(pending.component.property("RELATED-TO")->value, P::uid(noteID));
  // RELTYPE=PARENT makes the note's own to-do the parent of the review.
  EXPECT_EQ(pending.component.property("RELATED-TO")->parameters,
            (std::vector<ICalendarParameter>{{"RELTYPE", "PARENT", false}}));
  EXPECT_EQ(pending.component.text("URL"), P::url(noteID));
  // A review is done when the last one took place on or after the planned date. With 1 July
  // planned, 1 and 2 July count as done, while 30 June is before it and leaves the review open.
  EXPECT_EQ(review(dateFromUTC(2024, 7, 1)).taskStatus(), Status::done);
  EXPECT_EQ(review(dateFromUTC(2024, 7, 2)).taskStatus(), Status::done);
  EXPECT_EQ(review(dateFromUTC(2024, 6, 30)).taskStatus(), Status::inbox);
}

// Reading to-dos back: what each server-side edit does to the note, and that nothing else moves.
TEST(JournalTaskProjection, ReadingBackAnUnchangedToDoChangesNothing) {
  JournalKnowledge project = knowledge(Status::active, dateFromUTC(2024, 6, 3, 8, 0));
  project.isProject = true;
  // Two values that the text cannot hold: a fraction of a second in the due date, and a project
  // flag that is false instead of absent. Neither may be taken for an edit on the server.
  JournalKnowledge notProject = knowledge(std::nullopt, dateFromUTC(2024, 6, 3, 8, 0, 0).adding(0.25));
  notProject.isProject = false;
  // The title is cut to 400 of these 401 characters, so the server's summary differs from the full
  // line. Comparing it with the line instead of the projected title would shorten the note.
  const std::string long401 = std::string(401, 'x') + "\nsuite";
  // Each note has something that is lost or altered in the to-do: Markdown marks, a title replaced
  // by the date, a skipped image line, or a tag that looks like the project flag.
  const JournalEntry notes[] = {
      note("## **Rapport** final\n\n- point *un*\n", project, {"travail"}),
      note("", knowledge(Status::inbox)),
      note("![](photo.jpg)\n\nAcheter du pain", knowledge(Status::inbox)),
      note("&nbsp;\nTexte", knowledge(Status::done)),
      note(long401, knowledge(Status::inbox)),
      note("Projet perso", project, {"Projet", "zèbre", "Achats"}),
      note("Projet perso", knowledge(Status::inbox), {"projet"}),
      note("Sans projet", notProject, {"b", "a"}),
  };
  for (const JournalEntry& entry : notes) {
    const CalendarObject todo = throughText(taskOf(entry));
    // No result means no edit was found. This is what stops a plain exchange with the server from
    // writing to the note.
    EXPECT_EQ(P::change(todo, entry, TimeZone::utc()), std::nullopt) << entry.text;
  }
}

TEST(JournalTaskProjection, ServerEditsComeBackAsChanges) {
  const std::string text = "## **Rapport** final\n\n- point *un*\n> cité\n";
  JournalKnowledge k = knowledge(Status::active, dateFromUTC(2024, 6, 3, 8, 0));
  const JournalEntry entry = note(text, k, {"travail"});
  const CalendarObject projected = taskOf(entry);

  // Applies one edit to a copy of the projected to-do, sends it through text and compares it with
  // the unchanged note. The copy keeps edits from adding up across the checks.
  auto edited = [&](const std::function<void(ICalendarComponent&)>& edit) {
    CalendarObject object = projected;
    edit(object.component);
    return P::change(throughText(object), entry, TimeZone::named("Europe/Paris").value());
  };
  // Gives the expected knowledge: the note's own with one field altered, so that a comparison also
  // catches fields that should not have moved.
  auto withKnowledge = [&](const std::function<void(JournalKnowledge&)>& edit) {
    JournalKnowledge changed = k;
    edit(changed);
    return changed;
  };
  const JournalOrganization organization = *entry.organization;

  // The whole change is compared, not just the status, to show that text, due date and
  // organization come back as they were.
  for (const auto& [status, value] : {std::pair{"COMPLETED", Status::done}, std::pair{"CANCELLED", Status::archived}}) {
    const auto change = edited([&](ICalendarComponent& c) { c.set("STATUS", ICalendarProperty{"STATUS", {}, status}); });
    // Stops the test before the result is dereferenced, which would be undefined behaviour if no
    // change was found.
    ASSERT_TRUE(change) << status;
    EXPECT_EQ(*change, (P::RemoteChange{text, withKnowledge([&](JournalKnowledge& x) { x.status = value; }), organization}));
  }

  // A new SUMMARY replaces only the line it came from, its heading marker kept.
  const auto renamed = edited([](ICalendarComponent& c) { c.setText("SUMMARY", "Rapport, version 2"); });
  ASSERT_TRUE(renamed);
  // The comma was escaped on the way out and must come back bare. The emphasis in the old title is
  // gone because the whole title was replaced, while the emphasis in the body stays.
  EXPECT_EQ(renamed->text, "## Rapport, version 2\n\n- point *un*\n> cité\n");
  EXPECT_EQ(renamed->knowledge, k);

  // No STATUS, an unknown one, an empty SUMMARY, DTSTART, LOCATION or DESCRIPTION: nothing to take.
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("SUMMARY", ICalendarProperty{"SUMMARY", {}, " "}); }),
            std::nullopt);
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("SUMMARY", std::nullopt); }), std::nullopt);
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("STATUS", std::nullopt); }), std::nullopt);
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("STATUS", ICalendarProperty{"STATUS", {}, "TENTATIVE"}); }),
            std::nullopt);
  EXPECT_EQ(edited([](ICalendarComponent& c) {
              c.setText("LOCATION", "Bureau");
              c.setText("DESCRIPTION", "Détails");
              c.set("DTSTART", ICalendarProperty{"DTSTART", {}, "20240601T080000Z"});
            }),
            std::nullopt);

  // DUE: moved, in another form, removed, unreadable.
  EXPECT_EQ(edited([](ICalendarComponent& c) {
              // A local time with a TZID: Paris is two hours ahead of UTC in June, so 10:00 there
              // is 08:00 UTC.
              c.set("DUE", ICalendarProperty{"DUE", {{"TZID", "Europe/Paris", false}}, "20240604T100000"});
            })->knowledge.dueAt,
            dateFromUTC(2024, 6, 4, 8, 0));
  // A missing DUE clears the date, unlike a missing STATUS or SUMMARY, which is ignored. Users
  // remove a due date by deleting it, so its absence carries meaning.
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("DUE", std::nullopt); })->knowledge.dueAt, std::nullopt);
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("DUE", ICalendarProperty{"DUE", {}, "demain"}); }), std::nullopt);

  // CATEGORIES: "Projet" in any case makes a project and is no tag; without it the flag is
  // absent, never false; without CATEGORIES tags and flag stay.
  const auto project = edited([](ICalendarComponent& c) {
    c.set("CATEGORIES", ICalendarProperty{"CATEGORIES", {}, "Projet,courses"});
  });
  ASSERT_TRUE(project);
  EXPECT_EQ(project->knowledge.isProject, true);
  // The server's list replaces the note's tags, so "travail" is gone.
  EXPECT_EQ(project->organization.tags(), std::vector<std::string>{"courses"});
  // Collections are not sent in CATEGORIES, so they have to be carried over from the note.
  EXPECT_EQ(project->organization.collections(), std::vector<std::string>{"Maison"});
  EXPECT_EQ(edited([](ICalendarComponent& c) { c.set("CATEGORIES", std::nullopt); }), std::nullopt);

  JournalKnowledge wasProject = k;
  wasProject.isProject = true;
  const JournalEntry projectNote = note(text, wasProject, {"travail"});
  CalendarObject unflagged = taskOf(projectNote);
  // The projection held "travail,projet". Dropping the second value is how a client takes the
  // project flag away.
  unflagged.component.set("CATEGORIES", ICalendarProperty{"CATEGORIES", {}, "travail"});
  const auto unflaggedChange = P::change(throughText(unflagged), projectNote, TimeZone::utc());
  ASSERT_TRUE(unflaggedChange);
  EXPECT_EQ(unflaggedChange->knowledge.isProject, std::nullopt);
}

// The title must go back to the line it was taken from, which need not be the first line of the
// text.
TEST(JournalTaskProjection, ReadingBackNeverRewritesTheWrongLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string summary;  // what the server now holds
    std::string expected;
  };
  // Where a line gave the title, that line alone changes. Where the title was the creation date,
  // no line holds it, so the new title goes on top, followed by a blank line if there is text
  // below. A list marker that was part of the summary is not written twice: "- [ ] pain" replaces
  // the whole "- [ ] achat".
  const Case cases[] = {
      {"first line renders nothing", "![](photo.jpg)\n\nAcheter du pain\nsuite", "Nouveau",
       "![](photo.jpg)\n\nNouveau\nsuite"},
      {"reference definition first", "[a]: https://example.com\n# [Lien][a]", "Nouveau",
       "[a]: https://example.com\n# Nouveau"},
      {"only an image: the summary was the date", "![](photo.jpg)", "Nouveau", "Nouveau\n\n![](photo.jpg)"},
      {"first plain line blank: the summary was the date", "&nbsp;\nTexte", "Nouveau", "Nouveau\n\n&nbsp;\nTexte"},
      {"empty text", "", "Nouveau", "Nouveau"},
      {"blank lines", "\n  \n", "Nouveau", "Nouveau"},
      {"list item, its marker in the summary", "- [ ] achat\n- autre", "- [ ] pain", "- [ ] pain\n- autre"},
      {"ordered item", "12. Point\nsuite", "12. Neuf", "12. Neuf\nsuite"},
      {"emphasis opening the line", "## **Gras** puis\nsuite", "Nouveau", "## Nouveau\nsuite"},
      {"quoted heading", "> ## Titre\n> corps", "Autre", "> ## Autre\n> corps"},
  };
  for (const Case& c : cases) {
    // The note has just a status and no tags, so the summary is the one thing that differs from
    // the projection.
    const JournalEntry entry = note(c.text, knowledge(Status::inbox));
    CalendarObject todo = taskOf(entry);
    todo.component.setText("SUMMARY", c.summary);
    const auto change = P::change(throughText(todo), entry, TimeZone::utc());
    ASSERT_TRUE(change) << c.name;
    EXPECT_EQ(change->text, c.expected) << c.name;
    // The note now projects the server's summary: the next exchange finds nothing to do.
    EXPECT_EQ(P::summary(note(change->text, knowledge(Status::inbox))), c.summary) << c.name;
  }
}

TEST(JournalTaskProjection, ANotesOwnProjectTagSurvivesAPull) {
  JournalKnowledge flagged = knowledge(Status::inbox);
  flagged.isProject = true;
  struct Case {
    const char* name;
    JournalEntry entry;
    std::string categories;  // what the server holds
    std::vector<std::string> tags;
    std::optional<bool> isProject;
  };
  // The count of "projet" decides. A tag and the flag together are sent as two; a client that
  // merges them leaves one, and both are kept. A note with the tag alone sends one, so a second
  // one turns the flag on. None at all removes the tag.
  const Case cases[] = {
      {"tag, status changed", note("x", knowledge(Status::inbox), {"projet", "b"}), "b,projet", {"b", "projet"},
       std::nullopt},
      {"tag and flag, a client merged the two", note("x", flagged, {"Projet"}), "projet", {"Projet"}, true},
      {"tag, category added again", note("x", knowledge(Status::inbox), {"projet"}), "projet,projet", {"projet"},
       true},
      {"tag, every category removed", note("x", knowledge(Status::inbox), {"projet", "b"}), "b", {"b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    CalendarObject todo = taskOf(c.entry);
    // The status is changed in each case so that a change is reported even where the categories
    // alone would give none.
    todo.setTaskStatus(Status::done, now);
    todo.component.set("CATEGORIES", ICalendarProperty{"CATEGORIES", {}, c.categories});
    const auto change = P::change(throughText(todo), c.entry, TimeZone::utc());
    ASSERT_TRUE(change) << c.name;
    EXPECT_EQ(change->organization.tags(), c.tags) << c.name;
    EXPECT_EQ(change->knowledge.isProject, c.isProject) << c.name;
    EXPECT_EQ(change->knowledge.status, Status::done) << c.name;
  }
}

TEST(JournalTaskProjection, ACompletedReviewIsRecordedOnce) {
  JournalKnowledge k = knowledge(Status::active);
  k.reviewAt = dateFromUTC(2024, 7, 1);
  JournalEntry entry = note("Lire", k);
  // The dereference is valid because reviewAt was set above; without it P::review returns nothing.
  CalendarObject review = CalendarObject::objects(*P::review(entry, std::nullopt, prodid, now)).front();
  EXPECT_EQ(P::change(review, entry, TimeZone::utc()), std::nullopt);  // still pending
  review.setTaskStatus(Status::done, now);
  const auto change = P::change(throughText(review), entry, TimeZone::utc());
  ASSERT_TRUE(change);
  JournalKnowledge reviewed = k;
  // The planned date is recorded, not the time of completion. Here the review is completed on 1
  // June, before the planned 1 July, so recording 1 June would leave it open at the next
  // projection.
  reviewed.reviewedAt = k.reviewAt;
  // The note has no organization, and the change carries an empty one. Its status stays active:
  // completing a review does not complete the note.
  EXPECT_EQ(*change, (P::RemoteChange{"Lire", reviewed, JournalOrganization({}, {})}));

  // With the date recorded, the same completed to-do gives no further change, so repeated pulls do
  // not write to the note again.
  entry.knowledge = reviewed;
  EXPECT_EQ(P::change(throughText(review), entry, TimeZone::utc()), std::nullopt);
}

}  // namespace
}  // namespace quorvane
