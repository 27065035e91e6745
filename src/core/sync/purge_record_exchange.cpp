// The exchange of the journal's purge records through the server's "entries/.purged" registry,
// so every device learns what another deleted for good, and the deletion, here and on the
// server, of every file of the memos those records name.
#include <algorithm>

#include "core/common/cancellation.h"
#include "core/common/json.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"

namespace quorvane {
namespace {

bool isRecordName(std::string_view name) {
  constexpr std::string_view suffix = ".purge";
  if (name.size() != 64 + suffix.size() || name.substr(64) != suffix) return false;
  return std::all_of(name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<MemoID> SyncEngine::memoFileIdentifier(std::string_view filename) { return VaultLayout::memoID(filename); }

std::set<std::string> SyncEngine::remotePurgeRecordNames(const std::string& registry, Outcome& outcome) {
  const HTTPResponse response = send(requests_.propfind(registry, WebDAVRequests::Depth::one), outcome);
  std::set<std::string> names;
  if (response.status == 404) return names;
  if (!response.isSuccess()) throw SyncError::from(response.status, "consultation des suppressions du journal");
  const WebDAVMultistatus listing =
      WebDAVMultistatusParser::parse(response.body, "/remote.php/dav/files/" + credentials_.endpoints.loginName());
  const std::string prefix = registry + "/";
  for (const WebDAVEntry& entry : listing.entries) {
    if (entry.isCollection || entry.isDeleted || entry.path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = entry.path.substr(prefix.size());
    // Anything else a user or another program left there is no record: it is passed over, so
    // one stray file never stops the runs of every device.
    if (!isRecordName(name)) {
      addAnomaly(outcome, Anomaly::actionFailed("enregistrement de suppression illisible : " + entry.path, std::nullopt));
      continue;
    }
    names.insert(name);
  }
  return names;
}

// A record that cannot be read or that the store refuses (damaged, over its limit and so never
// read, or naming what it cannot purge) is reported and skipped, so one bad file among the
// records never stops a run or a join for good; the well-formed ones still apply. A server
// that refuses the login or fails is not a bad file, and ends the run.
std::optional<std::string> SyncEngine::fetchRemotePurgeRecord(const std::string& path, std::string_view operation,
                                                              Outcome& outcome) {
  const HTTPClient::Fetched got = fetch(requests_.get(path), JournalEntryStore::maximumPurgeRecordBytes, outcome);
  if (got.response.status == 401 || got.response.status >= 500)
    throw SyncError::from(got.response.status, std::string(operation));
  if (got.response.isSuccess() && !got.tooLarge) return got.body.value_or("");
  addAnomaly(outcome, Anomaly::actionFailed("enregistrement de suppression illisible : " + path,
                                            got.tooLarge ? std::nullopt : std::optional<int64_t>(got.response.status)));
  return std::nullopt;
}

bool SyncEngine::adoptsPurgeRecord(const JournalEntryStore& journal, const std::string& name, std::string_view bytes) {
  try {
    journal.adoptPurgeRecord(name, bytes);
    return true;
  } catch (const JournalEntryError&) {
  } catch (const json::DecodingError&) {
  }
  return false;
}

void SyncEngine::synchronizeTrashPurges(Outcome& outcome) {
  const JournalEntryStore journal(layout_, checksum_);
  const std::map<std::string, std::string> local = journal.purgeRecords();
  const std::string registry = planner_.remoteRoot() + "/entries/.purged";
  const std::set<std::string> remote = remotePurgeRecordNames(registry, outcome);
  const std::set<std::string> purgedBefore = journal.purgedFilenames();

  std::set<std::string> names = remote;
  for (const auto& [name, bytes] : local) names.insert(name);
  for (const std::string& name : names) {
    checkCancellation();
    const std::string path = registry + "/" + name;
    const auto mine = local.find(name);
    const bool theirs = remote.contains(name);
    if (mine != local.end() && !theirs) {
      for (const std::string& folder : SyncPlanner::collectionChain(path)) {
        const HTTPResponse made = send(requests_.makeCollection(folder), outcome);
        if (!made.isSuccess() && made.status != 405) throw SyncError::from(made.status, "création du registre des suppressions");
      }
      // A record of that name already there holds the same bytes: its name is their digest.
      const HTTPResponse put = send(requests_.putData(path, mine->second, std::nullopt, true), outcome);
      if (!put.isSuccess() && put.status != 412) throw SyncError::from(put.status, "envoi des suppressions du journal");
    } else if (mine != local.end()) {
      continue;
    }
    // Read back what was sent, or fetch what is missing: the store checks the bytes either way.
    const std::optional<std::string> bytes =
        fetchRemotePurgeRecord(path, "vérification des suppressions du journal", outcome);
    if (bytes && !adoptsPurgeRecord(journal, name, *bytes))
      addAnomaly(outcome, Anomaly::actionFailed("enregistrement de suppression illisible : " + path, std::nullopt));
  }
  if (journal.purgedFilenames() != purgedBefore) outcome.journalPurgesChanged = true;

  const std::set<MemoID> purged = journal.purgedMemoIDs();
  if (purged.empty()) return;
  for (const VaultContents& contents : {store_.loadAll(), store_.loadTrash()}) {
    for (const Memo& memo : contents.memos) {
      if (!purged.contains(memo.id())) continue;
      store_.purge(memo);
      outcome.journalPurgesChanged = true;
    }
  }

  std::vector<std::string> doomed;
  const CollectionExplorer explorer(client_, requests_, "/remote.php/dav/files/" + credentials_.endpoints.loginName(),
                                    listingCache_, 6);
  outcome.requestCount += explorer.explore(
      {planner_.remoteRoot() + "/memos", planner_.remoteRoot() + "/.trash"}, std::nullopt,
      [](const std::string&) { return std::string("consultation des souvenirs supprimés"); },
      [&](const std::string& folder, const std::optional<std::vector<WebDAVEntry>>& listing) {
        std::vector<std::string> children;
        if (!listing) return children;
        const std::string prefix = folder + "/";
        for (const WebDAVEntry& entry : *listing) {
          std::string path = entry.path;
          if (!path.empty() && path.back() == '/') path.pop_back();
          if (entry.isDeleted || path.compare(0, prefix.size(), prefix) != 0) continue;
          if (path.find('/', prefix.size()) != std::string::npos) continue;
          if (entry.isCollection) {
            children.push_back(path);
            continue;
          }
          const std::optional<MemoID> id = memoFileIdentifier(SyncPlanner::filename(path));
          if (id && purged.contains(*id)) doomed.push_back(path);
        }
        return children;
      });
  std::sort(doomed.begin(), doomed.end());
  for (const std::string& path : doomed) {
    checkCancellation();
    const HTTPResponse removed = send(requests_.delete_(path), outcome);
    if (!removed.isSuccess() && removed.status != 404)
      throw SyncError::from(removed.status, "suppression définitive du souvenir vocal");
    outcome.removedRemoteFiles.push_back(path);
  }
}

std::set<MemoID> SyncEngine::purgeRequestedMemos() const {
  std::set<MemoID> out;
  const JournalEntryStore journal(layout_, checksum_);
  for (const std::string& name : journal.requestedPurgeNames()) {
    if (name.size() != 5 + MemoID::length || name.compare(0, 5, "memo:") != 0) continue;
    if (const std::optional<MemoID> id = MemoID::fromRawValue(std::string_view(name).substr(5))) out.insert(*id);
  }
  return out;
}

}  // namespace quorvane
