/*
 * Reads and writes one JSON file per account, named by its UUID within the layout's cache
 * directory. A load hands back a decoded cache only if its schema version is the current one; a
 * save takes the file name from the cache itself, not from a separate argument.
 */
#include "core/agenda/calendar_cache_store.h"

namespace quorvane {

std::filesystem::path CalendarCacheStore::url(const Uuid& accountID) const {
  return directory() / (accountID.lowerString() + ".json");
}

CalendarCache CalendarCacheStore::load(const Uuid& accountID) const {
  try {
    const std::string bytes = fileSystem_->readFile(url(accountID));
    const json::Value value = json::parse(bytes);
    CalendarCache cache = CalendarCache::decode(json::Reader(value));
    if (cache.schemaVersion == CalendarCache::currentSchemaVersion) return cache;
  } catch (const std::exception&) {
    // An unreadable cache is an empty one: the next refresh fills it again.
  }
  CalendarCache empty;
  // The ID must be set here because save derives the path from it; without it, a refreshed cache
  // would be written under another name.
  empty.accountID = accountID;
  return empty;
}

void CalendarCacheStore::save(const CalendarCache& cache) {
  fileSystem_->createDirectories(directory());
  fileSystem_->writeAtomically(url(cache.accountID), cache.encodedFile());
}

void CalendarCacheStore::forget(const Uuid& accountID) {
  try {
    fileSystem_->remove(url(accountID));
  } catch (const std::exception&) {
  }
}

}  // namespace quorvane
