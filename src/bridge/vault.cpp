/*
 * Dispatches a request to its vault action and holds the helpers the actions share. Interrupted
 * changes are recovered first, and the folder listings made then are passed by reference to the
 * actions that look up memos or refresh notes. Entry changes go through a journal store with the
 * Markdown refresh installed and end in one common reply, while memos are found and turned into
 * rows separately. Missing or unusable request members are reported as BridgeError before the
 * store is asked to change anything.
 */
#include "bridge/vault.h"

#include "bridge/entry_title.h"
#include "bridge/error_line.h"
#include "bridge/listing_cache.h"
#include "bridge/linux_checksum.h"
#include "core/common/error.h"
#include "core/common/unicode_text.h"
#include "core/openjournal/open_journal.h"
#include "core/vault/vault_layout.h"
#include "markdown/markdown.h"

namespace quorvane {

Reply Vault::handle(const Request& request) const {
  const Date now = Date::now();
  const std::string& action = request.action;
  // What an earlier request left half done when it was killed is settled before anything is
  // listed or changed. A listing, a memo lookup and the refresh after an entry change then read
  // the memo folders as the recovery listed them, rather than walking them again: nothing else
  // in the request touches them before.
  FileSystemMemoStore::Listings memoFolders;
  // Runs for an unknown action too, since the name is only compared afterwards. The listings live
  // in this frame, so the actions may hold pointers to them until they return.
  memoStore().recoverInterruptedChanges(&memoFolders);
  if (action == "list") return list(false, memoFolders);
  if (action == "refresh") return list(true, memoFolders);
  if (action == "open") return open(request);
  if (action == "create") return create(request, now, memoFolders);
  if (action == "save") return save(request, now, memoFolders);
  if (action == "trash") return trash(request, now, memoFolders);
  if (action == "restore") return restore(request, now, memoFolders);
  if (action == "resolve") return resolve(request, now, memoFolders);
  if (action == "media") return media(request);
  if (action == "transcript") return transcript(request, now, memoFolders);
  if (action == "ingest") return ingest(request, now);
  if (action == "export") return exportVault(request, now);
  throw BridgeError("Action inconnue.");
}

FileSystemMemoStore Vault::memoStore() const { return FileSystemMemoStore(VaultLayout(root_)); }

JournalEntryStore Vault::journalStore(const FileSystemMemoStore::Listings* memoFolders) const {
  // Static, so that it outlives the stores built with it.
  static const LinuxChecksum checksum;
  JournalEntryStore store(VaultLayout(root_), checksum);
  // The refresh after a change takes the memos from the rows the listing keeps.
  installOpenJournal(store, localFileSystem(), nullptr, [memos = memoStore(), memoFolders](ReadCache& cache) {
    // The memo store is captured by value and the listings by pointer: the listings must still
    // exist when the store runs its refresh. A null pointer means none were handed over.
    return cachedMemoPaths(memos, cache, memoFolders);
  });
  return store;
}

// Title and preview both come from the Markdown-free preview text, whereas the search field takes
// the text as stored.
Item Vault::row(const JournalEntryFile& file, const JournalEntry& entry) {
  const EntryTitle title = entryTitle(JournalMarkdown::previewText(entry.text));
  Item item;
  item.id = file.relativePath();
  item.entryID = file.id();
  // An entry without a document record is listed as a journal entry.
  item.group = JournalDocument::rawValue(entry.document ? entry.document->kind : JournalDocument::Kind::journal);
  item.title = title.title;
  if (entry.organization) {
    item.tags = entry.organization->tags();
    item.collections = entry.organization->collections();
  }
  item.date = entry.createdAt;
  item.deleted = entry.isDeleted();
  item.search = entry.text;
  item.photo = entry.photo.has_value();
  item.preview = title.preview;
  return item;
}

Reply Vault::published(const JournalEntryStore& store, const JournalEntryFile& file,
                       const std::optional<JournalEntryFile>& replaced) {
  // Read back from the store rather than built from the request, so the row shows what was saved.
  const JournalEntryStore::Listing listing = store.readListing(file, false);
  Reply reply;
  reply.item = row(file, listing.entry);
  // As in the listing: a revision that keeps its media apart has no photo in its header.
  reply.item->photo = listing.media.photoCount > 0;
  // The change is already stored at this point. Reporting a failed refresh as a failed action
  // would invite the user to repeat it and add another revision.
  try {
    if (replaced) {
      store.refreshAfterSave(*replaced, file);
    } else {
      store.refreshWorkingFiles();
    }
  } catch (const std::exception& error) {
    reply.message = "Modification enregistrée. La mise à jour des fichiers Markdown a échoué : " + errorLine(error);
  }
  return reply;
}

// Gathers the revisions with the same identifier and leaves it to the store to pick the current
// ones among them. An unknown identifier passes it an empty list.
std::vector<JournalEntryFile> Vault::currentVersions(const JournalEntryStore& store, const Uuid& entry) {
  std::vector<JournalEntryFile> revisions;
  for (const JournalEntryFile& file : store.load().files) {
    if (file.id() == entry) revisions.push_back(file);
  }
  return store.currentFiles(revisions);
}

JournalEntryFile Vault::requiredEntry(const Request& request) {
  if (!request.id) throw BridgeError("Sélectionnez une entrée.");
  return JournalEntryFile::fromRelativePath(*request.id);
}

Item Vault::row(const Memo& memo, bool deleted) const {
  Item item;
  item.id = memo.metadata.id.rawValue();
  item.group = "memo";
  item.title = memo.metadata.title;
  item.tags = memo.metadata.tags;
  item.date = memo.metadata.createdAt;
  item.deleted = deleted;
  std::error_code ec;
  // With the error code overload, a failed test counts as no audio instead of throwing, and the
  // row is still made.
  if (std::filesystem::exists(memo.audioURL, ec)) item.audio = memo.audioURL.string();
  item.search = memo.metadata.note;
  return item;
}

Memo Vault::findMemo(const Request& request, std::optional<bool> deleted,
                      const FileSystemMemoStore::Listings* memoFolders) const {
  // An explicit argument wins over the request: trash passes false and restore passes true,
  // whatever the request says. Opening and saving leave it to the request, and a request that says
  // nothing means the active memos.
  const bool inTrash = deleted.value_or(request.trashed.value_or(false));
  if (request.id) {
    // An absent identifier, a malformed one and one that matches no memo all end in the same error
    // below.
    if (const std::optional<MemoID> id = MemoID::fromRawValue(*request.id)) {
      if (std::optional<Memo> memo = memoStore().find(*id, inTrash, memoFolders)) return std::move(*memo);
    }
  }
  throw BridgeError("Mémo introuvable.");
}

std::string Vault::requiredText(const Request& request) {
  // Trimming serves the test only. Text such as "  a " is returned with its spaces, and text made
  // of spaces alone is refused.
  if (!request.text || trimmingWhitespaceAndNewlines(*request.text).empty()) {
    throw BridgeError("Saisissez du texte.");
  }
  return *request.text;
}

}  // namespace quorvane
