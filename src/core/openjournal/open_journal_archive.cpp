// Building and querying the open-journal archive.
#include "core/openjournal/open_journal_archive.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <set>

#include "core/common/cancellation.h"
#include "core/openjournal/archived_header.h"
#include "core/common/parallel_reads.h"

namespace quorvane {

namespace {

// How many insertions the listing has room for before it grows.
constexpr size_t insertionRoom = 256;

// One read of the revision: its record, kept for the listing that follows the refresh, and what
// the archive keeps of the header the listing gives without media (for a snapshot, only a look at
// its payload file). A revision whose record reads but whose header does not keeps the record
// alone. Held apart from the vector of reads: a slot for every revision, read or not, was a peak
// of its own.
struct Read {
  std::unique_ptr<JournalEntryStore::Record> record;
  std::unique_ptr<ArchivedHeader> archived;
  bool media = false;
  // Its compact form, when the read cache is to keep it.
  std::optional<std::string> toKeep;
};

bool holdsMedia(const JournalMediaInventory& media) {
  return media.photoCount != 0 || !media.attachmentNames.empty() || media.hasHandwriting || media.audioDuration;
}

// A record found in `known` is moved out of it: reads of distinct files run side by side, and
// each touches only its own element. The whole header is let go as soon as the archive's record of
// it is made, on the thread that read it.
Read readHeader(const JournalEntryStore& store, const JournalEntryFile& file, bool keepRecord, bool keepForm,
                JournalEntryStore::Records* known) {
  Read read;
  const auto found = known ? known->find(file) : JournalEntryStore::Records::iterator();
  JournalEntryStore::Record record = known && found != known->end() ? std::move(found->second) : store.record(file);
  const bool snapshot = record.media.has_value();
  if (keepRecord) read.record = std::make_unique<JournalEntryStore::Record>(record);
  try {
    const JournalEntryStore::Listing listing = store.listing(file, std::move(record), false);
    read.archived = std::make_unique<ArchivedHeader>(ArchivedHeader::of(listing.entry));
    read.media = holdsMedia(listing.media);
    // Only media-free revisions are kept: a snapshot's payload is a file of its own, which the
    // revision's stamp does not cover.
    if (keepForm && !snapshot && !read.media && !listing.entry.hasMedia()) {
      read.toKeep = archived_header::encode(*read.archived);
    }
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
  }
  return read;
}

bool relativePathBefore(const JournalEntryFile& a, const JournalEntryFile& b) {
  return compareRelativePaths(relativePathParts(a), relativePathParts(b)) < 0;
}

}  // namespace

RelativePathParts relativePathParts(const JournalEntryFile& file) {
  return file.directory().empty() ? RelativePathParts{file.filename(), {}, {}}
                                  : RelativePathParts{file.directory(), "/", file.filename()};
}

int compareRelativePaths(const RelativePathParts& x, const RelativePathParts& y) {
  size_t i = 0;
  size_t j = 0;
  std::string_view s = x[0];
  std::string_view t = y[0];
  for (;;) {
    while (s.empty() && i < 2) s = x[++i];
    while (t.empty() && j < 2) t = y[++j];
    if (s.empty() || t.empty()) return s.empty() ? (t.empty() ? 0 : -1) : 1;
    const size_t common = std::min(s.size(), t.size());
    if (const int order = s.substr(0, common).compare(t.substr(0, common)); order != 0) return order;
    s.remove_prefix(common);
    t.remove_prefix(common);
  }
}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, bool keepRecords)
    : OpenJournalArchive(store, keepRecords, nullptr, std::nullopt) {}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Contents listed,
                                       bool keepRecords)
    : OpenJournalArchive(store, keepRecords, nullptr, std::move(listed)) {}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Contents listed,
                                       bool keepRecords, ReadCache& cache,
                                       std::vector<std::optional<FileStamp>> stamps)
    : OpenJournalArchive(store, keepRecords, nullptr, std::move(listed),
                         Cached{cache, std::move(stamps)}) {}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Records known,
                                       std::optional<JournalEntryStore::Contents> listed)
    : OpenJournalArchive(store, false, &known, std::move(listed)) {}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, JournalEntryStore::Records known,
                                       JournalEntryStore::Contents listed, ReadCache& cache,
                                       std::vector<std::optional<FileStamp>> stamps)
    : OpenJournalArchive(store, false, &known, std::move(listed), Cached{cache, std::move(stamps)}) {}

