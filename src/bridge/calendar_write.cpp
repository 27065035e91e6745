/*
 * Copies a JSON request into a CalendarWrite, checking presence and type but not meaning: an
 * unknown operation or kind passes here and is refused by LinuxAgenda::write().
 */
#include "bridge/calendar_write.h"

namespace quorvane {

CalendarWrite CalendarWrite::decode(const json::Reader& reader) {
  CalendarWrite write;
  write.operation = reader.member("operation").string();
  write.collection = reader.member("collection").string();
  write.kind = reader.member("kind").string();
  // A missing title passes, since a removal needs none; LinuxAgenda::draft() refuses it for a
  // creation or an edit.
  write.title = reader.optional("title", json::asString);
  write.start = reader.optional("start", json::asString);
  write.end = reader.optional("end", json::asString);
  write.due = reader.optional("due", json::asString);
  write.location = reader.optional("location", json::asString);
  write.details = reader.optional("details", json::asString);
  write.status = reader.optional("status", json::asString);
  write.path = reader.optional("path", json::asString);
  write.uid = reader.optional("uid", json::asString);
  write.etag = reader.optional("etag", json::asString);
  write.creationID = reader.optional("creationID", [](const json::Reader& r) { return r.uuid(); });
  return write;
}

}  // namespace quorvane
