// FolderGateway: an HTTPClient that answers the sync engine's WebDAV requests from a plain local
// folder, so that a vault synchronises with a folder that another tool (a file-synchronisation
// program, a cloud drive) keeps in step elsewhere. Each request becomes file operations under
// the synchronised folder, answered with the statuses, headers and multistatus XML a Nextcloud
// server would give.
//
// The gateway is confined to the synchronised folder: it answers only paths at or below
// "/<name of that folder>", and never follows a symbolic link below it (links are left out of
// listings and treated as absent), because whoever else writes into the folder must not be able
// to lead a read, a write or a deletion outside it.
//
// A stored file is written to a hidden temporary without an fsync of its own and waits there,
// answered from it by GET, until a batch of them is made durable with one syncfs and renamed into
// place; a listing, a removal or a move first publishes the waiting files. So a name in the
// folder never leads to bytes a crash could take back, and thousands of stores cost a few syncs
// instead of one each. makeChangesDurable publishes and then syncs every change (files, folders
// made, removals, moves); the engine calls it before it records anything that relies on them.
// A crash before that call loses only changes the engine has not recorded: the next run finds
// them missing and sends them again.
//
// A gateway holds an exclusive lock on the synchronised folder for as long as it lives (flock on
// the folder itself, as a request holds its vault, so nothing is written into the folder for it):
// a second run on the same folder, from another vault of this machine, waits for the first to
// end instead of interleaving its stores and renames with it. A folder that does not exist yet
// is locked by the first request that finds it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/descriptor.h"
#include "core/http/http_client.h"
#include "core/remote/nextcloud_credentials.h"
#include "core/remote/nextcloud_endpoints.h"
#include "core/vault/vault_lock.h"

namespace quorvane {

// Hooks a platform may use to make a file or folder available (downloaded from a cloud drive)
// before the gateway touches it. What they throw ends the request with that error.
class SyncedFolderAccess {
 public:
  virtual ~SyncedFolderAccess() = default;
  virtual void prepareForReading(const std::filesystem::path& url) = 0;
  virtual void prepareForListing(const std::filesystem::path& url) = 0;
};

// Files that are simply there: nothing to prepare.
class PlainFolderAccess final : public SyncedFolderAccess {
 public:
  void prepareForReading(const std::filesystem::path&) override {}
  void prepareForListing(const std::filesystem::path&) override {}
};

class FolderGateway final : public HTTPClient {
 public:
  // The DAV root path of the fake account ("/remote.php/dav/files/folder").
  static constexpr std::string_view davRootPath = "/remote.php/dav/files/folder";
  // The account the engine is given: a placeholder server never contacted, login "folder".
  static const NextcloudEndpoints& endpoints();
  // Those endpoints with an empty application password.
  static const NextcloudCredentials& credentials();

  // `syncedFolder` is the folder the vault synchronises with; its parent stands for the
  // account's DAV root, and the engine's remote root is "/" + its name. Both are resolved here,
  // once, so a synchronised folder reached through a link still works. Waits for the folder's
  // lock as long as another gateway holds it. FileSystemError when the parent cannot be
  // resolved or the folder, where it exists, cannot be locked; Error when the folder has no
  // plain name.
  FolderGateway(const std::filesystem::path& syncedFolder, const ChecksumProvider& checksum,
                SyncedFolderAccess& access);

  // Publishes what still waits, as makeChangesDurable; on failure removes those temporaries.
  ~FolderGateway() override;