OpenJournalArchive::OpenJournalArchive(const JournalEntryStore& store, bool keepRecords,
                                       JournalEntryStore::Records* known,
                                       std::optional<JournalEntryStore::Contents> listed,
                                       std::optional<Cached> cached)
    : records(keepRecords ? std::make_shared<JournalEntryStore::Records>() : nullptr), store_(&store) {
  JournalEntryStore::Contents contents = listed ? std::move(*listed) : store.loadArchive();
  files = std::move(contents.files);
  unreadable = std::move(contents.unreadable);
  // Room for the revisions a pass inserts: a listing of tens of thousands of files copied into
  // a buffer twice its size at the first insertion was a peak of its own, beside every record.
  files.reserve(files.size() + insertionRoom);
  // The listing is in file name order, which begins with the entry's identifier in lower case:
  // the identifiers come in order, and each goes in at the end.
  for (const JournalEntryFile& file : files) entryIDs.insert(entryIDs.end(), file.id());
  revisions.reserve(files.size());
  if (records) records->reserve(files.size());
  // Decoding every header is most of a refresh that finds nothing to do; the reads are
  // independent, so they run side by side and are added in listing order afterwards.
  std::vector<Read> read(files.size());
  // With a cache, a revision whose stamp is the one its record was kept under is not read at
  // all: the walk never follows links, and any write, rename over or damage changes the stamp.
  if (cached) {
    stamps = std::move(cached->stamps);
    stamps.reserve(files.size() + insertionRoom);
  }
  std::vector<std::optional<std::string_view>> kept(cached ? files.size() : 0);
  if (cached) {
    cached->cache.beginScan(ReadCache::Section::archivedHeaders);
    // A listing without its stamps trusts nothing it holds.
    if (stamps.size() != files.size()) stamps.assign(files.size(), std::nullopt);
    for (size_t index = 0; index < files.size(); ++index) {
      if (!stamps[index]) continue;
      const std::string key = files[index].relativePath();
      kept[index] = cached->cache.find(ReadCache::Section::archivedHeaders, key, *stamps[index]);
    }
  }
  // Decoded a slice at a time, each slice added and released before the next is decoded: the
  // decoded headers of every revision at once were most of a pass's peak memory.
  constexpr size_t slice = 1024;
  for (size_t first = 0; first < files.size(); first += slice) {
    const size_t count = std::min(slice, files.size() - first);
    // A kept payload decodes in a few microseconds: it is decoded here, and threads are started
    // only for the revisions read from their files, which wait on the file system. Threads
    // started for every slice of payloads cost more than the decoding they shared.
    std::vector<size_t> unread;
    for (size_t index = first; index < first + count; ++index) {
      if (cached && kept[index]) {
        std::optional<ArchivedHeader> header = archived_header::decode(*kept[index]);
        // A payload that names another entry is not this revision's, however it came there:
        // the revision is read from its file.
        if (header && header->revision.id == files[index].id()) {
          // Only media-free revisions are kept. Their records are not kept either: the listing
          // that follows has its own cache entry for an unchanged revision, and reads the file
          // of any other, which a copy of every header here would cost the whole pass's memory.
          read[index].archived = std::make_unique<ArchivedHeader>(std::move(*header));
          continue;
        }
      }
      unread.push_back(index);
    }
    forEachInParallel(unread.size(), [&](size_t at) {
      const size_t index = unread[at];
      try {
        const bool wanted = cached && stamps[index];
        read[index] = readHeader(store, files[index], keepRecords, wanted, known);
      } catch (const std::exception&) {
        // An unusable revision stays listed without a record; the refresh leaves its entry alone.
      }
    });
    for (size_t index = first; index < first + count; ++index) {
      if (cached && read[index].toKeep) {
        cached->cache.store(ReadCache::Section::archivedHeaders, files[index].relativePath(), *stamps[index],
                            std::move(*read[index].toKeep));
      }
      if (records && read[index].record) records->insert_or_assign(files[index], std::move(*read[index].record));
      if (read[index].archived) add(files[index], std::move(*read[index].archived), read[index].media);
      read[index] = Read();
      // What was taken from a record leaves its shell behind, nearly the size of a header.
      if (known) known->erase(files[index]);
    }
  }
}

void OpenJournalArchive::add(const JournalEntryFile& file, ArchivedHeader header, bool media) {
  if (media) {
    withMedia.insert(file);
  } else {
    withMedia.erase(file);
  }
  // Added in listing order, so the end is where a name goes but for a revision inserted later.
  // The key is a view of the name the value holds (a copy shares the name's block): a revision
  // given again, or another file of the same name, replaces the whole node, never the value
  // alone under a key that would view the name it replaced.
  const auto named = byFilename.find(file.filename());
  const auto next = named == byFilename.end() ? byFilename.end() : byFilename.erase(named);
  byFilename.emplace_hint(next, file.filename(), file);
  superseded.insert(header.supersedes.begin(), header.supersedes.end());
  if (header.revision.isFolder()) folderRevisions.insert_or_assign(file.relativePath(), file);
  if (header.fingerprint) byFingerprint.insert_or_assign(std::move(*header.fingerprint), file);
  revisions.insert_or_assign(file, std::move(header.revision));
}

