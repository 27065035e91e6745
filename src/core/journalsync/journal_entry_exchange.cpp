// The exchange of revision files: the walk of "<root>/entries", then each path on its own, sent,
// fetched, skipped when verified before, or deleted when purged.
#include <algorithm>
#include <set>

#include "core/common/cancellation.h"
#include "core/common/freed_memory.h"
#include "core/common/uuid.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/journalsync/journal_sync.h"
#include "core/openjournal/archived_header.h"
#include "core/common/parallel_reads.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_planner.h"

namespace quorvane {
namespace {


bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Exactly the lower-case canonical text of a UUID (8-4-4-4-12 hexadecimal digits): what
// Uuid::lowerString gives for the UUID the text parses to.
bool isLowerUuid(std::string_view part) {
  if (part.size() != 36) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The folders of the store: ".media", "journal", "journal/<id>", "pages" and chains of up to
// thirteen identifiers below it. Nothing else is entered ("..", ".purged", upper case…). Read in
// place: every folder of the journal passes here.
bool isStoreFolder(std::string_view relative) {
  if (relative == ".media") return true;
  const size_t slash = relative.find('/');
  const std::string_view head = relative.substr(0, slash);
  if (head != "pages" && head != "journal") return false;
  size_t parts = 1;
  for (size_t start = slash; start != std::string_view::npos;) {
    const size_t next = relative.find('/', start + 1);
    const std::string_view part =
        relative.substr(start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1);
    if (++parts > JournalEntryFile::maximumDirectoryComponents || !isLowerUuid(part)) return false;
    start = next;
  }
  return head == "pages" || parts <= 2;
}

// Whether JournalEntryFile::fromRelativePath takes `relative`, judged in place: every revision of
// a listing passes here, and a parse made every piece of the path a string of its own.
bool isRevisionPath(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  if (slash == 0) return false;
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  constexpr std::string_view extension = JournalEntryFile::extension;
  if (!name.ends_with(extension)) return false;
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const size_t dot = stem.find('.');
  if (dot == std::string_view::npos || stem.find('.', dot + 1) != std::string_view::npos) return false;
  const std::string_view id = stem.substr(0, dot);
  if (!isLowerUuid(id) || !isLowerHexDigest(stem.substr(dot + 1))) return false;
  if (directory.empty()) return true;
  // The folder chain of that identifier: "journal/<id>", or "pages" and up to thirteen
  // identifiers ending with it.
  const size_t last = directory.rfind('/');
  return last != std::string_view::npos && directory.substr(last + 1) == id && isStoreFolder(directory);
}

std::optional<int64_t> localSize(const std::filesystem::path& url) {
  try {
    const FileAttributes attributes = localFileSystem().attributes(url);
    if (attributes.kind != FileKind::regular) return std::nullopt;
    return attributes.size;
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

void discard(const std::filesystem::path& file) {
  try {
    localFileSystem().removeAll(file);
  } catch (const FileSystemError&) {
    // A leftover scratch file is replaced by the next one of the same name, never read.
  }
}

// A copy at `url` that is exactly this revision, readable and decodable; one read of its bytes.
std::optional<JournalEntryStore::Record> checkedRecord(const JournalEntryStore& store, const JournalEntryFile& file,
                                                       const std::filesystem::path& url) {
  try {
    return store.recordAt(file, url);
  } catch (const Error&) {
    return std::nullopt;
  }
}

void addAnomaly(SyncOutcome& outcome, std::string description) {
  outcome.anomalies.push_back(SyncAnomaly::actionFailed(std::move(description), std::nullopt));
}

}  // namespace

std::vector<std::string> JournalSync::visitEntries(const std::string& entriesFolder, const std::string& path,
                                                   const std::optional<std::vector<WebDAVEntry>>& listing,
                                                   EntriesListing& into) {
  std::vector<std::string> enter;
  if (!listing) return enter;
  constexpr std::string_view mediaFolder = "/.media";
  const bool inMedia = path.size() == entriesFolder.size() + mediaFolder.size() && path.starts_with(entriesFolder) &&
                       path.ends_with(mediaFolder);
  // Read in place, one string made only for what is kept: every entry of the journal passes here.
  for (const WebDAVEntry& entry : *listing) {
    std::string_view entryPath = entry.path;
    if (!entryPath.empty() && entryPath.back() == '/') entryPath.remove_suffix(1);
    if (entry.isDeleted) continue;
    if (entryPath.size() <= path.size() + 1 || !entryPath.starts_with(path) || entryPath[path.size()] != '/') continue;
    if (entryPath.find('/', path.size() + 1) != std::string_view::npos) continue;
    if (entryPath.size() <= entriesFolder.size() + 1) continue;
    const std::string_view relative = entryPath.substr(entriesFolder.size() + 1);
    if (inMedia) {
      constexpr std::string_view prefix = ".media/", suffix = ".media";
      if (entry.isCollection || !relative.starts_with(prefix) || !relative.ends_with(suffix)) continue;
      const std::string_view digest = relative.substr(prefix.size(), relative.size() - prefix.size() - suffix.size());
      if (isLowerHexDigest(digest)) into.media[std::string(digest)] = entry;
      continue;
    }
    if (entry.isCollection) {
      if (isStoreFolder(relative)) enter.emplace_back(entryPath);
    } else if (isRevisionPath(relative)) {
      into.files.insert_or_assign(std::string(relative), ListedFile{entry.etag, entry.contentLength});
    }
  }
  return enter;
}

void JournalSync::synchronizeJournalEntries(VaultSyncState& state, SyncOutcome& outcome) {
  std::set<std::string> made;
  madeCollections_ = &made;
  const struct Forget {
    std::set<std::string>*& made;
    ~Forget() { made = nullptr; }
  } forget{madeCollections_};
  const JournalEntryStore store(layout_, checksum_);
  const std::set<std::string> purged = store.purgedFilenames();

  // The server's side first: the walk's answers (a listing of every entry folder at once) come
  // and go before the store's listing and the read cache are held.
  const std::string entries = entriesFolder();
  EntriesListing remote;
  {
    const CollectionExplorer explorer(client_, engine_.requests(), davRootPath(), listingCache_, 6);
    outcome.requestCount += explorer.explore(
        {entries}, std::nullopt, [](const std::string&) { return "consultation du journal"; },
        [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
          return visitEntries(entries, path, listing, remote);
        });
  }
  returnFreedMemory();

  // Made before the walk takes the stamps it judges; kept until the archive after the exchange
  // has taken its headers.
  entriesCache_ = std::make_unique<ReadCache>(layout_, checksum_);
  std::vector<std::optional<FileStamp>> stamps;
  JournalEntryStore::Contents contents = store.loadArchive(&stamps);
  if (!contents.unreadable.empty()) addAnomaly(outcome, "entrées de journal illisibles");

  // A revision whose stamp is the one the read cache kept its header under was read, checked
  // against the digest in its name and decoded when that header was kept, and nothing has
  // written to it since: it is good as it stands, and holds no media (only media-free headers
  // are kept). Every other revision is checked now; the checks are independent reads, so they
  // run side by side before the exchange walks the paths one by one.
  // Each revision's store-relative path, made once: the cache and the exchange below key by it.
  std::vector<std::pair<std::string, size_t>> local;
  local.reserve(contents.files.size());
  for (size_t index = 0; index < contents.files.size(); ++index) local.emplace_back(contents.files[index].relativePath(), index);
  std::vector<char> unchanged(contents.files.size(), 0);
  for (size_t index = 0; index < contents.files.size(); ++index) {
    if (!stamps[index]) continue;
    const std::optional<std::string_view> kept =
        entriesCache_->find(ReadCache::Section::archivedHeaders, local[index].first, *stamps[index]);
    // Only the archive keeps headers there, and only after such a read; the cache's own
    // digest covers the rest.
    unchanged[index] = kept.has_value();
  }
  std::vector<std::optional<int64_t>> localSizes(contents.files.size());
  std::vector<size_t> toCheck;
  for (size_t index = 0; index < contents.files.size(); ++index) {
    if (unchanged[index]) localSizes[index] = stamps[index]->size;
    else toCheck.push_back(index);
  }
  // A slot only for each revision read: every slot is a whole record.
  std::vector<std::optional<JournalEntryStore::Record>> localRecords(toCheck.size());
  forEachInParallel(toCheck.size(), [&](size_t at) {
    const size_t index = toCheck[at];
    const JournalEntryFile& file = contents.files[index];
    const std::filesystem::path url = store.url(file);
    localRecords[at] = checkedRecord(store, file, url);
    if (localRecords[at]) localSizes[index] = localSize(url);
  });
  // In path order, the first of equal paths kept: the order the exchange walks both sides in.
  std::stable_sort(local.begin(), local.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  local.erase(std::unique(local.begin(), local.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              local.end());
  // The records move into the map the archive is built from; the exchange reads them there.
  auto checked = std::make_shared<JournalEntryStore::Records>();
  checked->reserve(toCheck.size());
  std::vector<const JournalEntryStore::Record*> localRecordOf(contents.files.size(), nullptr);
  for (size_t at = 0; at < toCheck.size(); ++at) {
    if (!localRecords[at]) continue;
    const size_t index = toCheck[at];
    const auto stored = checked->insert_or_assign(contents.files[index], std::move(*localRecords[at])).first;
    localRecordOf[index] = &stored->second;
  }
  // Its room goes too: the exchange below may take long.
  std::vector<std::optional<JournalEntryStore::Record>>().swap(localRecords);
  std::vector<size_t>().swap(toCheck);
  checkedRecords_ = checked;
  bool wroteRevision = false;
  std::set<std::string> exchangedMedia;
  const auto mediaEntry = [&](const std::string& digest) -> std::optional<WebDAVEntry> {
    const auto it = remote.media.find(digest);
    return it == remote.media.end() ? std::nullopt : std::optional(it->second);
  };
  // True when the payload a record names is available on both sides (or none is named).
  const auto mediaReady = [&](const JournalEntryStore::Record& record) {
    if (!record.media || exchangedMedia.contains(record.media->digest)) return true;
    if (!synchronizeMedia(record.media->digest, mediaEntry(record.media->digest), store, state, outcome)) return false;
    exchangedMedia.insert(record.media->digest);
    return true;
  };

  // The paths of both sides in order, each once, merged from the two listings rather than
  // copied into a set of their own (a copy of every path of the journal). Each side's record is
  // taken where the merge stands, not looked up again.
  auto nextLocal = local.cbegin();
  auto nextRemote = remote.files.cbegin();
  while (nextLocal != local.cend() || nextRemote != remote.files.cend()) {
    const std::string* pathOf = nullptr;
    std::optional<size_t> localIndex;
    const ListedFile* entry = nullptr;
    if (nextRemote == remote.files.cend() || (nextLocal != local.cend() && nextLocal->first < nextRemote->first)) {
      pathOf = &nextLocal->first;
      localIndex = (nextLocal++)->second;
    } else if (nextLocal == local.cend() || nextRemote->first < nextLocal->first) {
      pathOf = &nextRemote->first;
      entry = &(nextRemote++)->second;
    } else {
      pathOf = &nextLocal->first;
      localIndex = (nextLocal++)->second;
      entry = &(nextRemote++)->second;
    }
    const std::string& path = *pathOf;
    checkCancellation();
    // A local revision is the file its path was made from; only a path the server alone has is
    // parsed here.
    std::optional<JournalEntryFile> parsed;
    if (!localIndex) parsed = JournalEntryFile::fromRelativePath(path);
    const JournalEntryFile& file = localIndex ? contents.files[*localIndex] : *parsed;
    const auto remotePathOf = [&] { return entries + "/" + path; };

    if (purged.contains(file.filename())) {
      if (entry) {
        const std::string remotePath = remotePathOf();
        const HTTPResponse response = send(engine_.requests().delete_(remotePath), outcome);
        if (!response.isSuccess() && response.status != 404)
          throw SyncError::from(response.status, "suppression définitive du journal");
        outcome.removedRemoteFiles.push_back(remotePath);
      }
      if (state.journalEntries.erase(path) > 0 || entry) recordProgress(state);
      continue;
    }

    // An unchanged revision is readable and names no payload.
    const bool readable = localIndex && (localRecordOf[*localIndex] || unchanged[*localIndex]);
    if (readable && localRecordOf[*localIndex] && !mediaReady(*localRecordOf[*localIndex])) {
      if (state.journalEntries.erase(path) > 0) recordProgress(state);
      addAnomaly(outcome, "média du journal indisponible");
      continue;
    }
    const std::optional<int64_t> size = readable ? localSizes[*localIndex] : std::nullopt;

    if (readable && entry && entry->etag && !entry->etag->empty()) {
      const auto known = state.journalEntries.find(path);
      if (known != state.journalEntries.end() && known->second == *entry->etag && entry->contentLength == size) continue;
    }
    // An interrupted transfer must never leave the old ETag behind.
    if (state.journalEntries.erase(path) > 0) saveState(state);
    const std::string remotePath = remotePathOf();
    const std::filesystem::path url = store.url(file);

    const std::filesystem::path scratch = engine_.makeScratchFile("journal-" + Uuid::random().upperString());
    try {
      bool sendIt = false;
      const bool fetchable = entry && (!entry->contentLength ||
                                       (*entry->contentLength >= 1 && *entry->contentLength <= maximumTransferBytes));
      if (fetchable) {
        const HTTPResponse response = download(engine_.requests().get(remotePath), scratch, outcome);
        if (!response.isSuccess() && response.status != 404)
          throw SyncError::from(response.status, "réception du journal");
        const std::optional<JournalEntryStore::Record> fetched =
            response.isSuccess() ? checkedRecord(store, file, scratch) : std::nullopt;
        const bool usable = fetched && mediaReady(*fetched);
        if (usable) {
          if (!readable) {
            try {
              wroteRevision = true;
              store.adopt(file, scratch);
            } catch (const JournalEntryError&) {
              addAnomaly(outcome, "entrée de journal invalide");
              discard(scratch);
              continue;
            }
            ++outcome.downloadedJournalEntries;
          }
          state.journalEntries[path] = responseETag(response).value_or("");
          recordProgress(state);
          discard(scratch);
          continue;
        }
        if (!readable) {
          addAnomaly(outcome, "entrée de journal absente ou altérée");
          discard(scratch);
          continue;
        }
        sendIt = entry->etag.has_value();
      } else if (!readable) {
        addAnomaly(outcome, "entrée de journal absente ou altérée");
        discard(scratch);
        continue;
      } else {
        sendIt = !entry || entry->etag.has_value();
      }
      if (!sendIt) {
        discard(scratch);
        continue;
      }

      sendCollectionChain(remotePath, "création du journal", outcome);
      const int64_t byteCount = localFileSystem().attributes(url).size;
      HTTPRequest put = engine_.requests().put(remotePath, url, byteCount, std::nullopt,
                                               entry ? entry->etag : std::nullopt);
      if (!entry) put = put.adding({{"If-None-Match", "*"}});
      const HTTPResponse stored = send(put, outcome);
      if (stored.status == 412) {
        discard(scratch);
        continue;
      }
      if (!stored.isSuccess()) throw SyncError::from(stored.status, "envoi du journal");
      const HTTPResponse readBack = download(engine_.requests().get(remotePath), scratch, outcome);
      if (!readBack.isSuccess()) throw SyncError::from(readBack.status, "vérification du journal");
      if (!checkedRecord(store, file, scratch)) {
        addAnomaly(outcome, "envoi du journal altéré");
        discard(scratch);
        continue;
      }
      state.journalEntries[path] = responseETag(readBack).value_or("");
      ++outcome.uploadedJournalEntries;
      recordProgress(state);
      discard(scratch);
    } catch (...) {
      discard(scratch);
      throw;
    }
  }

  contents.stamps = std::move(stamps);
  exchangeListing_ = std::move(contents);
  listingIsCurrent_ = !wroteRevision;
  if (unsaved_) saveState(state);
  if (!purged.empty()) {
    store.discardUnreferencedMedia();
    mediaAdopted_ = true;
  }
}

void JournalSync::forgetEntriesExchange() {
  checkedRecords_.reset();
  exchangeListing_.reset();
  entriesCache_.reset();
}

void JournalSync::keepCheckedHeaders() {
  // Only a listing that is still the store says which stamp each record was read under.
  if (listingIsCurrent_ && checkedRecords_ && !checkedRecords_->empty() && entriesCache_ && exchangeListing_ &&
      exchangeListing_->stamps.size() == exchangeListing_->files.size()) {
    bool kept = false;
    for (size_t index = 0; index < exchangeListing_->files.size(); ++index) {
      const std::optional<FileStamp>& stamp = exchangeListing_->stamps[index];
      if (!stamp) continue;
      const JournalEntryFile& file = exchangeListing_->files[index];
      const auto record = checkedRecords_->find(file);
      // The archive keeps media-free headers only: a payload must be looked at again.
      if (record == checkedRecords_->end() || record->second.media) continue;
      if (std::optional<std::string> payload = archived_header::encode(record->second.header)) {
        kept = entriesCache_->store(ReadCache::Section::archivedHeaders, file.relativePath(), *stamp,
                                    std::move(*payload))
                   .has_value() ||
               kept;
      }
    }
    if (kept) entriesCache_->save();
  }
  forgetEntriesExchange();
}

OpenJournalArchive JournalSync::takeArchive(const JournalEntryStore& store) {
  const std::unique_ptr<ReadCache> cache = std::move(entriesCache_);
  std::shared_ptr<JournalEntryStore::Records> known = std::exchange(checkedRecords_, nullptr);
  std::optional<JournalEntryStore::Contents> listed = std::exchange(exchangeListing_, std::nullopt);
  // What the exchange's walks and checks held, mostly on worker threads, goes before the
  // headers come.
  returnFreedMemory();
  if (!known || !cache || !listed) return OpenJournalArchive(store);
  std::vector<std::optional<FileStamp>> stamps = std::move(listed->stamps);
  if (!listingIsCurrent_) {
    // The exchange wrote revisions: the store is walked again. A record the exchange read
    // stands for its file only under the stamp taken before that read; a file whose stamp
    // moved since is judged afresh (the cache was made before either walk).
    const JournalEntryStore::Contents before = std::move(*listed);
    std::vector<std::optional<FileStamp>> earlier = std::move(stamps);
    listed = store.loadArchive(&stamps);
    const auto byName = [](const JournalEntryFile& a, const JournalEntryFile& b) { return a.filename() < b.filename(); };
    for (size_t index = 0; index < listed->files.size(); ++index) {
      const JournalEntryFile& file = listed->files[index];
      if (!stamps[index] || !known->contains(file)) continue;
      const auto [first, last] = std::equal_range(before.files.begin(), before.files.end(), file, byName);
      const auto at = std::find(first, last, file);
      if (at == last || earlier[at - before.files.begin()] != stamps[index]) stamps[index].reset();
    }
  }
  OpenJournalArchive archive(store, std::move(*known), std::move(*listed), *cache, std::move(stamps));
  known.reset();
  cache->save();
  return archive;
}

}  // namespace quorvane
