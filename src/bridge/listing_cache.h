// What the listing keeps in the vault's read cache for one file: a memo's row as its metadata file
// gives it, and a revision's supersedes list with, for a revision that was a head when it was
// read, its row. Nothing that depends on another file is kept: the audio's presence and a media
// payload's checks are made again by every listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/records.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/memo_metadata.h"

namespace quorvane {

struct CachedMemoRow {
  Item item;              // without `deleted` and `audio`
  std::string audioFile;  // the audio's name beside the metadata file

  static CachedMemoRow of(const Memo& memo);
  std::string encode() const;
  // Nothing when the payload is not one (a cache written by other code).
  static std::optional<CachedMemoRow> decode(std::string_view payload);
};

struct CachedRevision {
  std::vector<std::string> supersedes;
  bool folder = false;
  // The payload the revision's media live in, checked again before its row is listed.
  std::optional<std::string> mediaDigest;
  int64_t photoCount = 0;
  // The row as Vault::row builds it; absent for a revision read only to find the heads.
  std::optional<Item> item;

  static CachedRevision of(const JournalEntryStore::Record& record);
  std::string encode() const;
  static std::optional<CachedRevision> decode(std::string_view payload);
};

}  // namespace quorvane