  FolderGateway(const FolderGateway&) = delete;
  FolderGateway& operator=(const FolderGateway&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::string& syncedFolderName() const { return name_; }

  // Statuses as a server gives them (see the .cpp for each method); file-system failures that
  // no status stands for are thrown (FileSystemError), as a transport failure would be; a GET of
  // a file over maximumSendBodyBytes among them (EFBIG), refused before anything is read.
  HTTPResponse send(const HTTPRequest& request) override;
  // GET only (501 otherwise): the file copied to `destination`, 200 with the ETag headers.
  HTTPResponse download(const HTTPRequest& request, const std::filesystem::path& destination) override;
  // GET only (501 otherwise): the file read straight into memory; `scratch` is never made. A file
  // over `limit` is `tooLarge` from its size alone, and no more than `limit` bytes are ever read.
  Fetched fetch(const HTTPRequest& request, const std::filesystem::path& scratch, int64_t limit) override;
  // A depth-1 PROPFIND (nothing for any other request) answered with the entries its multistatus
  // body would list, gathered the same way and under the same bounds.
  std::optional<FolderListing> listFolder(const HTTPRequest& request) override;
  // Keeps in `record`, a file of the caller's outside the synchronised folder, the folders where
  // this gateway's uploads (".quorvane-<UUID>.part") are in progress, and removes the record once
  // none is left. A process killed midway leaves it: the next gateway given the same record
  // first removes the uploads that earlier processes left in the folders it names (plain files
  // last changed before this process started, reached without following a link), so that the
  // user's other synchronisation tool never carries them to other devices. Call before the
  // first request. FileSystemError when the record cannot be read or removed.
  void recordUploadsIn(const std::filesystem::path& record);

  // Every change made in the folder since the last call, made durable: one syncfs per file
  // system changed, or an fsync of each changed file and folder where the kernel has no
  // syncfs. FileSystemError; the changes then stay pending for the next call.
  void makeChangesDurable() override;

  // Once this many stored files wait for their names, the store that makes them so many makes
  // every change durable as makeChangesDurable does: a run that sends every note of a large
  // journal before it records any held each waiting file's paths for the whole run, tens of
  // megabytes at fifty thousand notes, for a sync saved every few thousand files.
  static constexpr size_t maximumWaitingFiles = 4096;

  // "<size>-<modification time in nanoseconds>", the nanoseconds worked out in double precision
  // from seconds since 2001 as the peers of this gateway do, rounded half away from zero.
  static std::string entityTag(const struct stat& attributes);
  // ".quorvane-<UUID>.part": an upload of this gateway's not yet renamed into place.
  static bool isUploadPartName(std::string_view name);

 private:
  enum class Kind { missing, file, folder, refused };  // refused: a link or a special file

  struct Target {
    std::vector<std::string> below;  // segments below the synchronised folder
    std::filesystem::path file;
    std::string gatewayPath;  // "/<name>/…", decoded
    bool isSyncedFolder() const { return below.empty(); }
  };

  std::optional<Target> map(const Url& url) const;
  // Walks the segments with lstat; a link anywhere on the way is `refused`.
  Kind inspect(const Target& target, size_t depth, struct stat* attributes) const;
  Kind inspect(const Target& target, struct stat* attributes) const { return inspect(target, target.below.size(), attributes); }
  Kind parentKind(const Target& target) const;
  // Opens the target with `flags`, refusing a link anywhere below the synchronised folder in
  // the same step (ELOOP); -1 with errno set when it cannot. The caller checks what it opened.
  int openBelow(const Target& target, int flags) const;
  // The target opened for reading with its attributes when it is a regular file; an invalid
  // descriptor when it is missing or anything else. FileSystemError for other failures.
  Descriptor openFile(const Target& target, struct stat& attributes) const;
  // Hands `read` the file a GET of `target` answers with, open, with its attributes and path: a
  // stored file still waiting for its name (read under the lock, so that a second store of it
  // cannot change it midway), else the target itself. False, `read` not called, when the target
  // is missing or not a regular file.
  using ReadFile = std::function<void(int descriptor, const struct stat& attributes, const std::filesystem::path& file)>;
  bool readFile(const Target& target, const ReadFile& read);

  HTTPResponse get(const Target& target);
  HTTPResponse put(const HTTPRequest& request, const Target& target);
  HTTPResponse remove(const HTTPRequest& request, const Target& target);
  HTTPResponse propfind(const HTTPRequest& request, const Target& target);
  // The target's attributes and, unless `depthZero`, a folder's children in listing order.
  struct Gathered;
  Gathered gather(const Target& target, bool depthZero);
  HTTPResponse makeCollection(const Target& target);
  HTTPResponse move(const HTTPRequest& request, const Target& target);
  HTTPResponse recalculateHash(const HTTPRequest& request, const Target& target);
  // A stored file waiting for its name.
  struct StoredFile {
    std::filesystem::path temporary;
    bool replacing;  // a file was there when it was stored
    dev_t device;
  };
  bool isStored(const std::filesystem::path& file);
  // Whether a part is one of this gateway's uploads not yet renamed into place: never a leftover,
  // however its time reads on a folder whose clock is not this machine's.
  bool isLiveUpload(const std::filesystem::path& part);
  // Remembers a change of names inside `folder` for makeChangesDurable.
  void noteChange(const std::filesystem::path& folder);
  // Syncs the waiting files, then renames each into place. FileSystemError (a file that
  // appeared meanwhile at a new file's name included); the waiting files are then removed.
  void publishStored();
  void publishStoredLocked();
  void makeChangesDurableLocked();
  void discardStored();
  static void syncOne(const std::filesystem::path& path, int flags);

  // Adds the folder of `target` to the record of uploads in progress, once per folder.
  void recordUploadFolder(const Target& target);

  std::filesystem::path root_;
  std::string name_;
  std::filesystem::path synced_;
  // Takes the folder's lock unless it is held already or the folder does not exist yet.
  void lockFolder();
  std::mutex lockMutex_;
  std::optional<VaultLock> lock_;  // released after the destructor published what waited
  const ChecksumProvider& checksum_;
  SyncedFolderAccess& access_;
  // The kernel has no openat2 (before 5.6) or a filter refuses it: each component is checked.
  mutable std::atomic<bool> componentChecks_{false};

  // Guards what follows: listings and downloads reach the gateway from several threads.
  std::mutex changesMutex_;
  std::map<std::filesystem::path, StoredFile> stored_;         // by the file's own path
  std::map<dev_t, std::filesystem::path> changedFileSystems_;  // a changed folder on each
  std::set<std::filesystem::path> changedFolders_;             // since the last sync
  std::mutex recordMutex_;
  std::optional<std::filesystem::path> uploadRecord_;
  std::set<std::string> recordedFolders_;  // as written in the record
};

}  // namespace quorvane
