#include "core/remote/remote_listing_cache.h"

#include <functional>
#include <tuple>

#include "core/common/json.h"
#include "core/remote/webdav_multistatus.h"

namespace quorvane {
namespace {

constexpr int64_t kVersion = 1;

struct Stored {
  std::string identity;
  Date refreshedAt;
  std::map<std::string, RemoteListingCache::Listing> listings;
  // Both absent from files written before they existed.
  bool untrusted = false;
  std::map<std::string, std::string> unconfirmed;  // folder → its ETag before the last run's change below it
};

// Removes the folder `key` and every folder below it from a map by path, visiting only those: a
// run writes thousands of files into a cache of thousands of folders.
template <class Map>
void eraseWithin(Map& map, const std::string& key) {
  if (key == "/") {
    map.clear();
    return;
  }
  map.erase(key);
  // Below it: the paths from "key/" up to, not including, "key0" ('0' follows '/').
  map.erase(map.lower_bound(key + "/"), map.lower_bound(key + "0"));
}

// The folder above a normalised path other than "/"; "/" for a name without one.
std::string_view parent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

// What a listing says of the folder's children: their paths, kinds and ETags, the folder's own
// entry left out.
std::set<std::tuple<std::string, bool, std::optional<std::string>>> children(const std::string& key,
                                                                             const std::vector<WebDAVEntry>& entries) {
  std::set<std::tuple<std::string, bool, std::optional<std::string>>> out;
  for (const WebDAVEntry& entry : entries) {
    std::string path = RemoteListingCache::normalize(entry.path);
    if (path != key) out.emplace(std::move(path), entry.isCollection, entry.etag);
  }
  return out;
}

std::optional<Stored> readStored(const std::string& bytes) {
  try {
    const json::Value value = json::parse(bytes);
    const json::Reader reader(value);
    reader.requireObject();
    if (reader.member("version").int64() != kVersion) return std::nullopt;
    Stored stored;
    stored.identity = reader.member("identity").string();
    stored.refreshedAt = reader.member("refreshedAt").date();
    const json::Reader listings = reader.member("listings");
    listings.requireObject();
    for (auto it = listings.value().begin(); it != listings.value().end(); ++it) {
      const json::Reader listing(it.value(), listings.codingPath() + "." + it.key());
      listing.requireObject();
      std::vector<WebDAVEntry> entries;
      for (const json::Reader& element : listing.member("entries").elements()) {
        WebDAVEntry entry = WebDAVEntry::fromJSON(element);
        // The same rule as for a fresh listing: a path that could reach another resource is
        // never handed on, whoever wrote the file.
        if (WebDAVMultistatusParser::isUsablePath(entry.path)) entries.push_back(std::move(entry));
      }
      stored.listings[it.key()] = RemoteListingCache::Listing{listing.member("etag").string(), std::move(entries)};
    }
    if (const auto untrusted = reader.optionalMember("untrustedFolderETags")) stored.untrusted = untrusted->boolean();
    if (const auto unconfirmed = reader.optionalMember("unconfirmed")) {
      unconfirmed->requireObject();
      for (auto it = unconfirmed->value().begin(); it != unconfirmed->value().end(); ++it)
        stored.unconfirmed[it.key()] =
            json::Reader(it.value(), unconfirmed->codingPath() + "." + it.key()).string();
    }
    return stored;
  } catch (const Error&) {
    // Missing, unreadable or undecodable: the run simply starts without a cache.
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

const Date RemoteListingCache::distantPast = Date::fromSeconds(-62'135'596'800);

RemoteListingCache::RemoteListingCache(std::optional<std::filesystem::path> file, std::string identity,
                                       FileSystem& fileSystem)
    : file_(std::move(file)), identity_(std::move(identity)), fileSystem_(fileSystem), refreshedAt_(distantPast) {}

void RemoteListingCache::begin(Date now) {
  std::lock_guard guard(lock_);
  touched_.clear();
  changed_.clear();
  written_.clear();
  expired_.clear();
  unconfirmed_.clear();
  untrusted_ = false;
  listings_.clear();
  refreshedAt_ = now;
  savedBytes_.reset();
  if (!file_) return;
  try {
    savedBytes_ = fileSystem_.readFile(*file_);
  } catch (const std::exception&) {
    // Missing or unreadable: the run simply starts without a cache.
    return;
  }
  std::optional<Stored> stored = readStored(*savedBytes_);
  if (!stored || stored->identity != identity_) return;
  // What was learnt of the server holds whatever the age of the listings.
  untrusted_ = stored->untrusted;
  for (auto& [path, etag] : stored->unconfirmed) unconfirmed_[path] = Unconfirmed{std::move(etag), true};
  const double age = now.secondsSince1970 - stored->refreshedAt.secondsSince1970;
  if (!(age >= 0 && age < maximumAge)) {
    // Too old to answer from, still worth comparing with: the day's full walk then shows a
    // folder that kept its ETag while its entries changed.
    expired_ = std::move(stored->listings);
    return;
  }
  listings_ = std::move(stored->listings);
  refreshedAt_ = stored->refreshedAt;
}

std::optional<std::vector<WebDAVEntry>> RemoteListingCache::listing(std::string_view path,
                                                                    const std::optional<std::string>& etag) {
  if (!etag || etag->empty()) return std::nullopt;
  const std::string key = normalize(path);
  std::lock_guard guard(lock_);
  if (untrusted_ || changed_.contains(pathHash(key)) || unconfirmed_.contains(key) || isBelowWritten(key))
    return std::nullopt;
  auto it = listings_.find(key);
  if (it == listings_.end() || it->second.etag != *etag) return std::nullopt;
  touched_.insert(key);
  return it->second.entries;
}

void RemoteListingCache::record(std::string_view path, const std::vector<WebDAVEntry>& entries) {
  const std::string key = normalize(path);
  std::optional<std::string> ownETag;
  for (const WebDAVEntry& entry : entries) {
    if (entry.isCollection && normalize(entry.path) == key) {
      ownETag = entry.etag;
      break;
    }
  }
  std::lock_guard guard(lock_);
  if (ownETag && !ownETag->empty()) {
    if (const auto before = unconfirmed_.find(key); before != unconfirmed_.end()) {
      // Something below the folder changed since the ETag was read, and the server said so.
      if (before->second.certain && before->second.etag == *ownETag) untrusted_ = true;
    } else {
      for (const auto* earlier : {&listings_, &expired_}) {
        const auto stored = earlier->find(key);
        if (stored != earlier->end() && stored->second.etag == *ownETag &&
            children(key, stored->second.entries) != children(key, entries))
          untrusted_ = true;
      }
    }
    expired_.erase(key);
    listings_[key] = Listing{*ownETag, entries};
    touched_.insert(key);
  } else {
    listings_.erase(key);
  }
  unconfirmed_.erase(key);
}

void RemoteListingCache::remove(std::string_view path) {
  const std::string key = normalize(path);
  std::lock_guard guard(lock_);
  listings_.erase(key);
  unconfirmed_.erase(key);
}

void RemoteListingCache::noteChange(std::string_view path, bool certain) {
  const std::string key = normalize(path);
  std::lock_guard guard(lock_);
  // The resource itself is new, replaced or gone, and so is everything below it.
  eraseWithin(listings_, key);
  eraseWithin(unconfirmed_, key);
  eraseWithin(expired_, key);
  changed_.insert(pathHash(key));
  written_.insert(pathHash(key));
  std::string_view folder = key;
  std::string name;
  while (folder != "/") {
    folder = parent(folder);
    changed_.insert(pathHash(folder));
    name.assign(folder);
    if (auto it = unconfirmed_.find(name); it != unconfirmed_.end()) {
      it->second.certain = it->second.certain || certain;
    } else if (auto listed = listings_.find(name); listed != listings_.end()) {
      unconfirmed_[name] = Unconfirmed{listed->second.etag, certain};
    }
  }
}

bool RemoteListingCache::isBelowWritten(std::string_view key) const {
  if (written_.empty()) return false;
  for (std::string_view folder = key;; folder = parent(folder)) {
    if (written_.contains(pathHash(folder))) return true;
    if (folder == "/") return false;
  }
}

uint64_t RemoteListingCache::pathHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

bool RemoteListingCache::folderETagsUntrusted() const {
  std::lock_guard guard(lock_);
  return untrusted_;
}

void RemoteListingCache::save() {
  if (!file_) return;
  Date refreshedAt;
  std::map<std::string, Listing> kept;
  std::map<std::string, std::string> unconfirmed;
  bool untrusted = false;
  {
    std::lock_guard guard(lock_);
    refreshedAt = refreshedAt_;
    untrusted = untrusted_;
    // A folder changed below since it was listed is kept by its ETag alone: its listing is out
    // of date, and the next run compares the ETag with the one it then finds.
    for (const auto& [path, before] : unconfirmed_)
      if (before.certain) unconfirmed.emplace(path, before.etag);
    // Listings nothing will be answered from are not worth their bytes.
    if (!untrusted) {
      for (const std::string& path : touched_)
        if (auto it = listings_.find(path); it != listings_.end() && !unconfirmed_.contains(path))
          kept.emplace(path, it->second);
    }
  }
  // Streamed: a tree built member by member costs time quadratic in the number of folders.
  std::string bytes;
  json::StreamWriter writer(json::Style::compactEscaped, bytes);
  writer.beginObject();
  writer.key("version");
  writer.value(kVersion);
  writer.key("identity");
  writer.string(identity_);
  writer.key("refreshedAt");
  writer.value(json::dateValue(refreshedAt));
  writer.key("listings");
  writer.beginObject();
  for (const auto& [path, listing] : kept) {
    writer.key(path);
    writer.beginObject();
    writer.key("etag");
    writer.string(listing.etag);
    writer.key("entries");
    writer.beginArray();
    for (const WebDAVEntry& entry : listing.entries) writer.value(entry.toJSON());
    writer.endArray();
    writer.endObject();
  }
  writer.endObject();
  if (!unconfirmed.empty()) {
    writer.key("unconfirmed");
    writer.beginObject();
    for (const auto& [path, etag] : unconfirmed) {
      writer.key(path);
      writer.string(etag);
    }
    writer.endObject();
  }
  if (untrusted) {
    writer.key("untrustedFolderETags");
    writer.value(true);
  }
  writer.endObject();
  {
    // A run that listed nothing new would write back the very bytes it read: a synced write
    // for nothing.
    std::lock_guard guard(lock_);
    if (savedBytes_ == bytes) return;
  }
  if (file_->has_parent_path()) fileSystem_.createDirectories(file_->parent_path());
  fileSystem_.writeAtomically(*file_, bytes);
  std::lock_guard guard(lock_);
  savedBytes_ = std::move(bytes);
}

std::string RemoteListingCache::normalize(std::string_view path) {
  while (path.size() >= 2 && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

Date RemoteListingCache::refreshedAt() const {
  std::lock_guard guard(lock_);
  return refreshedAt_;
}

std::map<std::string, RemoteListingCache::Listing> RemoteListingCache::listings() const {
  std::lock_guard guard(lock_);
  return listings_;
}

}  // namespace quorvane
