#include "core/agenda/journal_task_projection.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/calendar/calendar_object_draft.h"
#include "core/calendar/icalendar.h"
#include "core/calendar/icalendar_date.h"
#include "core/common/text_pieces.h"
#include "core/common/unicode_text.h"
#include "core/common/utf8.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

using Status = JournalKnowledge::Status;

bool isHorizontalSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimmedHorizontally(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const auto [c, length] = decodeUTF8(text, start);
    if (!isHorizontalSpace(c)) break;
    start += length;
  }
  size_t end = start;
  for (size_t at = start; at < text.size();) {
    const auto [c, length] = decodeUTF8(text, at);
    at += length;
    if (!isHorizontalSpace(c)) end = at;
  }
  return text.substr(start, end - start);
}

bool isBlank(std::string_view line) { return trimmedHorizontally(line).empty(); }

// The first non-empty piece of a plain text cut at every kind of line break, or nothing.
std::optional<std::string_view> firstPiece(std::string_view text) {
  size_t start = 0;
  for (size_t at = 0; at < text.size();) {
    const auto [c, length] = decodeUTF8(text, at);
    const bool isBreak = c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
                         c == 0x2029;
    if (isBreak) {
      if (at > start) return text.substr(start, at - start);
      start = at + length;
    }
    at += length;
  }
  if (start < text.size()) return text.substr(start);
  return std::nullopt;
}

// The first non-empty line of a Markdown text's plain rendering, untrimmed.
std::optional<std::string> firstRenderedLine(std::string_view markdown) {
  const std::string plain = JournalMarkdown::plainText(markdown);
  if (const auto piece = firstPiece(plain)) return std::string(*piece);
  return std::nullopt;
}

