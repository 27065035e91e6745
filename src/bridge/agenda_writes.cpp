// "calendar-write": one event or to-do created, edited or removed on the server, checked against
// the discovered collection and the cached copy the user saw.
#include <algorithm>

#include "bridge/agenda.h"
#include "core/calendar/calendar_pending_write.h"
#include "core/calendar/icalendar.h"
#include "core/common/error.h"
#include "core/common/unicode_text.h"

namespace quorvane {
namespace {

const char* const refusedCollection = "Cette collection ne permet pas cette écriture.";
const char* const unknownVersion =
    "Actualisez cet objet. La modification requiert une version connue, sans récurrence ni participant.";
const char* const serverHasAnotherVersion =
    "Le serveur a une autre version. Copiez votre brouillon si nécessaire, puis actualisez l’agenda.";

std::optional<CalendarObject::Kind> kindOf(std::string_view text) {
  if (text == "VEVENT") return CalendarObject::Kind::event;
  if (text == "VTODO") return CalendarObject::Kind::task;
  return std::nullopt;
}

// Property order means nothing in iCalendar, and servers store objects in an order of their own:
// sorting them lets two writers' forms of one object be compared line by line.
void sortProperties(ICalendarComponent& component) {
  const auto key = [](const ICalendarProperty& property) {
    std::string text;
    for (const char c : property.name) text += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const auto& parameter : property.parameters) text += ";" + parameter.name + "=" + parameter.value;
    return text + ":" + property.value;
  };
  std::stable_sort(component.properties.begin(), component.properties.end(),
                   [&](const ICalendarProperty& a, const ICalendarProperty& b) { return key(a) < key(b); });
  for (auto& child : component.children) sortProperties(child);
}

// The stable form of a document whose events and to-dos all have that UID, their creation stamps
// taken out and their properties sorted, rendered anew so that both sides of a comparison are
// written by the same writer; nothing for any other document.
std::optional<std::string> comparableCreation(std::string_view bytes, const std::string& uid) {
  try {
    ICalendarComponent document = ICalendar::parse(bytes);
    bool holdsObject = false;
    for (auto& child : document.children) {
      if (!iCalendarNamesEqual(child.name, "VEVENT") && !iCalendarNamesEqual(child.name, "VTODO")) continue;
      if (child.text("UID") != uid) return std::nullopt;
      holdsObject = true;
      while (child.property("CREATED")) child.set("CREATED", std::nullopt);
      sortProperties(child);
    }
    if (!holdsObject) return std::nullopt;
    return ICalendar::stableBytes(ICalendar::render(document));
  } catch (const ICalendarError&) {
    return std::nullopt;
  }
}

// A creation is refused when something already sits at its path. When that is our own object
// with the content we sent, an earlier attempt did get through and only its answer was lost:
// the stamps of the two attempts (DTSTAMP, LAST-MODIFIED, CREATED) are all that differ.
bool isOwnEarlierCreation(const CalendarPendingWrite& write, const std::optional<std::string>& serverCopy) {
  if (!write.isCreation || !write.icalendar || !serverCopy) return false;
  const auto ours = comparableCreation(*write.icalendar, write.uid);
  const auto theirs = comparableCreation(*serverCopy, write.uid);
  return ours && theirs && *ours == *theirs;
}

NetworkReply message(std::string text) {
  NetworkReply reply;
  reply.message = std::move(text);
  return reply;
}

NetworkReply worded(const CalendarFeed::WriteOutcome& outcome, const CalendarPendingWrite& write) {
  using Case = CalendarFeed::WriteOutcome::Case;
  switch (outcome.outcomeCase) {
    case Case::written: return message("Enregistré sur le serveur.");
    case Case::removed:
      // A creation that meets an object which is gone by the time its copy is fetched has not
      // been stored; saying "removed" would be false.
      if (write.intent == CalendarPendingWrite::Intent::save) throw BridgeError(serverHasAnotherVersion);
      return message("Supprimé du calendrier.");
    case Case::conflicted:
      if (isOwnEarlierCreation(write, outcome.serverCopy)) return message("Enregistré sur le serveur.");
      throw BridgeError(serverHasAnotherVersion);
    case Case::vanished: throw BridgeError("Cet objet a été supprimé sur le serveur. Actualisez l’agenda.");
  }
  throw BridgeError(serverHasAnotherVersion);
}

}  // namespace

std::optional<ICalendarDate> LinuxAgenda::date(const std::optional<std::string>& text,
                                               const std::optional<ICalendarDate>& original) {
  const std::string trimmed = trimmingWhitespaceAndNewlines(text.value_or(""));
  std::string rendering;
  if (original) {
    if (const auto instant = original->instant(TimeZone::current())) {
      rendering = formatter(original->isDayOnly() ? AgendaFormatter::dayPattern : AgendaFormatter::minutePattern)
                      .string(*instant);
    }
  }
  if (trimmed == rendering) return original;
  if (trimmed.empty()) return std::nullopt;
  const bool dayOnly = trimmed.size() == AgendaFormatter::dayPattern.size();
  const auto instant =
      formatter(dayOnly ? AgendaFormatter::dayPattern : AgendaFormatter::minutePattern).roundTrip(trimmed);
  if (!instant) throw BridgeError("Utilisez AAAA-MM-JJ ou AAAA-MM-JJ HH:MM.");
  return dayOnly ? ICalendarDate::dayOf(*instant, TimeZone::current()) : ICalendarDate::utc(*instant);
}

