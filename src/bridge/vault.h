// Runs the one vault action of a request that has no `network` member. Each action builds the
// stores it needs afresh, reads them, changes them at most once and answers; nothing is kept
// between actions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/records.h"
#include "core/common/date.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/file_system_memo_store.h"
#include "core/vault/read_cache.h"

namespace quorvane {

class Vault {
 public:
  Vault(std::filesystem::path root, std::string deviceID) : root_(std::move(root)), deviceID_(std::move(deviceID)) {}

  // Takes the current date once, so that every change of the action carries the same date, and
  // runs the action named exactly by `request.action`. BridgeError "Action inconnue." for any
  // other name; the failures of the action pass through unchanged.
  Reply handle(const Request& request) const;

  const std::filesystem::path& root() const { return root_; }
  const std::string& deviceID() const { return deviceID_; }

 private:
  // Listing and opening.
  // The rows of a listing, the cache their fields lie in, and what else they need until the
  // reply is written.
  struct Listing;
  // `memoFolders`: the memo folders as the recovery just listed them.
  Reply list(bool refresh, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply open(const Request& request) const;
  // The rows of the active memos (or of the trash), newest first, walked from the folder
  // listings the recovery made; links and files that cannot be read or decoded are counted in
  // `unreadable`.
  void listMemos(const FileSystemMemoStore& memos, const FileSystemMemoStore::Listings& memoFolders, bool trashed,
                 Listing& listing, size_t& unreadable) const;
  // The rows of the current heads of every entry in `contents`, folders left out. An entry with a
  // revision that cannot be read counts once in `unreadable`; so does a head that cannot be
  // listed, which also ends its entry's rows.
  void listEntries(const JournalEntryStore& journal, const JournalEntryStore::Contents& contents, Listing& listing,
                   size_t& unreadable) const;

  // Changes.
  // `memoFolders`, as for a listing: the memo folders as the recovery just listed them, which the
  // memo lookups and the refresh that follows an entry change read rather than walking them again.
  Reply create(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply save(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply trash(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply restore(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply resolve(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;

  // Media, transcripts, ingest and export.
  Reply media(const Request& request) const;
  Reply transcript(const Request& request, Date now, const FileSystemMemoStore::Listings& memoFolders) const;
  Reply ingest(const Request& request, Date now) const;
  Reply exportVault(const Request& request, Date now) const;

  // The memo row of a list or a change.
  Item row(const Memo& memo, bool deleted) const;
  // The entry row of a revision, as built (no conflict; the photo flag from the main photo).
  static Item row(const JournalEntryFile& file, const JournalEntry& entry);

  // The reply of every entry change: the new revision's row, after the editable Markdown notes
  // were brought up to date; a failed refresh becomes a notice, never a failure.
  // With `replaced`, the change was a save of that revision (see refreshAfterSave).
  static Reply published(const JournalEntryStore& store, const JournalEntryFile& file,
                         const std::optional<JournalEntryFile>& replaced = std::nullopt);

  // The revision named by `request.id`. BridgeError "Sélectionnez une entrée." without an id;
  // JournalEntryError::invalidFilename for a malformed one.
  static JournalEntryFile requiredEntry(const Request& request);

  // The current heads of one entry, from a fresh scan of the store.
  static std::vector<JournalEntryFile> currentVersions(const JournalEntryStore& store, const Uuid& entry);

  // The memo named by `request.id`: in the trash when `deleted` is true, among active memos when
  // it is false, and as `request.trashed` says when it is absent. BridgeError "Mémo introuvable."
  // With `memoFolders`, the folders are read from the recovery's listings.
  Memo findMemo(const Request& request, std::optional<bool> deleted,
                const FileSystemMemoStore::Listings* memoFolders = nullptr) const;

  // `request.text` as sent, when it holds more than white space and line breaks.
  // BridgeError "Saisissez du texte." otherwise.
  static std::string requiredText(const Request& request);

  // "open", "save", "trash", "restore" and "transcript" address a memo only for kind "memo".
  static bool addressesMemo(const Request& request) { return request.kind == "memo"; }

  // Whether a path lies in the vault's own data (settings, memos, entries, trash, the notes and
  // their assets), as written or through links.
  bool liesInVaultData(const std::filesystem::path& path) const;

  FileSystemMemoStore memoStore() const;
  // With `memoFolders`, the refresh that follows a change takes the memos' paths from them.
  JournalEntryStore journalStore(const FileSystemMemoStore::Listings* memoFolders = nullptr) const;

  std::filesystem::path root_;
  std::string deviceID_;
};

}  // namespace quorvane