// The summary's line of the note's own Markdown: the line whose rendering starts the plain
// text. Nothing when the plain text starts with a blank line or is empty, so that the summary
// is the date and no line of the note stands for it.
std::optional<size_t> summaryLineIndex(const std::vector<std::string_view>& lines) {
  // Whether the lines up to `last` already render the first plain line. Adding lines does not
  // take rendered text away, so the first such prefix is found by bisection: a note of many
  // lines that render nothing (images, reference definitions) costs a few renderings.
  auto renders = [&](size_t last) {
    std::string prefix;
    for (size_t i = 0; i <= last; ++i) {
      if (i) prefix += '\n';
      prefix += lines[i];
    }
    return firstRenderedLine(prefix);
  };
  if (lines.empty() || !renders(lines.size() - 1)) return std::nullopt;
  size_t low = 0, high = lines.size() - 1;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (renders(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  const auto piece = renders(low);
  if (!piece || trimmedHorizontally(*piece).empty() || isBlank(lines[low])) return std::nullopt;
  return low;
}

bool isMarker(char32_t c) {
  return c == U'#' || c == U'>' || c == U'-' || c == U'*' || c == U' ' || c == U'\t' || c == U'.' ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// The leading run of marker characters of a line, empty when it is the whole line.
size_t markerPrefix(std::string_view line) {
  size_t prefix = 0;
  while (prefix < line.size()) {
    const auto [c, length] = decodeUTF8(line, prefix);
    if (!isMarker(c)) break;
    prefix += length;
  }
  return prefix == line.size() ? 0 : prefix;
}

// The markers of `old` to keep before `line` so that the new line renders as `line`: the whole
// run where it is block markup ("## ", "> "), shorter where part of it is inline markup the
// new line would leave unbalanced ("**") or a list marker that the plain text shows itself and
// the line already carries. The whole run when no cut renders as `line`.
size_t renderingPrefix(std::string_view old, std::string_view line) {
  const size_t run = markerPrefix(old);
  const std::string_view wanted = trimmedHorizontally(line);
  for (size_t cut = run + 1; cut-- > 0;) {
    const bool insideCharacter = cut < old.size() && (static_cast<unsigned char>(old[cut]) & 0xC0) == 0x80;
    if (insideCharacter) continue;
    const auto piece = firstRenderedLine(std::string(old.substr(0, cut)) + std::string(line));
    if (piece && trimmedHorizontally(*piece) == wanted) return cut;
  }
  return run;
}

std::string replacingLine(const std::vector<std::string_view>& lines, size_t index, std::string_view line,
                          size_t prefix) {
  std::string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) result += '\n';
    if (i == index) {
      result.append(lines[i].substr(0, prefix));
      result.append(line);
    } else {
      result.append(lines[i]);
    }
  }
  return result;
}

bool isProjectCategory(std::string_view name) {
  return JournalOrganization::comparisonKey(name) == JournalTaskProjection::projectCategory;
}

std::optional<std::string> unescapedUID(const CalendarObject& object) { return object.uid(); }

// Dates in to-dos carry whole seconds: a due date that differs from the note's only by a
// fraction is the note's own.
bool sameSecond(Date a, Date b) { return std::floor(a.secondsSince1970) == std::floor(b.secondsSince1970); }

struct Tags {
  std::vector<std::string> tags;
  std::optional<bool> isProject;
};

// Tags and project flag from the to-do's categories. The note's own "projet" tag and the
// project flag both project to the category "projet"; as long as the to-do still carries that
// category, whatever it stands for on the note stays, and only a category count beyond what the
// tag accounts for makes the note a project.
Tags readCategories(const std::vector<std::string>& categories, const std::vector<std::string>& noteTags,
                    const std::optional<bool>& noteIsProject) {
  Tags result;
  size_t projectCount = 0;
  for (const std::string& category : categories) {
    if (isProjectCategory(category)) {
      ++projectCount;
    } else {
      result.tags.push_back(category);
    }
  }
  if (projectCount == 0) {
    // The category is gone: a project no longer; a flag that was never set stays as it was.
    if (noteIsProject != true) result.isProject = noteIsProject;
    return result;
  }
  std::optional<std::string> ownTag;
  for (const std::string& tag : noteTags) {
    if (isProjectCategory(tag)) ownTag = tag;
  }
  if (ownTag) result.tags.push_back(*ownTag);
  const size_t byTag = ownTag ? 1 : 0;
  result.isProject = (projectCount > byTag || noteIsProject == true) ? std::optional<bool>(true) : noteIsProject;
  return result;
}

// The to-do of `uid` in the kept document, else a new one holding only its UID.
CalendarObject baseObject(const std::string& uid, const std::optional<ICalendarComponent>& keeping) {
  if (auto found = JournalTaskProjection::existing(uid, keeping)) return *std::move(found);
  return CalendarObject{ICalendarComponent("VTODO", {ICalendarProperty{"UID", {}, uid}})};
}

// The note's own dates and its address, after the draft: LAST-MODIFIED follows the note, not
// the moment of the projection.
void stamp(CalendarObject& object, const JournalEntry& entry, Date now) {
  auto plainProperty = [](const char* name, std::string value) { return ICalendarProperty{name, {}, std::move(value)}; };
  object.component.set("CREATED", plainProperty("CREATED", ICalendarDate::utcStamp(entry.createdAt)));
  object.component.set("LAST-MODIFIED",
                       plainProperty("LAST-MODIFIED", ICalendarDate::utcStamp(entry.updatedAt.value_or(entry.createdAt))));
  object.component.set("DTSTAMP", plainProperty("DTSTAMP", ICalendarDate::utcStamp(now)));
  object.component.set("URL", plainProperty("URL", ICalendar::escape(JournalTaskProjection::url(entry.id))));
}

ICalendarComponent wrapped(const CalendarObject& object, const std::optional<ICalendarComponent>& keeping,
                           const std::string& productIdentifier) {
  return object.document(productIdentifier, keeping ? &*keeping : nullptr);
}

}  // namespace

ICalendarComponent JournalTaskProjection::task(const JournalEntry& entry, const std::optional<ICalendarComponent>& keeping,
                                               const std::string& productIdentifier, Date now) {
  CalendarObject object = baseObject(uid(entry.id), keeping);
  CalendarObject::Draft draft = object.draft();
  draft.summary = summary(entry);
  draft.due = entry.knowledge && entry.knowledge->dueAt ? std::optional(ICalendarDate::utc(*entry.knowledge->dueAt))
                                                        : std::nullopt;
  draft.status = entry.knowledge ? entry.knowledge->status : std::nullopt;
  draft.categories = categories(entry);
  draft.details = object.component.text("DESCRIPTION");
  object.apply(draft, now, false);
  stamp(object, entry, now);
  return wrapped(object, keeping, productIdentifier);
}

