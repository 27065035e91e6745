// The open journal's files on the server: the walk of its folders, the exchange of its assets
// (named by their digests, so only ever checked and sent, never merged), folder creation and
// conditional deletion.
#include "core/common/cancellation.h"
#include "core/common/unicode_scalars.h"
#include "core/common/utf8.h"
#include "core/common/uuid.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/journalsync/journal_sync.h"
#include "core/openjournal/open_journal.h"
#include "core/openjournal/open_journal_files.h"
#include "core/remote/collection_explorer.h"
#include "core/sync/sync_planner.h"

namespace quorvane {
namespace {

// Counted in UTF-8 bytes, not characters: a name made of two-byte letters is refused beyond 120 of
// them.
constexpr size_t kMaximumNameBytes = 240;
// Counted in components of the vault-relative path. A folder that reaches 14 is not entered, so
// the deepest file that can be listed has 14 components, its own name included.
constexpr size_t kMaximumFolderDepth = 14;

// A listed name that can become one component of a local path on any device.
bool isAcceptableName(std::string_view name) {
  // The leading dot test also refuses "." and "..", which would otherwise point at the folder
  // itself or its parent.
  if (name.empty() || name.front() == '.' || name.size() > kMaximumNameBytes) return false;
  // The backslash is refused along with the slash because it separates path components on Windows.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return isValidUTF8(name) && !containsControlCharacter(name);
}

// Counts only non-empty components, so doubled and trailing slashes add nothing: "a//b/" gives 2
// and an empty path gives 0.
size_t componentCount(std::string_view path) {
  size_t count = 0;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) ++count;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return count;
}

// Best-effort removal. The file system error is swallowed so that cleanup inside a catch block
// cannot replace the exception being rethrown there.
void discard(const std::filesystem::path& file) {
  try {
    localFileSystem().removeAll(file);
  } catch (const FileSystemError&) {
  }
}

// An unreadable file gives no digest, and an empty optional never equals an expected digest, so
// callers treat it exactly like a file with the wrong content.
std::optional<std::string> digestOf(const ChecksumProvider& checksum, const std::filesystem::path& file) {
  try {
    return checksum.sha256(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Walks the roots and gathers their files under vault-relative paths. The folders map both
// translates remote paths back and records which folders belong to the walk; the callback fills it
// as it discovers subfolders.
JournalSync::OpenListing JournalSync::openJournalListing(const std::vector<std::string>& roots, SyncOutcome& outcome) {
  std::map<std::string, std::string> folders;  // remote path → vault-relative path
  std::vector<std::string> starts;
  for (const std::string& root : roots) {
    // Two roots that lead to the same remote path are explored once, under the first one's name.
    if (folders.emplace(remotePath(root), root).second) starts.push_back(remotePath(root));
  }
  OpenListing result;
  const CollectionExplorer explorer(client_, engine_.requests(), davRootPath(), listingCache_, 6);
  outcome.requestCount += explorer.explore(
      starts, std::nullopt, [](const std::string&) { return "consultation des fichiers ouverts du journal"; },
      [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
        std::vector<std::string> enter;
        const auto folder = folders.find(path);
        // Only a starting folder without a listing is reported as missing. A subfolder in that
        // state simply contributes no files.
        if (!listing) {
          if (folder != folders.end() && std::find(starts.begin(), starts.end(), path) != starts.end())
            result.missingRoots.insert(folder->second);
          return enter;
        }
        if (folder == folders.end()) return enter;
        const std::string relativeFolder = folder->second;
        for (const WebDAVEntry& entry : *listing) {
          std::string entryPath = entry.path;
          // Servers commonly end a collection's path with a slash; removing it lets the name be
          // cut out the same way for files and folders.
          if (!entryPath.empty() && entryPath.back() == '/') entryPath.pop_back();
          if (entry.isDeleted) continue;
          // Keeps strict descendants only. With path "/a/b", the folder's own entry "/a/b" is too
          // short, and "/a/bc" has no slash after the prefix.
          if (entryPath.size() <= path.size() || entryPath.compare(0, path.size(), path) != 0 ||
              entryPath[path.size()] != '/')
            continue;
          const std::string name = entryPath.substr(path.size() + 1);
          // This also drops entries more than one level down, since their remaining name still
          // contains a slash.
          if (!isAcceptableName(name)) continue;
          const std::string relative = relativeFolder + "/" + name;
          if (entry.isCollection) {
            if (componentCount(relative) >= kMaximumFolderDepth) continue;
            // The child must be registered before it is handed back for exploring: its own listing
            // is looked up in this map, and an unknown path is ignored.
            folders[remotePath(relative)] = relative;
            enter.push_back(remotePath(relative));
          } else {
            result.files[relative] = ListedFile{entry.etag, entry.contentLength};
          }
        }
        return enter;
      });
  return result;
}

// Creates the folders above a file from the chain the planner gives. The caller keeps one `made`
// set for a whole exchange, so a folder shared by many assets costs one request.
void JournalSync::makeOpenCollections(const std::string& path, std::set<std::string>& made, SyncOutcome& outcome) {
  for (const std::string& folder : SyncPlanner::collectionChain(remotePath(path))) {
    if (!made.insert(folder).second) continue;
    const HTTPResponse response = send(engine_.requests().makeCollection(folder), outcome);
    // 405 is WebDAV's answer to creating a collection that already exists, so it counts as done.
    if (!response.isSuccess() && response.status != 405)
      throw SyncError::from(response.status, "création du dossier des fichiers ouverts");
  }
}

// Deletes only the version the caller knows. True means the file is gone, false that the server
// holds another version and kept it. The etag is passed without quotes, as they are added here.
bool JournalSync::deleteOpenFile(const std::string& path, const std::string& etag, SyncOutcome& outcome) {
  const HTTPRequest request = engine_.requests().delete_(remotePath(path)).adding({{"If-Match", "\"" + etag + "\""}});
  const HTTPResponse response = send(request, outcome);
  // A file already absent is the wanted result, so a repeated deletion succeeds.
  if (response.isSuccess() || response.status == 404) return true;
  if (response.status == 412) return false;
  throw SyncError::from(response.status, "suppression d\u2019un fichier ouvert");
}

// Judges the download that has just been written to `scratch`, so it must run before another
// download reuses that file. The etag is recorded only once the content matches the digest, which
// is what later lets a run skip the asset.
bool JournalSync::confirmAsset(const std::string& path, const std::string& digest,
                               const std::optional<ListedFile>& listed, const HTTPResponse& response,
                               const std::filesystem::path& scratch, VaultSyncState& state) {
  if (!response.isSuccess() || digestOf(checksum_, scratch) != digest) return false;
  std::optional<std::string> etag = responseETag(response);
  // An answer without an etag falls back on the listed one. Callers that have just uploaded pass
  // no listing, because its etag would describe the content before the upload.
  if (!etag && listed) etag = listed->etag;
  if (etag) state.openJournalAssets[path] = *etag;
  else state.openJournalAssets.erase(path);
  return true;
}

// Returns true only when every asset is confirmed on the server. A listed asset is skipped,
// checked by download or replaced; an unlisted one is uploaded from a good local copy and read
// back. One bad asset does not stop the others, whereas a refused upload throws.
bool JournalSync::synchronizeOpenAssets(const std::map<std::string, std::string>& assets,
                                        const JournalEntryStore& store, VaultSyncState& state, SyncOutcome& outcome) {
  if (assets.empty()) return true;
  const OpenListing listing = openJournalListing({std::string(OpenJournal::mediaFolder), "Canevas"}, outcome);
  const OpenJournalFiles files(store, localFileSystem());
  // One scratch file serves all the downloads in turn; the random part of its name keeps it apart
  // from another exchange's.
  const std::filesystem::path scratch = engine_.makeScratchFile("open-asset-" + Uuid::random().upperString());
  std::set<std::string> made;
  bool confirmed = true;
  const auto unavailable = [&](const std::string& path) {
    // Forgetting the etag forces a fresh check next time.
    state.openJournalAssets.erase(path);
    outcome.anomalies.push_back(SyncAnomaly::actionFailed("pièce jointe ouverte indisponible ou modifiée", std::nullopt));
    confirmed = false;
  };
  try {
    for (const auto& [path, digest] : assets) {
      checkCancellation();
      const auto found = listing.files.find(path);
      const std::optional<ListedFile> listed =
          found == listing.files.end() ? std::nullopt : std::optional(found->second);
      if (listed) {
        const auto known = state.openJournalAssets.find(path);
        // The same etag as at the last confirmation means unchanged content, so no download is
        // needed.
        if (listed->etag && known != state.openJournalAssets.end() && known->second == *listed->etag) continue;
        const HTTPResponse response = download(engine_.requests().get(remotePath(path)), scratch, outcome);
        if (confirmAsset(path, digest, listed, response, scratch, state)) continue;
        // The name carries the digest, so a good local copy is the asset: it replaces a damaged
        // server copy instead of blocking every note that shows it.
        if (listed->etag && replaceDamagedAsset(path, digest, *listed, store, scratch, made, state, outcome)) continue;
        unavailable(path);
        continue;
      }
      const std::filesystem::path local = files.openURL(path);
      std::optional<int64_t> size;
      try {
        size = localFileSystem().attributes(local).size;
      } catch (const FileSystemError&) {
      }
      // A missing or damaged local copy is never uploaded, since its name would promise other
      // content. The result becomes false, but no anomaly is added.
      if (!size || digestOf(checksum_, local) != digest) {
        confirmed = false;
        continue;
      }
      // A WebDAV server refuses to store a file whose parent collection does not exist, so the
      // folders come first.
      makeOpenCollections(path, made, outcome);
      // If-None-Match with "*" makes the server store the file only if nothing is at that path, so
      // an existing copy is never overwritten here.
      const HTTPRequest put = engine_.requests()
                                  .put(remotePath(path), local, *size, WebDAVRequests::Checksum{"SHA256", digest},
                                       std::nullopt)
                                  .adding({{"If-None-Match", "*"}});
      const HTTPResponse stored = send(put, outcome);
      // 412: another device stored this path first; the read-back decides.
      if (!stored.isSuccess() && stored.status != 412)
        throw SyncError::from(stored.status, "envoi d\u2019une pièce jointe");
      // Done even after a successful upload: only content read back from the server and matching
      // the digest counts as confirmed.
      const HTTPResponse readBack = download(engine_.requests().get(remotePath(path)), scratch, outcome);
      if (!confirmAsset(path, digest, std::nullopt, readBack, scratch, state)) unavailable(path);
    }
  } catch (...) {
    discard(scratch);
    throw;
  }
  discard(scratch);
  return confirmed;
}

// Overwrites a listed copy that failed its digest check, then confirms the result by reading it
// back. False leaves the caller to report the asset as unavailable.
bool JournalSync::replaceDamagedAsset(const std::string& path, const std::string& digest, const ListedFile& listed,
                                      const JournalEntryStore& store, const std::filesystem::path& scratch,
                                      std::set<std::string>& made, VaultSyncState& state, SyncOutcome& outcome) {
  const std::filesystem::path local = OpenJournalFiles(store, localFileSystem()).openURL(path);
  std::optional<int64_t> size;
  try {
    size = localFileSystem().attributes(local).size;
  } catch (const FileSystemError&) {
  }
  // Checked before anything is sent, so a bad local copy cannot replace the server's.
  if (!size || digestOf(checksum_, local) != digest) return false;
  makeOpenCollections(path, made, outcome);
  // The listed etag goes with the upload, and a 412 is tolerated: the read-back then judges
  // whatever the server holds.
  const HTTPRequest put = engine_.requests().put(remotePath(path), local, *size,
                                                 WebDAVRequests::Checksum{"SHA256", digest}, listed.etag);
  const HTTPResponse stored = send(put, outcome);
  if (!stored.isSuccess() && stored.status != 412) throw SyncError::from(stored.status, "envoi d\u2019une pièce jointe");
  const HTTPResponse readBack = download(engine_.requests().get(remotePath(path)), scratch, outcome);
  return confirmAsset(path, digest, std::nullopt, readBack, scratch, state);
}

}  // namespace quorvane
