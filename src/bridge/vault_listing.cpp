// "list", "refresh" and "open". The listing takes what it can from the vault's read cache and
// reads, checks and decodes only the files whose stamps changed. Its rows stay where the cache
// keeps their fields until the reply is written, row by row, to the output: a listing holds
// little more than its cache and its reply's worth of memory is never built.
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>
#include <set>

#include "bridge/error_line.h"
#include "bridge/listing_cache.h"
#include "bridge/vault.h"
#include "core/common/error.h"
#include "core/common/freed_memory.h"
#include "core/common/parallel_reads.h"
#include "core/common/release_apart.h"
#include "core/openjournal/open_journal.h"
#include "markdown/markdown.h"

namespace quorvane {

// What a listing holds until its reply is written.
struct Vault::Listing {
  explicit Listing(std::unique_ptr<ReadCache> readCache) : cache(std::move(readCache)) {}

  // The payload's bytes for as long as the listing lasts: kept by the cache under `key` when its
  // stamp can be trusted (once per key and listing), held here otherwise.
  std::string_view hold(ReadCache::Section section, const std::string& key, const std::optional<FileStamp>& stamp,
                        std::string payload) {
    if (stamp && cache->isQuiet(*stamp)) {
      if (const std::optional<std::string_view> kept = cache->store(section, key, *stamp, std::move(payload))) return *kept;
    }
    return unkept.emplace_back(std::move(payload));
  }

  std::unique_ptr<ReadCache> cache;  // most rows' fields lie in it
  std::deque<std::string> unkept;    // a deque: rows view its strings, which must not move
  std::set<std::string> folders;     // of memos' audio, shared by their rows
  std::vector<ListedRow> rows;
  std::vector<uint32_t> order;  // of the rows in the reply
  // The stamps of the memo files the refresh looked at, taken once for both; released once the
  // memos are listed.
  MemoStamps memoStamps;
};

namespace {

// Later dates first; equal dates by identifier, higher first. UTF-8 byte order is the order of
// Unicode scalar values.
bool listedBefore(const ListedRow& a, const ListedRow& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.id > b.id;
}

// How many memo metadata files the recovery listed: about as many rows as the memos will give.
size_t metadataFiles(const FileSystemMemoStore::Listings& folders) {
  size_t count = 0;
  for (const auto& [folder, entries] : folders) {
    for (const DirectoryEntry& entry : entries) count += entry.name.ends_with(VaultLayout::metadataExtension);
  }
  return count;
}

}  // namespace

Reply Vault::list(bool refresh, const FileSystemMemoStore::Listings& memoFolders) const {
  const FileSystemMemoStore memos = memoStore();
  // Released with what it learnt of the store's folders once the entries are listed.
  std::optional<JournalEntryStore> journal(journalStore());
  // Made before anything is read: a file whose stamp is older than this by the quiet margin was
  // not written during the request, so whatever the request read of it matches its stamp.
  const auto listing = std::make_shared<Listing>(std::make_unique<ReadCache>(VaultLayout(root_), journal->checksum()));
  ReadCache& cache = *listing->cache;
  // The refresh keeps its notes' digests in the same cache; each section is written once, when
  // the last of the two is done with it. Its memos' paths come from the memo rows of the same
  // cache, which the listing then reads again.
  installOpenJournal(*journal, localFileSystem(), &cache, [&memos, &memoFolders, &listing](ReadCache& shared) {
    std::map<MemoID, std::string> paths = cachedMemoPaths(memos, shared, &memoFolders, &listing->memoStamps);
    // Read again once the refresh is done, when the memos are listed: not carried through it.
    shared.release(ReadCache::Section::memos);
    return paths;
  });
  size_t unreadable = 0;
  std::vector<ListedRow>& rows = listing->rows;
  std::optional<std::string> notice;
  {
    // The refresh has just scanned and decoded the whole store: the listing takes that snapshot
    // rather than walking and decoding it again.
    std::optional<JournalEntryStore::Contents> refreshed;
    if (refresh) {
      try {
        refreshed = journal->refreshWorkingFiles(true);
      } catch (const std::exception& error) {
        notice = "Fichiers Markdown : " + errorLine(error);
      }
    }
    // The refresh's unreadable items follow the store's: notes it could not import are counted
    // too, or the user would never learn that an outside edit stays out of the journal.
    JournalEntryStore::Contents contents = refreshed ? std::move(*refreshed) : journal->load();
    refreshed.reset();
    // The listing never looks at the sections only the refresh uses: they are written and let go
    // before its own are read.
    cache.release(ReadCache::Section::refresh);
    if (refresh) {
      // What the refresh let go on the release thread goes back to the system before the
      // listing's own sections are read, or they come on top of the pass's freed memory.
      waitForReleases();
      returnFreedMemory();
    }
    unreadable += contents.unreadable.size();
    cache.beginScan(ReadCache::Section::revisions);
    // Reserved once for every row to come: grown by doubling, or reserved again, the rows would
    // be held twice for a moment.
    rows.reserve(contents.files.size() + metadataFiles(memoFolders));
    listEntries(*journal, contents, *listing, unreadable);
  }
  journal.reset();
  // The memos come after the entries, once the store's contents are released, so that those and
  // the memos' cache are never held together.
  const size_t entryRows = rows.size();
  cache.beginScan(ReadCache::Section::memos);
  listMemos(memos, memoFolders, false, *listing, unreadable);
  listMemos(memos, memoFolders, true, *listing, unreadable);
  MemoStamps().swap(listing->memoStamps);
  cache.save();

  if (unreadable > 0) {
    const std::string count = std::to_string(unreadable) + " élément(s) illisible(s).";
    notice = notice ? *notice + " " + count : count;
  }
  // The rows stay where they are and their positions are sorted: sorting the rows themselves
  // would take half their size again for the merge.
  std::vector<uint32_t>& order = listing->order;
  order.reserve(rows.size());
  // Memos first: rows that sort as equals keep this order.
  for (size_t index = entryRows; index < rows.size(); ++index) order.push_back(static_cast<uint32_t>(index));
  for (size_t index = 0; index < entryRows; ++index) order.push_back(static_cast<uint32_t>(index));
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return listedBefore(rows[a], rows[b]); });
  // In the reply's order, so that the first row that cannot be written names the failure.
  for (uint32_t index : order) rows[index].check();
  Reply reply;
  reply.rows = [listing](json::StreamWriter& writer, const std::function<void()>& afterEach) {
    for (uint32_t index : listing->order) {
      listing->rows[index].write(writer);
      afterEach();
    }
  };
  reply.message = notice;
  return reply;
}