std::optional<ICalendarComponent> JournalTaskProjection::review(const JournalEntry& entry,
                                                                const std::optional<ICalendarComponent>& keeping,
                                                                const std::string& productIdentifier, Date now) {
  if (!entry.knowledge || !entry.knowledge->reviewAt) return std::nullopt;
  const Date reviewAt = *entry.knowledge->reviewAt;
  const std::optional<Date> reviewedAt = entry.knowledge->reviewedAt;
  CalendarObject object = baseObject(reviewUID(entry.id), keeping);
  CalendarObject::Draft draft = object.draft();
  draft.summary = "Revoir : " + summary(entry);
  draft.due = ICalendarDate::utc(reviewAt);
  draft.status = reviewedAt && !(reviewAt > *reviewedAt) ? Status::done : Status::inbox;
  draft.categories = {};
  object.apply(draft, now, false);
  stamp(object, entry, now);
  object.component.set("RELATED-TO", ICalendarProperty{"RELATED-TO", {ICalendarParameter{"RELTYPE", "PARENT", false}},
                                                       ICalendar::escape(uid(entry.id))});
  return wrapped(object, keeping, productIdentifier);
}

bool JournalTaskProjection::isTask(const JournalEntry& entry) {
  if (entry.deletedAt) return false;
  if (entry.document && entry.document->kind == JournalDocument::Kind::folder) return false;
  if (!entry.knowledge) return false;
  return entry.knowledge->status.has_value() || entry.knowledge->dueAt.has_value();
}

std::string JournalTaskProjection::uid(const Uuid& noteID) { return noteID.lowerString() + std::string(taskSuffix); }

std::string JournalTaskProjection::reviewUID(const Uuid& noteID) {
  return noteID.lowerString() + std::string(reviewSuffix);
}

std::string JournalTaskProjection::url(const Uuid& noteID) {
  return std::string(noteURLPrefix) + noteID.lowerString();
}

std::optional<Uuid> JournalTaskProjection::noteID(const CalendarObject& object) {
  if (const auto uid = unescapedUID(object)) {
    for (const std::string_view suffix : {taskSuffix, reviewSuffix}) {
      if (!uid->ends_with(suffix)) continue;
      if (auto id = Uuid::parse(std::string_view(*uid).substr(0, uid->size() - suffix.size()))) return id;
      break;
    }
  }
  if (const auto link = object.component.text("URL"); link && link->starts_with(noteURLPrefix)) {
    return Uuid::parse(std::string_view(*link).substr(noteURLPrefix.size()));
  }
  return std::nullopt;
}

bool JournalTaskProjection::isReview(const CalendarObject& object) {
  const auto uid = unescapedUID(object);
  return uid && uid->ends_with(reviewSuffix);
}

std::string JournalTaskProjection::summary(const JournalEntry& entry) {
  const std::string plain = JournalMarkdown::plainText(entry.text);
  const auto piece = firstPiece(plain);
  const std::string_view line = piece ? trimmedHorizontally(*piece) : std::string_view();
  if (!line.empty()) return std::string(prefixOfGraphemes(line, maximumSummaryCharacters));
  const UTCComponents day = utcComponents(entry.createdAt);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(day.year), day.month, day.day);
  return text;
}

std::vector<std::string> JournalTaskProjection::categories(const JournalEntry& entry) {
  std::vector<std::string> result;
  if (entry.organization) result = entry.organization->tags();
  if (entry.knowledge && entry.knowledge->isProject == true) result.emplace_back(projectCategory);
  return result;
}

std::string JournalTaskProjection::replacingFirstLine(std::string_view text, std::string_view line) {
  const std::vector<std::string_view> lines = splitKeepingEmpty(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!isBlank(lines[i])) return replacingLine(lines, i, line, markerPrefix(lines[i]));
  }
  return std::string(line);
}

