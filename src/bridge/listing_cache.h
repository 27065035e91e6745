// What the listing keeps in the vault's read cache for one file: a memo's row as its metadata file
// gives it, and a revision's supersedes list with, for a revision that was a head when it was
// read, its row. Nothing that depends on another file is kept: the audio's presence and a media
// payload's checks are made again by every listing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/records.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/memo_metadata.h"
#include "core/vault/read_cache.h"

namespace quorvane {

struct CachedMemoRow {
  Item item;              // without `deleted` and `audio`
  std::string audioFile;  // the audio's name beside the metadata file

  static CachedMemoRow of(const Memo& memo);
  std::string encode() const;
};

struct CachedRevision {
  std::vector<std::string> supersedes;
  bool folder = false;
  // The payload the revision's media live in, checked again before its row is listed.
  std::optional<std::string> mediaDigest;
  int64_t photoCount = 0;
  // The row as Vault::row builds it, kept without its identifier, which is the revision's name;
  // absent for a revision read only to find the heads.
  std::optional<Item> item;

  static CachedRevision of(const JournalEntryStore::Record& record);
  std::string encode() const;
  // Everything but the row, which is left in the payload: `hasItem` says whether there is one,
  // and `fields`, when given, is set to where it lies (as itemFields finds it). Nothing when the
  // payload is not one.
  static std::optional<CachedRevision> decode(std::string_view payload, bool& hasItem,
                                              std::string_view* fields = nullptr);
  // Where the row lies inside an encoded revision; nothing when it holds none.
  static std::optional<std::string_view> itemFields(std::string_view payload);
};

// Where the row lies inside an encoded memo row, and the audio's name; nothing when the payload
// is not one (a cache written by other code).
std::optional<std::string_view> memoItemFields(std::string_view payload, std::string_view& audioFile);

// Every memo's audio as a vault-relative path, as OpenJournalFiles::openMemoPaths gives them, for
// the open-journal refresh: from the memo rows the listing keeps in the read cache, so that only
// the metadata files whose stamps changed are read (and their rows kept for the listing that
// follows). `listings` as for FileSystemMemoStore::forEachMetadataFile. With `stamps`, the stamp
// of every metadata file looked at is left there under its cache key, so that the listing looks
// at none twice. Never fails: a metadata file that cannot be read names no memo, as in the
// store's scan.
using MemoStamps = std::unordered_map<std::string, std::optional<FileStamp>>;
std::map<MemoID, std::string> cachedMemoPaths(const FileSystemMemoStore& memos, ReadCache& cache,
                                              const FileSystemMemoStore::Listings* listings = nullptr,
                                              MemoStamps* stamps = nullptr);

// One row of a listing, held until the reply is written: the cached fields where they lie (a
// payload of CachedMemoRow or CachedRevision, which must outlive the row), and what the listing
// decides beside them.
struct ListedRow {
  std::string_view fields;
  Date date;
  std::string_view id;
  std::optional<Uuid> entryID;
  bool deleted = false;
  bool conflict = false;
  bool photo = false;
  bool idInFields = false;  // a memo's; a revision's row is listed under the revision's name
  // A memo's audio, when it is there: its folder, shared by the rows of the folder, and its name
  // in the payload, rather than a path of its own in every row.
  const std::string* audioFolder = nullptr;
  std::string_view audioFile;

  // The row over a memo's fields, as memoItemFields finds them, with its identifier, date and
  // deleted flag from them; std::out_of_range when they are not a row.
  static ListedRow ofMemo(std::string_view fields);
  // The row over a revision's fields, as CachedRevision::itemFields finds them, under the
  // revision's name `id` (which must outlive the row), with its date and deleted flag from them;
  // std::out_of_range when they are not a row.
  static ListedRow ofRevision(std::string_view fields, std::string_view id);
  // Fails as `write` would, with json::EncodingError for a text that is not UTF-8 or a date the
  // reply cannot carry: checked before a reply begins, so that it is never cut short.
  void check() const;
  // The audio's path, as the row writes it.
  std::optional<std::string> audio() const;
  // The same bytes Item::write gives for the row.
  void write(json::StreamWriter& writer) const;
};

}  // namespace quorvane
