// "list", "refresh" and "open".
#include <algorithm>
#include <map>

#include "bridge/vault.h"
#include "core/common/error.h"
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
  const VaultContents active = memos.loadAll(memoFolders);
  const VaultContents trashed = memos.loadTrash(memoFolders);
  size_t unreadable = active.unreadable.size() + trashed.unreadable.size();

  const JournalEntryStore journal = journalStore();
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

  std::vector<Item> items;
  for (const Memo& memo : active.memos) items.push_back(row(memo, false));
  for (const Memo& memo : trashed.memos) items.push_back(row(memo, true));

  std::map<Uuid, std::vector<JournalEntryFile>> byEntry;
  for (const JournalEntryFile& file : contents.files) byEntry[file.id()].push_back(file);
  for (const auto& [id, files] : byEntry) {
    // Every revision of the entry is read once, and its heads are listed from those reads.
    std::vector<std::pair<JournalEntryFile, JournalEntryStore::Record>> heads;
    try {
      heads = journal.currentRecords(files, contents.records.get());
    } catch (const std::exception&) {
      ++unreadable;
      continue;
    }
    for (auto& [head, record] : heads) {
      std::optional<JournalEntryStore::Listing> listing;
      try {
        listing = journal.listing(head, std::move(record), false);
      } catch (const std::exception&) {
        // The entry's remaining heads are skipped too; rows made for earlier ones stay.
        ++unreadable;
        break;
      }
      if (listing->entry.document && listing->entry.document->kind == JournalDocument::Kind::folder) continue;
      Item item = row(head, listing->entry);
      item.conflict = heads.size() >= 2;
      item.photo = listing->media.photoCount > 0;
      items.push_back(std::move(item));
    }
  }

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