std::optional<CalendarObject> JournalTaskProjection::existing(std::string_view uid,
                                                              const std::optional<ICalendarComponent>& document) {
  if (!document) return std::nullopt;
  for (CalendarObject& object : CalendarObject::objects(*document)) {
    const auto objectUID = object.uid();
    if (objectUID && *objectUID == uid) return std::move(object);
  }
  return std::nullopt;
}

std::optional<JournalTaskProjection::RemoteChange> JournalTaskProjection::change(const CalendarObject& object,
                                                                                 const JournalEntry& entry,
                                                                                 const TimeZone& timeZone) {
  if (isReview(object)) return reviewChange(object, entry);
  const JournalKnowledge old = entry.knowledge.value_or(JournalKnowledge());
  JournalKnowledge knowledge = old;

  if (const auto status = object.taskStatus()) knowledge.status = status;

  if (object.component.property("DUE")) {
    const auto due = object.due();
    const auto instant = due ? due->instant(timeZone) : std::nullopt;
    if (instant && !(old.dueAt && sameSecond(*old.dueAt, *instant))) knowledge.dueAt = instant;
  } else {
    knowledge.dueAt.reset();
  }

  const std::vector<std::string> noteTags = entry.organization ? entry.organization->tags() : std::vector<std::string>();
  const std::vector<std::string> noteCollections =
      entry.organization ? entry.organization->collections() : std::vector<std::string>();
  JournalOrganization organization = JournalOrganization::unnormalized(noteTags, noteCollections);
  if (object.component.property("CATEGORIES")) {
    const Tags read = readCategories(object.categories(), noteTags, old.isProject);
    knowledge.isProject = read.isProject;
    // Tags that normalise to the note's own stay as stored, so a to-do read back unchanged
    // never reorders them.
    const JournalOrganization remote(read.tags, noteCollections);
    const JournalOrganization own(noteTags, noteCollections);
    if (remote.tags() != own.tags()) organization = JournalOrganization::unnormalized(remote.tags(), remote.collections());
  }

  std::string text = entry.text;
  // An empty SUMMARY says nothing about the note: taking it would erase the note's first line.
  const auto newSummary = object.summary();
  if (newSummary && !trimmedHorizontally(*newSummary).empty() && *newSummary != summary(entry)) {
    const std::vector<std::string_view> lines = splitKeepingEmpty(entry.text, '\n');
    if (std::all_of(lines.begin(), lines.end(), isBlank)) {
      text = *newSummary;
    } else if (const auto index = summaryLineIndex(lines)) {
      text = replacingLine(lines, *index, *newSummary, renderingPrefix(lines[*index], *newSummary));
    } else {
      // The summary was the note's date: no line of the note stands for it, so the new one goes
      // above, as its own paragraph, and nothing of the note is lost.
      text = *newSummary + "\n\n" + entry.text;
    }
  }

  const JournalOrganization noteOrganization = JournalOrganization::unnormalized(noteTags, noteCollections);
  if (text == entry.text && knowledge == old && organization == noteOrganization) return std::nullopt;
  return RemoteChange{std::move(text), std::move(knowledge), std::move(organization)};
}

std::optional<JournalTaskProjection::RemoteChange> JournalTaskProjection::reviewChange(const CalendarObject& object,
                                                                                       const JournalEntry& entry) {
  if (object.taskStatus() != Status::done) return std::nullopt;
  if (!entry.knowledge || !entry.knowledge->reviewAt) return std::nullopt;
  const Date reviewAt = *entry.knowledge->reviewAt;
  if (entry.knowledge->reviewedAt && !(reviewAt > *entry.knowledge->reviewedAt)) return std::nullopt;
  JournalKnowledge knowledge = *entry.knowledge;
  knowledge.reviewedAt = reviewAt;
  JournalOrganization organization = entry.organization ? *entry.organization : JournalOrganization({}, {});
  return RemoteChange{entry.text, std::move(knowledge), std::move(organization)};
}

}  // namespace quorvane
