// RemoteListingCache: for each remote folder, its ETag and the entries of its last depth-1
// listing, so that a folder whose ETag has not changed is not listed again. One cache serves a
// whole synchronisation run and may be kept between runs in `listing-cache.json`; it is shared
// by the run's concurrent walks and guards itself with a lock.
//
// That only holds on a server whose folder ETag changes with anything below the folder, as
// Nextcloud's does. A plain WebDAV server (Apache mod_dav) keeps a folder's ETag while files
// deeper down come and go, and a cached listing then hides them. So a folder the run changed
// something below is never answered from the cache again in that run, and a server seen to keep
// a folder's ETag across such a change, or to give one ETag to two different listings of a
// folder, is remembered for good as one whose folder ETags cannot be trusted: its folders are
// then always listed.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/common/date.h"
#include "core/common/file_system.h"
#include "core/remote/webdav_entry.h"

namespace quorvane {

class RemoteListingCache {
 public:
  struct Listing {
    std::string etag;                  // the folder's ETag when listed; never empty
    std::vector<WebDAVEntry> entries;  // the whole listing, the folder's own entry included
    friend bool operator==(const Listing&, const Listing&) = default;
  };

  // The date a cache starts at before begin(): the earliest representable day.
  static const Date distantPast;
  // A stored cache is dropped once it is this old, so every folder is listed afresh daily.
  static constexpr double maximumAge = 86'400;

  // `file` is where the cache is kept between runs (none: memory only, for one run);
  // `identity` names the remote tree (the absolute URL of the remote root folder), so a file
  // written for another server, account or folder never matches.
  RemoteListingCache(std::optional<std::filesystem::path> file, std::string identity,
                     FileSystem& fileSystem = localFileSystem());

  RemoteListingCache(const RemoteListingCache&) = delete;
  RemoteListingCache& operator=(const RemoteListingCache&) = delete;

  const std::string& identity() const { return identity_; }

  // Starts a run: forgets what was touched and changed and adopts the stored listings when the
  // file reads, has version 1, this identity and was started less than a day before `now` (and
  // not after it); otherwise starts empty at `now`. Whether the server's folder ETags can be
  // trusted, and the folders the last run changed below without listing them again, are taken
  // from a file of this identity whatever its age, and the listings of a file too old to use are
  // still compared with the fresh ones. Never fails.
  void begin(Date now);

  // The cached entries of a folder when its stored ETag equals `etag` exactly (the folder is
  // then marked as used); nothing for an absent or empty ETag, any mismatch, a folder changed
  // in this run, or a server whose folder ETags are not trusted.
  std::optional<std::vector<WebDAVEntry>> listing(std::string_view path, const std::optional<std::string>& etag);

  // Stores a fresh listing under the folder's own ETag (from its own entry in the listing);
  // without a usable one the folder's stored listing is removed instead. A folder changed below
  // since its last listing whose ETag is still the one it had then, or a listing that differs
  // from the stored one under the same ETag, marks the server's folder ETags as untrusted.
  void record(std::string_view path, const std::vector<WebDAVEntry>& entries);

  // Forgets a folder's listing (the folder answered 404).
  void remove(std::string_view path);

  // The run wrote the resource at `path` (created, replaced, removed, moved from or to it): it
  // and every folder above it are listed afresh for the rest of the run, and what was cached of
  // it and below it is forgotten. `certain` says the server answered that the change was made;
  // only such a change is held against a folder ETag that stays the same.
  void noteChange(std::string_view path, bool certain);

  // Whether the server was seen to keep a folder's ETag when what lies below the folder changed.
  bool folderETagsUntrusted() const;

  // Writes the listings used or recorded since begin() atomically to the file, creating its
  // folder; nothing without a file, nor when the file already holds exactly those bytes. Throws the file-system error or json::EncodingError; the
  // previous file then stays as it was.
  void save();

  // Trailing "/" removed while the path is longer than one character; "" becomes "/".
  static std::string normalize(std::string_view path);

  // For tests and diagnostics: the refreshedAt date and a copy of the listings.
  Date refreshedAt() const;
  std::map<std::string, Listing> listings() const;

 private:
  const std::optional<std::filesystem::path> file_;
  const std::string identity_;
  FileSystem& fileSystem_;

  // A folder changed below since its last listing: the ETag it had then, and whether a change
  // the server confirmed followed.
  struct Unconfirmed {
    std::string etag;
    bool certain = false;
  };

  // Whether `key` is a resource the run wrote, or lies below one; lock_ held.
  bool isBelowWritten(std::string_view key) const;
  // What the run's records of changed and written paths keep of a path (see changed_).
  static uint64_t pathHash(std::string_view key);

  mutable std::mutex lock_;
  std::map<std::string, Listing> listings_;         // guarded by lock_
  std::map<std::string, Listing> expired_;          // guarded by lock_: a stored cache too old to use
  std::set<std::string> touched_;                   // guarded by lock_
  // Paths the run changed, with what lies above them, and the resources it wrote themselves, each
  // kept by a 64-bit hash of its normal form: a first run writes every file of the vault, and
  // sets of those paths took tens of megabytes. Two paths that share a hash only make a folder
  // listed afresh that the cache could have answered.
  std::unordered_set<uint64_t> changed_;  // guarded by lock_
  std::unordered_set<uint64_t> written_;  // guarded by lock_
  std::map<std::string, Unconfirmed> unconfirmed_;  // guarded by lock_
  bool untrusted_ = false;                          // guarded by lock_
  Date refreshedAt_;                                // guarded by lock_
  std::optional<std::string> savedBytes_;           // guarded by lock_: the file as read or last written
};

}  // namespace quorvane
