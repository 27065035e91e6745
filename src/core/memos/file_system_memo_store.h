// The memo store over a vault folder: memos in memos/YYYY/MM, trashed memos in .trash/YYYY-MM-DD,
// conflict copies beside their memo. Every file is reached through the FileSystem seam, and every
// path an operation creates, moves or removes is first checked to lie inside the vault, both as
// written and with its symbolic links resolved: metadata arrives from other devices, and its
// names must not lead a move or a deletion anywhere else.
//
// The store takes no lock and keeps no cache; each request holds the vault's exclusive lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/file_system.h"
#include "core/memos/memo_store.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

class FileSystemMemoStore final : public MemoStore {
 public:
  explicit FileSystemMemoStore(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(fileSystem) {}

  const VaultLayout& layout() const { return layout_; }
  // What the vault's files are reached through; whoever moves the vault folder itself goes
  // through it too, so that a test can make such a move fail.
  FileSystem& fileSystem() const { return fileSystem_; }

  // Failures: MemoStoreError::notFound(metadata.id) when a path lies outside the vault or
  // `audio.file` is not one plain file name, before anything is touched; MemoStoreError::duplicate
  // from ingest; FileSystemError unchanged for every failed file-system step.
  VaultContents loadAll() const override;
  VaultContents loadTrash() const override;
  // The recording is copied into place (owner-only, by the kernel), the metadata written, and
  // only then the source removed: a failure or a kill at any step keeps the source.
  Memo ingest(const std::filesystem::path& source, const MemoMetadata& metadata) override;
  Memo update(const MemoMetadata& metadata) override;
  Memo replaceAudio(const Memo& memo, const std::filesystem::path& source, const MemoMetadata& metadata) override;
  Memo writeMetadata(const MemoMetadata& metadata) override;
  Memo attachAudio(const std::filesystem::path& source, const Memo& memo) override;
  bool hasAudio(const Memo& memo) const override;
  void moveToTrash(const Memo& memo, Date date) override;
  Memo restore(const Memo& memo) override;
  void purge(const Memo& memo) override;
  int64_t purgeTrash(Date before) override;

  // ingest that leaves the source in place (a recording reached through a link, whose link and
  // target both stay). The source must be a regular file, not a link: FileSystemError otherwise.
  Memo ingestCopy(const std::filesystem::path& source, const MemoMetadata& metadata);

  // Finishes or clears what a killed request left behind in "memos" and ".trash", so that every
  // memo is listed once, with its audio:
  // - audio named after a memo whose one metadata file lies in another folder (a trash or a
  //   restore killed between its moves) joins its metadata, and so do stranded conflict copies;
  // - audio in "memos" named after a memo that has no metadata file anywhere (an ingest killed
  //   before its metadata was stored; its source was kept) is removed;
  // - hidden temporary files of writes begun by an earlier process are removed.
  // Links and folders on other file systems are not entered. Never fails: what cannot be
  // examined or moved is left as it is. With `listings`, the folder listings it made are kept
  // there for the loadAll and loadTrash that follow, with only the entries those look at.
  using Listings = std::unordered_map<std::string, std::vector<DirectoryEntry>>;
  void recoverInterruptedChanges(Listings* listings = nullptr);

  // loadAll and loadTrash from the listings the recovery made just before, so that a listing
  // walks the folders once: the recovery moves or removes only audio, conflict copies and
  // hidden temporaries, none of which is read here. A folder missing from them is listed anew.
  VaultContents loadAll(const Listings& listings) const;
  VaultContents loadTrash(const Listings& listings) const;

  // The memo with this identity that loadAll (or loadTrash, `inTrash`) would list first, reading
  // only the metadata files named after it; the others are read only when none of those holds
  // it (a file renamed by hand), so a lookup costs one file, not the whole folder. Unreadable
  // files are skipped as the scans skip them. With `listings`, as loadAll(listings).
  std::optional<Memo> find(const MemoID& id, bool inTrash, const Listings* listings = nullptr) const;

  // Every metadata file that loadAll (for the memos folder) or loadTrash (for the trash folder)
  // would read, with the kind of the directory entry itself, in walk order; nothing is read. For
  // a listing that keeps what it decoded: it reads each file with readMemo, and counts links as
  // unreadable as the scans do. Folders that cannot be listed are skipped; never fails. With
  // `listings`, folders the recovery listed are taken from there, as loadAll(listings) does.
  // The visitor gets the file's folder as text (the walked directory, then "/" and a name for each
  // level below it) and its name.
  using MetadataVisitor = std::function<void(const std::string& folder, const std::string& name, FileKind kind)>;
  void forEachMetadataFile(const std::filesystem::path& directory, const MetadataVisitor& visit,
                           const Listings* listings = nullptr) const;
  // The memo of one metadata file, its audio beside it. FileSystemError when it cannot be read
  // (a link, a FIFO, over maximumMetadataBytes), the decoder's errors.
  Memo readMemo(const std::filesystem::path& path) const;

  // Metadata files are a few kilobytes; anything larger is not one.
  static constexpr int64_t maximumMetadataBytes = 16'777'216;

  // The memo's conflict copies in the folder of its metadata file, sorted by name. notFound when
  // that folder lies outside the vault; FileSystemError when it cannot be listed.
  std::vector<std::filesystem::path> conflictCopies(const Memo& memo) const;

  // Writes `data` as a new conflict copy beside the memo: `name` (".json" added when missing),
  // else with "-2", "-3"… before ".json"; created exclusively, so nothing is ever overwritten.
  // notFound when `name` is not one plain file name. Returns the path written.
  std::filesystem::path writeConflictCopy(std::string_view data, std::string_view name, const Memo& memo);

 private:
  VaultContents scan(const std::filesystem::path& directory, const Listings* listings) const;
  void walk(const std::string& folder, uint64_t device, const Listings* listings,
            const MetadataVisitor& visit) const;
  // Whether walk looks at an entry: a folder or a metadata file, not hidden.
  static bool walked(const DirectoryEntry& entry);
  bool onDevice(const std::filesystem::path& folder, uint64_t device) const;

  bool isInsideVault(const std::filesystem::path& path) const;
  void requireInside(const MemoID& id, const std::vector<std::filesystem::path>& paths) const;
  static std::filesystem::path audioPath(const std::filesystem::path& folder, const MemoMetadata& metadata);

  void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
  void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

  VaultLayout layout_;
  FileSystem& fileSystem_;
};

}  // namespace quorvane
