// "list", "refresh" and "open". The listing takes what it can from the vault's read cache and
// reads, checks and decodes only the files whose stamps changed.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "bridge/listing_cache.h"
#include "bridge/vault.h"
#include "core/common/error.h"
#include "core/openjournal/open_journal.h"
#include "markdown/markdown.h"

namespace quorvane {
namespace {

// Later dates first; equal dates by identifier, higher first. UTF-8 byte order is the order of
// Unicode scalar values.
bool listedBefore(const Item& a, const Item& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.id > b.id;
}

}  // namespace

Reply Vault::list(bool refresh, const FileSystemMemoStore::Listings& memoFolders) const {
  const FileSystemMemoStore memos = memoStore();
  JournalEntryStore journal = journalStore();
  // Made before anything is read: a file whose stamp is older than this by the quiet margin was
  // not written during the request, so whatever the request read of it matches its stamp.
  ReadCache cache(VaultLayout(root_), journal.checksum());
  // The refresh keeps its notes' digests in the same cache, which is saved once, after both.
  installOpenJournal(journal, localFileSystem(), &cache);
  size_t unreadable = 0;
  std::vector<Item> items;
  cache.beginScan(ReadCache::Section::memos);
  listMemos(memos, memoFolders, cache, false, items, unreadable);
  listMemos(memos, memoFolders, cache, true, items, unreadable);

  std::optional<std::string> notice;
  // The refresh has just scanned and decoded the whole store: the listing takes that snapshot
  // rather than walking and decoding it again.
  std::optional<JournalEntryStore::Contents> refreshed;
  if (refresh) {
    try {
      refreshed = journal.refreshWorkingFiles(true);
    } catch (const std::exception& error) {
      notice = "Fichiers Markdown : " + plainDescription(error);
    }
  }
  // The refresh's unreadable items follow the store's: notes it could not import are counted
  // too, or the user would never learn that an outside edit stays out of the journal.
  JournalEntryStore::Contents contents = refreshed ? std::move(*refreshed) : journal.load();
  unreadable += contents.unreadable.size();
  cache.beginScan(ReadCache::Section::revisions);
  listEntries(journal, contents, cache, items, unreadable);
  cache.save();

  if (unreadable > 0) {
    const std::string count = std::to_string(unreadable) + " élément(s) illisible(s).";
    notice = notice ? *notice + " " + count : count;
  }
  std::stable_sort(items.begin(), items.end(), listedBefore);
  Reply reply;
  reply.items = std::move(items);
  reply.message = notice;
  return reply;
}

void Vault::listMemos(const FileSystemMemoStore& memos, const FileSystemMemoStore::Listings& memoFolders, ReadCache& cache,
                      bool trashed, std::vector<Item>& items, size_t& unreadable) const {
  const VaultLayout& layout = memos.layout();
  const std::string rootText = layout.root().string();
  FileSystem& fileSystem = localFileSystem();
  std::vector<Item> found;
  memos.forEachMetadataFile(trashed ? layout.trashDirectory() : layout.memosDirectory(),
                            [&](const std::filesystem::path& path, FileKind kind) {
    // A link is never read: it could lead to any file of the machine.
    if (kind == FileKind::symlink) {
      ++unreadable;
      return;
    }
    const std::string key = path.string().substr(rootText.size());
    const std::optional<FileStamp> stamp = fileSystem.stamp(path);
    std::optional<CachedMemoRow> row;
    if (stamp) {
      if (const std::optional<std::string_view> payload = cache.find(ReadCache::Section::memos, key, *stamp)) {
        row = CachedMemoRow::decode(*payload);
      }
    }
    if (!row) {
      try {
        row = CachedMemoRow::of(memos.readMemo(path));
      } catch (const std::exception&) {
        ++unreadable;
        return;
      }
      if (stamp) cache.store(ReadCache::Section::memos, key, *stamp, row->encode());
    }
    Item item = std::move(row->item);
    item.deleted = trashed;
    // The audio is another file: its presence is looked at by every listing.
    const std::filesystem::path audio = path.parent_path() / row->audioFile;
    std::error_code ec;
    if (std::filesystem::exists(audio, ec)) item.audio = audio.string();
    found.push_back(std::move(item));
  }, &memoFolders);
  // Newest first within the folder, as the store's scans give them.
  std::stable_sort(found.begin(), found.end(), [](const Item& a, const Item& b) { return a.date > b.date; });
  std::move(found.begin(), found.end(), std::back_inserter(items));
}

void Vault::listEntries(const JournalEntryStore& journal, const JournalEntryStore::Contents& contents,
                        ReadCache& cache, std::vector<Item>& items, size_t& unreadable) const {
  using Record = JournalEntryStore::Record;
  FileSystem& fileSystem = localFileSystem();
  const JournalEntryStore::Records* known = contents.records.get();
  std::map<Uuid, std::vector<JournalEntryFile>> byEntry;
  for (const JournalEntryFile& file : contents.files) byEntry[file.id()].push_back(file);

  for (const auto& [id, files] : byEntry) {
    // Every revision of the entry is known before its heads are: from the cache, from the
    // refresh's records, or read once here. One that cannot be read makes the entry unreadable.
    struct Revision {
      CachedRevision cached;
      std::optional<Record> record;  // when not from the cache
      std::optional<FileStamp> stamp;
      bool dirty = false;  // to be stored
    };
    std::vector<Revision> revisions(files.size());
    bool failed = false;
    for (size_t index = 0; index < files.size() && !failed; ++index) {
      Revision& revision = revisions[index];
      const std::string key = files[index].relativePath();
      revision.stamp = fileSystem.stamp(journal.layout().locate(key));
      std::optional<CachedRevision> cached;
      if (revision.stamp) {
        if (const std::optional<std::string_view> payload = cache.find(ReadCache::Section::revisions, key, *revision.stamp)) {
          cached = CachedRevision::decode(*payload);
        }
      }
      if (cached) {
        revision.cached = std::move(*cached);
        continue;
      }
      try {
        const auto found = known ? known->find(files[index]) : JournalEntryStore::Records::const_iterator();
        revision.record = known && found != known->end() ? found->second : journal.record(files[index]);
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

    std::set<std::string> replaced;
    for (const Revision& revision : revisions) replaced.insert(revision.cached.supersedes.begin(), revision.cached.supersedes.end());
    std::vector<size_t> heads;
    for (size_t index = 0; index < files.size(); ++index) {
      if (!replaced.count(files[index].filename())) heads.push_back(index);
    }
    std::stable_sort(heads.begin(), heads.end(),
                     [&](size_t a, size_t b) { return files[a].filename() < files[b].filename(); });

    for (size_t index : heads) {
      const JournalEntryFile& head = files[index];
      Revision& revision = revisions[index];
      std::optional<Item> item;
      int64_t photoCount = revision.cached.photoCount;
      try {
        if (!revision.record && (revision.cached.item || revision.cached.folder)) {
          // The payload is another file: checked again, as the store's listing does.
          if (revision.cached.mediaDigest) journal.validateMediaPath(journal.layout().payloadURL(*revision.cached.mediaDigest));
          if (revision.cached.folder) continue;
          item = std::move(revision.cached.item);
        } else {
          if (!revision.record) revision.record = journal.record(head);
          JournalEntryStore::Listing listing = journal.listing(head, *revision.record, false);
          photoCount = listing.media.photoCount;
          if (listing.entry.document && listing.entry.document->kind == JournalDocument::Kind::folder) continue;
          item = row(head, listing.entry);
          if (!(revision.record->media && !revision.record->inventory)) {
            revision.cached.item = item;
            revision.dirty = true;
          }
        }
      } catch (const std::exception&) {
        // The entry's remaining heads are skipped too; rows made for earlier ones stay.
        ++unreadable;
        break;
      }
      item->id = head.relativePath();
      item->entryID = head.id();
      item->conflict = heads.size() >= 2;
      item->photo = photoCount > 0;
      items.push_back(std::move(*item));
    }
    for (size_t index = 0; index < files.size(); ++index) {
      Revision& revision = revisions[index];
      if (revision.dirty && revision.stamp) {
        cache.store(ReadCache::Section::revisions, files[index].relativePath(), *revision.stamp, revision.cached.encode());
      }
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