CalendarObject::Draft LinuxAgenda::draft(const CalendarWrite& write, CalendarObject::Kind kind,
                                         const CalendarObject::Draft& original) {
  CalendarObject::Draft draft = original;
  draft.summary = trimmingWhitespaceAndNewlines(write.title.value_or(""));
  if (draft.summary.empty()) throw BridgeError("Saisissez un titre.");
  draft.location = write.location;
  draft.details = write.details;
  if (kind == CalendarObject::Kind::task) {
    draft.due = date(write.due, original.due);
    if (write.status) {
      if (const auto status = journalKnowledgeStatus(*write.status)) draft.status = status;
    }
    return draft;
  }
  draft.start = date(write.start, original.start);
  draft.end = date(write.end, original.end);
  const TimeZone zone = TimeZone::current();
  const auto start = draft.start ? draft.start->instant(zone) : std::nullopt;
  if (!start) throw BridgeError("Saisissez la date de début.");
  if (draft.end) {
    const auto end = draft.end->instant(zone);
    if (draft.end->isDayOnly() != draft.start->isDayOnly() || !end || *end <= *start) {
      throw BridgeError("La fin doit suivre le début et utiliser le même format.");
    }
  }
  return draft;
}

NetworkReply LinuxAgenda::write(const CalendarWrite& write, const CalendarFeed& feed,
                                const std::vector<CalDAVCollection>& collections, const CalendarCache& cached,
                                CalendarFeed::Outcome& outcome) const {
  const auto kind = kindOf(write.kind);
  if (!kind) throw BridgeError(refusedCollection);
  const auto collection = std::find_if(collections.begin(), collections.end(),
                                       [&](const CalDAVCollection& c) { return c.path == write.collection; });
  if (collection == collections.end() || !collection->isWritable || !collection->accepts(write.kind)) {
    throw BridgeError(refusedCollection);
  }
  const Date now = Date::now();
  CalendarPendingWrite pending;
  pending.id = Uuid::random();
  pending.accountID = cached.accountID;
  pending.collectionPath = collection->path;
  pending.queuedAt = now;

  if (write.operation == "create" && write.creationID) {
    // The same creation identifier gives the same UID and path, so a repeated creation meets
    // its own earlier attempt instead of making a copy.
    pending.uid = write.creationID->lowerString() + "@quorvane";
    const CalendarObject object = CalendarObject::make(*kind, pending.uid, draft(write, *kind, {}), now);
    pending.objectPath = CalDAVRequests::objectPath(collection->path, pending.uid);
    pending.intent = CalendarPendingWrite::Intent::save;
    pending.icalendar = ICalendar::data(object.document(productIdentifier_));
    pending.isCreation = true;
    return worded(feed.send(pending, outcome), pending);
  }

  if (!write.path || !write.uid || !write.etag || write.etag->empty()) throw BridgeError(unknownVersion);
  const CalendarCachedObject* resource = nullptr;
  for (const auto& collectionCache : cached.collections) {
    if (collectionCache.collection.path != collection->path) continue;
    for (const auto& candidate : collectionCache.objects) {
      if (candidate.path == *write.path && candidate.etag && *candidate.etag == *write.etag) {
        resource = &candidate;
        break;
      }
    }
    break;
  }
  if (!resource) throw BridgeError(unknownVersion);
  const auto objects = resource->objects();
  const auto target = std::find_if(objects.begin(), objects.end(), [&](const CalendarObject& object) {
    return object.uid() == *write.uid && iCalendarNamesEqual(object.component.name, write.kind) &&
           !object.component.property("RECURRENCE-ID");
  });
  if (target == objects.end() || target->isRecurring() || target->hasAttendees()) throw BridgeError(unknownVersion);

  pending.objectPath = *write.path;
  pending.uid = *write.uid;
  pending.baseETag = *write.etag;
  if (write.operation == "edit") {
    auto bytes = resource->rewritten(*write.uid, std::nullopt, draft(write, *kind, target->draft()), productIdentifier_, now);
    if (!bytes) return message("Aucune modification.");
    pending.intent = CalendarPendingWrite::Intent::save;
    pending.icalendar = std::move(bytes);
    return worded(feed.send(pending, outcome), pending);
  }
  if (write.operation == "remove") {
    if (objects.size() != 1) {
      throw BridgeError("Le fichier contient plusieurs objets. Supprimez l’élément depuis le serveur.");
    }
    pending.intent = CalendarPendingWrite::Intent::remove;
    return worded(feed.send(pending, outcome), pending);
  }
  throw BridgeError("Opération calendaire inconnue.");
}

}  // namespace quorvane
