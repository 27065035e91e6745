/*
 * Turns a queued calendar change into a JSON object and back, and reads the events and to-dos out
 * of the two documents it may carry. encode() and decode() have to agree on the key names and on
 * the words for intent and conflict, because decode() refuses a word it does not know. The
 * documents are stored as they are and parsed only when their objects are asked for, so a write
 * with an unreadable document can still be loaded.
 */
#include "core/calendar/calendar_pending_write.h"

#include "core/calendar/icalendar.h"

namespace quorvane {
namespace {

std::vector<CalendarObject> objectsOf(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  try {
    // The text is parsed again on each call, and changing the returned objects does not change the
    // stored document.
    return CalendarObject::objects(ICalendar::parse(*bytes));
  } catch (const ICalendarError&) {
    return {};
  }
}

}  // namespace

std::vector<CalendarObject> CalendarPendingWrite::localObjects() const { return objectsOf(icalendar); }
std::vector<CalendarObject> CalendarPendingWrite::serverObjects() const { return objectsOf(serverCopy); }

json::Object CalendarPendingWrite::encode() const {
  json::Object object = json::Object::object();
  object["id"] = json::uuidValue(id);
  object["accountID"] = json::uuidValue(accountID);
  object["collectionPath"] = collectionPath;
  object["objectPath"] = objectPath;
  object["uid"] = uid;
  // The enum is written as a word, so its numeric order does not matter to stored data. A further
  // intent would need its own word here and in decode().
  object["intent"] = intent == Intent::save ? "save" : "remove";
  // An absent value leaves its key out, which is why decode() reads this one with optional() and
  // not member().
  if (icalendar) object["icalendar"] = json::dataValue(*icalendar);
  if (baseETag) object["baseETag"] = *baseETag;
  object["isCreation"] = isCreation;
  object["queuedAt"] = json::dateValue(queuedAt);
  if (conflict) object["conflict"] = *conflict == Conflict::serverChanged ? "serverChanged" : "serverGone";
  if (serverCopy) object["serverCopy"] = json::dataValue(*serverCopy);
  if (failure) object["failure"] = *failure;
  object["attempts"] = attempts;
  return object;
}

CalendarPendingWrite CalendarPendingWrite::decode(const json::Reader& reader) {
  reader.requireObject();
  CalendarPendingWrite write;
  write.id = reader.member("id").uuid();
  write.accountID = reader.member("accountID").uuid();
  write.collectionPath = reader.member("collectionPath").string();
  write.objectPath = reader.member("objectPath").string();
  write.uid = reader.member("uid").string();
  // The reader is kept beside its string so that an unknown word can be reported through the
  // member it came from.
  const auto intentReader = reader.member("intent");
  const std::string intent = intentReader.string();
  if (intent == "save") {
    write.intent = Intent::save;
  } else if (intent == "remove") {
    write.intent = Intent::remove;
  } else {
    intentReader.corrupted("unknown intent " + intent);
  }
  write.icalendar = reader.optional("icalendar", [](const json::Reader& r) { return r.data(); });
  write.baseETag = reader.optional("baseETag", json::asString);
  write.isCreation = reader.member("isCreation").boolean();
  write.queuedAt = reader.member("queuedAt").date();
  if (const auto conflictReader = reader.optionalMember("conflict")) {
    const std::string conflict = conflictReader->string();
    if (conflict == "serverChanged") {
      write.conflict = Conflict::serverChanged;
    } else if (conflict == "serverGone") {
      write.conflict = Conflict::serverGone;
    } else {
      // Refusing the word matters: if it were dropped, needsChoice() would be false and an
      // unresolved conflict would look settled.
      conflictReader->corrupted("unknown conflict " + conflict);
    }
  }
  write.serverCopy = reader.optional("serverCopy", [](const json::Reader& r) { return r.data(); });
  write.failure = reader.optional("failure", json::asString);
  write.attempts = reader.member("attempts").int64();
  return write;
}

}  // namespace quorvane
