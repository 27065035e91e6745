/*
 * Keeps the queue of unsent calendar writes in memory and loads and saves it as one JSON file.
 * Writes enter through enqueue, which folds repeated changes of an object into one entry; ready
 * and conflicts split the queue by whether a write has a conflict. Both return copies, so a change
 * to a returned write reaches the queue only through update or remove, which find it by id. None
 * of these touch the file: a change lasts only once the store's save is called.
 */
#include "core/agenda/calendar_outbox.h"

#include <algorithm>

#include "core/common/json.h"

namespace quorvane {
namespace {

bool ofAccount(const CalendarPendingWrite& write, const std::optional<Uuid>& accountID) {
  return !accountID || write.accountID == *accountID;
}

}  // namespace

std::vector<CalendarPendingWrite> CalendarOutbox::ready(const std::optional<Uuid>& accountID) const {
  std::vector<CalendarPendingWrite> result;
  for (const auto& write : writes) {
    if (!write.conflict && ofAccount(write, accountID)) result.push_back(write);
  }
  // Sorting by queue time matters because the stored order is that of insertion, and the times
  // come from the writes themselves.
  std::stable_sort(result.begin(), result.end(),
                   [](const CalendarPendingWrite& a, const CalendarPendingWrite& b) { return a.queuedAt < b.queuedAt; });
  return result;
}

std::vector<CalendarPendingWrite> CalendarOutbox::conflicts(const std::optional<Uuid>& accountID) const {
  std::vector<CalendarPendingWrite> result;
  for (const auto& write : writes) {
    if (write.conflict && ofAccount(write, accountID)) result.push_back(write);
  }
  return result;
}

void CalendarOutbox::enqueue(const CalendarPendingWrite& write) {
  // Conflicted writes are passed over, so a new change to such an object is queued beside the
  // conflict and leaves it as it is. The account is compared too, since two accounts may use the
  // same object path.
  const auto stored = std::find_if(writes.begin(), writes.end(), [&](const CalendarPendingWrite& candidate) {
    return candidate.objectPath == write.objectPath && candidate.accountID == write.accountID && !candidate.conflict;
  });
  if (stored == writes.end()) {
    writes.push_back(write);
    return;
  }
  CalendarPendingWrite merged = write;
  // Keeping the id lets a caller that holds the earlier write still find the entry with update or
  // remove.
  merged.id = stored->id;
  merged.queuedAt = stored->queuedAt;
  // The server has never seen a creation that is still queued, so the merged write must still
  // create the object rather than expect a version of it.
  merged.isCreation = stored->isCreation || write.isCreation;
  // A queued creation followed by an edit with an ETag stays a creation without one. A queued edit
  // based on ETag "a" followed by an edit with none keeps "a", so the version it was based on is
  // not lost.
  if (merged.isCreation) {
    merged.baseETag.reset();
  } else if (!write.baseETag) {
    merged.baseETag = stored->baseETag;
  }
  *stored = std::move(merged);
}

void CalendarOutbox::remove(const Uuid& id) {
  std::erase_if(writes, [&](const CalendarPendingWrite& write) { return write.id == id; });
}

// Unlike enqueue, this matches by id alone and merges nothing, so it can also set or clear a
// write's conflict.
void CalendarOutbox::update(const CalendarPendingWrite& write) {
  const auto stored = std::find_if(writes.begin(), writes.end(),
                                   [&](const CalendarPendingWrite& candidate) { return candidate.id == write.id; });
  if (stored != writes.end()) *stored = write;
}

void CalendarOutbox::forget(const Uuid& accountID) {
  std::erase_if(writes, [&](const CalendarPendingWrite& write) { return write.accountID == accountID; });
}

CalendarOutbox CalendarOutboxStore::load() const {
  std::string bytes;
  try {
    bytes = fileSystem_->readFile(fileURL());
  } catch (const FileSystemError&) {
    // Only a failed read counts as an empty outbox. Parsing stays outside the try block so that a
    // damaged file raises an error; treating it as empty would let the next save overwrite the
    // queued writes.
    return CalendarOutbox{};
  }
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  reader.requireObject();
  CalendarOutbox outbox;
  outbox.schemaVersion = reader.member("schemaVersion").int64();
  outbox.writes = reader.member("writes").array(CalendarPendingWrite::decode);
  if (outbox.schemaVersion > CalendarOutbox::currentSchemaVersion) {
    throw CalendarOutboxError::unknownSchema(outbox.schemaVersion);
  }
  return outbox;
}

void CalendarOutboxStore::save(const CalendarOutbox& outbox) {
  fileSystem_->createDirectories(layout_.settingsDirectory());
  json::Object object = json::Object::object();
  object["schemaVersion"] = outbox.schemaVersion;
  json::Object writes = json::Object::array();
  for (const auto& write : outbox.writes) writes.push_back(write.encode());
  object["writes"] = std::move(writes);
  fileSystem_->writeAtomically(fileURL(), json::write(object, json::Style::compactSorted));
}

}  // namespace quorvane