void Vault::listMemos(const FileSystemMemoStore& memos, const FileSystemMemoStore::Listings& memoFolders, bool trashed,
                      Listing& listing, size_t& unreadable) const {
  const VaultLayout& layout = memos.layout();
  const std::string rootText = layout.root().string();
  FileSystem& fileSystem = localFileSystem();
  ReadCache& cache = *listing.cache;
  std::vector<ListedRow>& rows = listing.rows;
  const size_t first = rows.size();
  const std::string* audioFolder = nullptr;
  memos.forEachMetadataFile(trashed ? layout.trashDirectory() : layout.memosDirectory(),
                            [&](const std::string& folder, const std::string& name, FileKind kind) {
    // A link is never read: it could lead to any file of the machine.
    if (kind == FileKind::symlink) {
      ++unreadable;
      return;
    }
    const std::string path = folder + "/" + name;
    const std::string key = path.substr(rootText.size());
    const auto taken = listing.memoStamps.find(key);
    const std::optional<FileStamp> stamp = taken != listing.memoStamps.end() ? taken->second : fileSystem.stamp(path);
    std::optional<std::string_view> fields;
    std::string_view audioFile;
    if (stamp) {
      if (const std::optional<std::string_view> payload = cache.find(ReadCache::Section::memos, key, *stamp)) {
        fields = memoItemFields(*payload, audioFile);
      }
    }
    if (!fields) {
      std::string payload;
      try {
        payload = CachedMemoRow::of(memos.readMemo(path)).encode();
      } catch (const std::exception&) {
        ++unreadable;
        return;
      }
      fields = memoItemFields(listing.hold(ReadCache::Section::memos, key, stamp, std::move(payload)), audioFile);
    }
    ListedRow row = ListedRow::ofMemo(*fields);
    row.deleted = trashed;
    // The audio is another file: its presence is looked at by every listing, once every row is
    // known, for all of them at once.
    if (!audioFolder || *audioFolder != folder) audioFolder = &*listing.folders.insert(folder).first;
    row.audioFolder = audioFolder;
    row.audioFile = audioFile;
    rows.push_back(std::move(row));
  }, &memoFolders);
  std::vector<char> present(rows.size() - first);
  forEachInParallel(present.size(), [&](size_t index) {
    const ListedRow& row = rows[first + index];
    // Followed through links, as an existence test does.
    struct stat status {};
    present[index] = ::stat((*row.audioFolder + "/" + std::string(row.audioFile)).c_str(), &status) == 0;
  });
  for (size_t index = 0; index < present.size(); ++index) {
    if (present[index]) continue;
    rows[first + index].audioFolder = nullptr;
    rows[first + index].audioFile = {};
  }
  // Newest first within the folder, as the store's scans give them.
  std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(),
                   [](const ListedRow& a, const ListedRow& b) { return a.date > b.date; });
}

