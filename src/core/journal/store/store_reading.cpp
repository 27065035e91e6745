// Opening the store and reading revisions: locations, full and listing reads, current heads, and
// the checks that read without changing anything.
#include <algorithm>
#include <mutex>
#include <set>

#include "core/common/cancellation.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/journal_media_payload.h"
#include "core/journal/store/journal_entry_store.h"

namespace quorvane {

// The checksum provider and the file system are kept as pointers, so both must outlive the store.
JournalEntryStore::JournalEntryStore(const VaultLayout& layout, const ChecksumProvider& checksum,
                                     DrawingPreview drawingPreview, FileSystem& fileSystem)
    : layout_(layout.entriesDirectory()),
      checksum_(&checksum),
      drawingPreview_(std::move(drawingPreview)),
      fileSystem_(&fileSystem) {}

// One lock for all stores of the process, not one per store. It is recursive so that a method
// holding it can call another that takes it too.
std::recursive_mutex& JournalEntryStore::accessLock() {
  // A function-local static: created once, thread-safely, on first use.
  static std::recursive_mutex lock;
  return lock;
}

// An installed refresh hook replaces the plain load entirely. Only the hook sees withRecords;
// loadArchive is called the same way whatever its value.
JournalEntryStore::Contents JournalEntryStore::refreshWorkingFiles(bool withRecords) const {
  if (openJournalRefresh_) return openJournalRefresh_(*this, withRecords);
  return loadArchive();
}

void JournalEntryStore::refreshAfterSave(const JournalEntryFile& replaced, const JournalEntryFile& saved) const {
  // A hook that returns true has dealt with the save itself. A missing hook, or one returning
  // false, costs a full refresh, of which only the side effects matter here.
  if (openJournalSave_ && openJournalSave_(*this, replaced, saved)) return;
  refreshWorkingFiles();
}

std::filesystem::path JournalEntryStore::url(const JournalEntryFile& file) const {
  const std::filesystem::path candidate = layout_.locate(file.relativePath());
  // A file that names its folder is taken at its word, whether or not it exists. One without a
  // folder may still lie in a document folder, so the archive is searched for its filename.
  if (!file.directory().empty() || fileSystem_->exists(candidate)) return candidate;
  try {
    for (const JournalEntryFile& found : loadArchive().files) {
      if (found.filename() == file.filename()) return layout_.locate(found.relativePath());
    }
  } catch (const std::exception&) {
    // The reader of the candidate finds out what is wrong.
  }
  // Nothing was found, so the path directly in the store folder is the answer. installTemporary
  // depends on this: for a new revision without a document it is the place to rename to.
  return candidate;
}

JournalEntry JournalEntryStore::read(const JournalEntryFile& file) const {
  return materialize(readRecord(file), file.id());
}

JournalEntryStore::Listing JournalEntryStore::readListing(const JournalEntryFile& file, bool includeMedia) const {
  return listing(file, readRecord(file), includeMedia);
}

JournalEntryStore::Listing JournalEntryStore::listing(const JournalEntryFile& file, Record record,
                                                      bool includeMedia) const {
  // A listing without media reads only the snapshot: the payload must exist with a plausible kind
  // and size, but its bytes are not hashed, so damage inside it shows only in a full read. Plain
  // entries and snapshots without an inventory take the full path below.
  if (!includeMedia && record.media && record.inventory) {
    validateMediaPath(layout_.payloadURL(record.media->digest));
    return Listing{std::move(record.header), std::move(*record.inventory)};
  }
  JournalEntry entry = materialize(record, file.id());
  JournalMediaInventory inventory = JournalMediaInventory::of(entry);
  return Listing{std::move(entry), std::move(inventory)};
}

// Heads are the files that no other given file supersedes. This takes two passes, because a
// replaced revision may come before the one that replaces it. With A, B replacing A, and C
// replacing A, the heads are B and C: a conflict.
std::vector<std::pair<JournalEntryFile, JournalEntryStore::Record>> JournalEntryStore::currentRecords(
    const std::vector<JournalEntryFile>& files, const Records* known) const {
  std::set<std::string> replaced;
  std::vector<Record> records;
  records.reserve(files.size());
  for (const JournalEntryFile& file : files) {
    checkCancellation();
    const auto found = known ? known->find(file) : Records::const_iterator();
    // The default iterator made when known is null is never compared, because the test of known
    // comes first. A known record is copied without reading or checking its file again.
    records.push_back(known && found != known->end() ? found->second : readRecord(file));
    const auto& supersedes = records.back().header.supersedes;
    if (supersedes) replaced.insert(supersedes->begin(), supersedes->end());
  }
  std::vector<std::pair<JournalEntryFile, Record>> heads;
  for (size_t i = 0; i < files.size(); ++i) {
    // records[i] belongs to files[i], so the first loop must add exactly one record per file. Each
    // record is moved out at most once.
    if (!replaced.count(files[i].filename())) heads.emplace_back(files[i], std::move(records[i]));
  }
  // Sorting by filename gives the same order of heads whatever order the files came in.
  std::stable_sort(heads.begin(), heads.end(),
                   [](const auto& a, const auto& b) { return a.first.filename() < b.first.filename(); });
  return heads;
}

// Picks the same heads as currentRecords, but holds one record at a time instead of keeping them
// all in memory.
std::vector<JournalEntryFile> JournalEntryStore::currentFiles(const std::vector<JournalEntryFile>& files) const {
  std::set<std::string> replaced;
  for (const JournalEntryFile& file : files) {
    checkCancellation();
    const Record record = readRecord(file);
    if (record.header.supersedes) replaced.insert(record.header.supersedes->begin(), record.header.supersedes->end());
  }
  std::vector<JournalEntryFile> heads;
  for (const JournalEntryFile& file : files) {
    if (!replaced.count(file.filename())) heads.push_back(file);
  }
  std::stable_sort(heads.begin(), heads.end(),
                   [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); });
  return heads;
}

