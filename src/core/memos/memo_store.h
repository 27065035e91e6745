// The interface through which a memo's files are created, rewritten, moved and deleted, its
// error, and the result of a scan. The vault actions, the eraser and synchronisation all work
// through it; FileSystemMemoStore is the implementation over a vault folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/common/date.h"
#include "core/common/error.h"
#include "core/memos/memo_metadata.h"

namespace quorvane {

class MemoStoreError : public Error {
 public:
  enum class Case { duplicate, notFound, audioFileMissing };

  // An ingest found a file already at the memo's audio path.
  static MemoStoreError duplicate(const MemoID& id) { return MemoStoreError(Case::duplicate, id, {}); }
  // The metadata file is not where an update expects it, or a path of the memo lies outside
  // the vault.
  static MemoStoreError notFound(const MemoID& id) { return MemoStoreError(Case::notFound, id, {}); }
  static MemoStoreError audioFileMissing(const std::filesystem::path& path) {
    return MemoStoreError(Case::audioFileMissing, std::nullopt, path);
  }

  Case errorCase() const { return case_; }
  const std::optional<MemoID>& id() const { return id_; }
  const std::filesystem::path& path() const { return path_; }

  friend bool operator==(const MemoStoreError& a, const MemoStoreError& b) {
    return a.case_ == b.case_ && a.id_ == b.id_ && a.path_ == b.path_;
  }

 private:
  MemoStoreError(Case c, std::optional<MemoID> id, std::filesystem::path path);

  Case case_;
  std::optional<MemoID> id_;
  std::filesystem::path path_;
};

struct VaultContents {
  std::vector<Memo> memos;                          // one per metadata file that could be read
  std::vector<std::filesystem::path> unreadable;    // metadata files that could not be read or decoded

  friend bool operator==(const VaultContents&, const VaultContents&) = default;
};

class MemoStore {
 public:
  virtual ~MemoStore() = default;

  // Active memos, newest creation date first, and the metadata files that could not be read.
  virtual VaultContents loadAll() const = 0;
  // The same over the trash, every day folder.
  virtual VaultContents loadTrash() const = 0;
  // Moves a finished recording into its month folder and writes its metadata. duplicate when
  // something is already at the audio path; the source stays where it was then, and also when
  // the metadata cannot be written.
  virtual Memo ingest(const std::filesystem::path& source, const MemoMetadata& metadata) = 0;
  // Rewrites the metadata of an active memo; notFound when its metadata file is not in the month
  // folders (a trashed memo included).
  virtual Memo update(const MemoMetadata& metadata) = 0;
  // Puts new audio in place of the memo's (one atomic replacement) and writes the metadata.
  virtual Memo replaceAudio(const Memo& memo, const std::filesystem::path& source, const MemoMetadata& metadata) = 0;
  // Writes metadata at its place whether or not a file is there (metadata from another device).
  virtual Memo writeMetadata(const MemoMetadata& metadata) = 0;
  // Moves audio (a download) to the memo's audio path, replacing what is there; returns `memo`.
  virtual Memo attachAudio(const std::filesystem::path& source, const Memo& memo) = 0;
  // Whether anything is at the memo's audio path. Never fails.
  virtual bool hasAudio(const Memo& memo) const = 0;
  // Moves audio, metadata and conflict copies into the trash folder of the UTC day of `date`,
  // never replacing a file there. When the metadata cannot be moved the audio comes back.
  virtual void moveToTrash(const Memo& memo, Date date) = 0;
  // Moves a trashed memo's files back to its month folder, never replacing a file there.
  virtual Memo restore(const Memo& memo) = 0;
  // Deletes the memo's files and conflict copies for good.
  virtual void purge(const Memo& memo) = 0;
  // Deletes every trash day folder of a day strictly before `date`; the number of memos they held.
  virtual int64_t purgeTrash(Date before) = 0;
};

}  // namespace quorvane