void Vault::listEntries(const JournalEntryStore& journal, const JournalEntryStore::Contents& contents,
                        Listing& listing, size_t& unreadable) const {
  using Record = JournalEntryStore::Record;
  FileSystem& fileSystem = localFileSystem();
  ReadCache& cache = *listing.cache;
  const JournalEntryStore::Records* known = contents.records.get();
  // The revisions entry by entry, entries in identifier order, each entry's in store order.
  const std::vector<JournalEntryFile>& all = contents.files;
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a].id() < all[b].id(); });

  // The stamps the refresh's walk took, when it handed them on, are not taken again.
  const bool stamped = contents.stamps.size() == all.size();
  // Every revision of the entry is known before its heads are: from the cache, from the
  // refresh's records, or read once here. One that cannot be read makes the entry unreadable.
  struct Revision {
    CachedRevision cached;
    std::string key;
    std::optional<std::string_view> payload;  // when from the cache
    std::string_view fields;                  // the row inside a payload from the cache
    std::optional<Record> record;  // when not from the cache
    std::optional<FileStamp> stamp;
    bool dirty = false;  // to be stored
  };
  // The heads listed, with what the listing sets beside their cached fields; their fields are
  // found once every revision of the entry has been stored.
  struct Head {
    size_t index;
    bool photo;
  };
  // Kept from one entry to the next: most entries have one revision, and allocating these for
  // each of tens of thousands of entries was a good part of a listing's time.
  std::vector<const JournalEntryFile*> files;
  std::vector<size_t> positions;
  std::vector<Revision> revisions;
  std::vector<std::string_view> replaced;
  std::vector<size_t> heads;
  std::vector<Head> listed;
  for (size_t begin = 0; begin < order.size();) {
    size_t end = begin + 1;
    while (end < order.size() && all[order[end]].id() == all[order[begin]].id()) ++end;
    files.clear();
    positions.clear();
    for (size_t i = begin; i < end; ++i) {
      files.push_back(&all[order[i]]);
      positions.push_back(order[i]);
    }
    begin = end;

    revisions.clear();
    revisions.resize(files.size());
    bool failed = false;
    for (size_t index = 0; index < files.size() && !failed; ++index) {
      Revision& revision = revisions[index];
      revision.key = files[index]->relativePath();
      if (stamped && contents.stamps[positions[index]]) {
        revision.stamp = contents.stamps[positions[index]];
      } else {
        revision.stamp = fileSystem.stamp(journal.layout().locate(revision.key));
      }
      std::optional<CachedRevision> cached;
      bool hasItem = false;
      if (revision.stamp) {
        if (const std::optional<std::string_view> payload = cache.find(ReadCache::Section::revisions, revision.key, *revision.stamp)) {
          cached = CachedRevision::decode(*payload, hasItem, &revision.fields);
          if (cached && hasItem) revision.payload = payload;
        }
      }
      if (cached) {
        revision.cached = std::move(*cached);
        continue;
      }
      try {
        const auto found = known ? known->find(*files[index]) : JournalEntryStore::Records::const_iterator();
        revision.record = known && found != known->end() ? found->second : journal.record(*files[index]);
      } catch (const std::exception&) {
        failed = true;
        break;
      }
      revision.cached = CachedRevision::of(*revision.record);
      // A media reference without its inventory is listed from its payload, never from the cache.
      revision.dirty = !(revision.record->media && !revision.record->inventory);
    }
    if (failed) {
      ++unreadable;
      continue;
    }

    // A few names at most: looked through rather than sorted into a set.
    replaced.clear();
    for (const Revision& revision : revisions) {
      replaced.insert(replaced.end(), revision.cached.supersedes.begin(), revision.cached.supersedes.end());
    }
    heads.clear();
    for (size_t index = 0; index < files.size(); ++index) {
      if (std::find(replaced.begin(), replaced.end(), files[index]->filename()) == replaced.end()) heads.push_back(index);
    }
    std::stable_sort(heads.begin(), heads.end(),
                     [&](size_t a, size_t b) { return files[a]->filename() < files[b]->filename(); });

    listed.clear();
    for (size_t index : heads) {
      const JournalEntryFile& head = *files[index];
      Revision& revision = revisions[index];
      int64_t photoCount = revision.cached.photoCount;
      try {
        if (!revision.record && (revision.payload || revision.cached.folder)) {
          // The payload is another file: checked again, as the store's listing does.
          if (revision.cached.mediaDigest) journal.validateMediaPath(journal.layout().payloadURL(*revision.cached.mediaDigest));
          if (revision.cached.folder) continue;
        } else {
          if (!revision.record) revision.record = journal.record(head);
          JournalEntryStore::Listing found = journal.listing(head, *revision.record, false);
          photoCount = found.media.photoCount;
          if (found.entry.document && found.entry.document->kind == JournalDocument::Kind::folder) continue;
          revision.cached.item = row(head, found.entry);
          revision.payload.reset();
          // Kept in the cache with the revision unless its media are listed from their payload.
          revision.dirty = !(revision.record->media && !revision.record->inventory);
        }
      } catch (const std::exception&) {
        // The entry's remaining heads are skipped too; rows made for earlier ones stay.
        ++unreadable;
        break;
      }
      listed.push_back({index, photoCount > 0});
    }
    for (Revision& revision : revisions) {
      if (revision.dirty && revision.stamp) {
        const std::optional<std::string_view> kept =
            cache.store(ReadCache::Section::revisions, revision.key, *revision.stamp, revision.cached.encode());
        if (kept && revision.cached.item) revision.payload = kept;
      }
    }
    for (const Head& head : listed) {
      Revision& revision = revisions[head.index];
      // A row made here and not kept by the cache is held by the listing.
      if (!revision.payload) revision.payload = listing.unkept.emplace_back(revision.cached.encode());
      // A row from the cache was found where it lies when the revision was decoded.
      const std::optional<std::string_view> fields =
          revision.record || revision.fields.empty() ? CachedRevision::itemFields(*revision.payload) : revision.fields;
      if (!fields) continue;
      // Named by the cache's copy of its key, or by one of the listing's own when not kept.
      const std::optional<std::string_view> kept = cache.keyOf(ReadCache::Section::revisions, revision.key);
      ListedRow row = ListedRow::ofRevision(*fields, kept ? *kept : listing.unkept.emplace_back(revision.key));
      row.entryID = files[head.index]->id();
      row.conflict = heads.size() >= 2;
      row.photo = head.photo;
      listing.rows.push_back(std::move(row));
    }
  }
}

Reply Vault::open(const Request& request) const {
  Reply reply;
  if (addressesMemo(request)) {
    const Memo memo = findMemo(request, std::nullopt);
    reply.item = row(memo, request.trashed.value_or(false));
    reply.text = memo.metadata.note;
    reply.audioHash = memo.metadata.audio.sha256;
    return reply;
  }
  const JournalEntryFile file = requiredEntry(request);
  const JournalEntry entry = journalStore().read(file);
  reply.item = row(file, entry);
  reply.text = entry.text;
  reply.preview = JournalMarkdown::previewText(entry.text);
  std::vector<std::string> photos;
  if (entry.photo) photos.push_back(*entry.photo);
  if (entry.extraPhotos) photos.insert(photos.end(), entry.extraPhotos->begin(), entry.extraPhotos->end());
  reply.photos = std::move(photos);
  if (entry.attachments) {
    std::vector<Attachment> media;
    for (const JournalAttachment& attachment : *entry.attachments) media.push_back({attachment.id, attachment.filename});
    reply.media = std::move(media);
  }
  reply.audio = entry.audio.has_value();
  if (entry.knowledge && entry.knowledge->transcript) reply.transcript = *entry.knowledge->transcript;
  return reply;
}

}  // namespace quorvane