// With a location, a copy lying elsewhere is checked against the digest and id that the file's
// name promises.
void JournalEntryStore::verify(const JournalEntryFile& file, const std::optional<std::filesystem::path>& location) const {
  readRecord(file, location ? *location : url(file));
}

int64_t JournalEntryStore::estimatedExportBytes(const JournalEntryFile& file) const {
  const std::filesystem::path location = url(file);
  const int64_t revisionBytes = fileSystem_->attributes(location).size;
  const Record record = decodeRecord(fileSystem_->readRegularFile(location, maximumFileBytes), file);
  int64_t mediaBytes = 0;
  if (record.media) mediaBytes = fileSystem_->attributes(layout_.payloadURL(record.media->digest)).size;
  // A revision of 1,000 bytes with a payload of 5,000 is estimated at 18,000. A shared payload is
  // counted in full for each revision asked about.
  return 3 * (revisionBytes + mediaBytes);
}

JournalEntry JournalEntryStore::materialize(const Record& record, const Uuid&) const {
  if (!record.media) return record.header;
  const std::string& digest = record.media->digest;
  // The digest becomes part of a path, so its form is checked before the path is built.
  if (!JournalMediaReference::isDigest(digest)) throw JournalEntryError::invalidFilename();
  const std::filesystem::path location = layout_.payloadURL(digest);
  validateMediaPath(location);
  // One read: the signature and the digest are checked on exactly the bytes decoded.
  const std::string bytes = fileSystem_->readRegularFile(location, maximumFileBytes);
  if (bytes.size() < JournalMediaSnapshot::magic.size() || static_cast<int64_t>(bytes.size()) > maximumFileBytes ||
      std::string_view(bytes).substr(0, JournalMediaSnapshot::magic.size()) != JournalMediaSnapshot::magic) {
    throw JournalEntryError::invalidEntry();
  }
  if (checksum_->sha256(std::string_view(bytes)) != digest) throw JournalEntryError::checksumMismatch();
  const JournalMediaPayload payload = JournalMediaPayload::decode(bytes);
  // The writer stores an entry without real media in plain form, so a snapshot pointing to an
  // empty payload is refused.
  if (payload.isEmpty()) throw JournalEntryError::invalidEntry();
  JournalEntry entry = payload.applying(record.header);
  entry.validate();
  // Listings show the snapshot's inventory without opening the payload, so a full read insists
  // that the two agree.
  if (record.inventory && !(JournalMediaInventory::of(entry) == *record.inventory)) {
    throw JournalEntryError::invalidEntry();
  }
  return entry;
}

}  // namespace quorvane