void OpenJournalArchive::insert(const JournalEntryStore& store, const JournalEntryFile& file,
                                const JournalEntryStore::Record* staged) {
  // Listed where the store's scan would list it, and before it is read back: the file exists
  // whether or not the read succeeds, so the archive stays a complete listing and the refresh
  // hands it on without walking the store again.
  inserted_.push_back(file);
  const auto byName = [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); };
  const auto [first, last] = std::equal_range(files.begin(), files.end(), file, byName);
  if (std::find(first, last, file) == last) {
    if (stamps.size() == files.size()) stamps.insert(stamps.begin() + (last - files.begin()), std::nullopt);
    files.insert(last, file);
    // Every listed file's entry went in when the archive was built.
    entryIDs.insert(file.id());
  }
  JournalEntryStore::Record record = staged ? *staged : store.record(file);
  if (records) records->insert_or_assign(file, record);
  JournalEntryStore::Listing listing = store.listing(file, std::move(record), false);
  add(file, ArchivedHeader::of(listing.entry), holdsMedia(listing.media));
  if (staged) {
    // Not on disk before its batch is committed: its whole header is kept for header().
    const std::lock_guard<std::mutex> lock(*wholeHeadersLock_);
    wholeHeaders_.insert_or_assign(file, std::move(listing.entry));
  }
}

const ArchivedRevision* OpenJournalArchive::revision(const JournalEntryFile& file) const {
  const auto found = revisions.find(file);
  return found == revisions.end() ? nullptr : &found->second;
}

const JournalEntry* OpenJournalArchive::header(const JournalEntryFile& file) const {
  if (!revisions.count(file)) return nullptr;
  const std::lock_guard<std::mutex> lock(*wholeHeadersLock_);
  if (const auto found = wholeHeaders_.find(file); found != wholeHeaders_.end()) return &found->second;
  try {
    // The name carries the digest of the bytes, so the file read now is the one the record was
    // made from, or no revision at all.
    JournalEntry header = store_->listing(file, store_->record(file), false).entry;
    return &wholeHeaders_.emplace(file, std::move(header)).first->second;
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool OpenJournalArchive::isHead(const JournalEntryFile& file) const {
  return revisions.count(file) > 0 && !superseded.count(file.filename());
}

std::vector<OpenJournalArchive::Head> OpenJournalArchive::orderedHeads() const {
  std::vector<Head> out;
  out.reserve(revisions.size());
  for (const auto& [file, header] : revisions) {
    if (!superseded.count(file.filename())) out.emplace_back(&file, &header);
  }
  std::sort(out.begin(), out.end(),
            [](const Head& a, const Head& b) { return relativePathBefore(*a.first, *b.first); });
  return out;
}

std::vector<OpenJournalArchive::Head> OpenJournalArchive::orderedHeads(const std::vector<Head>& before,
                                                                      size_t insertionsBefore) const {
  // Records are only ever added (insert() alone adds one after construction, and a file given
  // again keeps its node), and a superseded name stays superseded: the heads now are those of
  // `before` that nothing supersedes since, and the inserted revisions that are heads.
  const auto order = [](const Head& a, const Head& b) { return relativePathBefore(*a.first, *b.first); };
  std::vector<Head> fresh;
  for (size_t index = std::min(insertionsBefore, inserted_.size()); index < inserted_.size(); ++index) {
    const auto found = revisions.find(inserted_[index]);
    if (found == revisions.end() || superseded.count(found->first.filename())) continue;
    fresh.emplace_back(&found->first, &found->second);
  }
  std::sort(fresh.begin(), fresh.end(), order);
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  std::vector<Head> out;
  out.reserve(before.size() + fresh.size());
  auto next = fresh.begin();
  for (const Head& head : before) {
    if (superseded.count(head.first->filename())) continue;
    for (; next != fresh.end() && order(*next, head); ++next) out.push_back(*next);
    // A revision inserted again that was already a head keeps its one place.
    if (next != fresh.end() && *next == head) ++next;
    out.push_back(head);
  }
  out.insert(out.end(), next, fresh.end());
  return out;
}

std::vector<OpenJournalArchive::Head> OpenJournalArchive::selected(const std::vector<Head>& orderedHeads) {
  std::vector<Head> out;
  out.reserve(orderedHeads.size());
  // Hashed: every pass selects among all heads, often twice.
  std::unordered_set<Uuid> seen;
  seen.reserve(orderedHeads.size());
  for (const Head& head : orderedHeads) {
    const ArchivedRevision& h = *head.second;
    if (h.deletedAt) continue;
    if (h.isFolder()) continue;
    if (!seen.insert(h.id).second) continue;
    out.push_back(head);
  }
  return out;
}

std::vector<JournalEntryFile> OpenJournalArchive::heads() const {
  std::vector<JournalEntryFile> out;
  for (const Head& head : orderedHeads()) out.push_back(*head.first);
  return out;
}

std::vector<JournalEntryFile> OpenJournalArchive::selectedHeads() const {
  std::vector<JournalEntryFile> out;
  for (const Head& head : selected(orderedHeads())) out.push_back(*head.first);
  return out;
}

}  // namespace quorvane
