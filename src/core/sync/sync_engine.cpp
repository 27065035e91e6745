#include "core/sync/sync_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "core/common/freed_memory.h"
#include "core/common/json.h"
#include "core/http/sync_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/memos/memo_metadata_coder.h"
#include "core/openjournal/open_journal.h"
#include "core/remote/collection_explorer.h"
#include "core/remote/remote_survey.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/metadata_fingerprint.h"

namespace quorvane {
namespace {

std::string cacheIdentity(const NextcloudCredentials& credentials, const std::string& remoteRoot) {
  try {
    return credentials.endpoints.fileURL(remoteRoot).string();
  } catch (const SyncError&) {
    // A root that can never be requested still names a tree of its own.
    return credentials.endpoints.filesRoot().string() + remoteRoot;
  }
}

bool isSettling(const SyncAction& action) {
  return action.as<SyncAction::ReportRemoteLoss>() || action.as<SyncAction::ReportAudioUnavailable>() ||
         action.as<SyncAction::ReportAudioMismatch>();
}

// Dates as the state's `==` compares them, to the last bit.
bool sameDate(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::bit_cast<uint64_t>(a->secondsSince1970) == std::bit_cast<uint64_t>(b->secondsSince1970);
}

}  // namespace

SyncEngine::SyncEngine(Configuration configuration, HTTPClient& client, VaultLayout layout, FileSystemMemoStore& store,
                       SyncStateStore& stateStore, NextcloudCredentials credentials, const ChecksumProvider& checksum,
                       const WallClock& clock, std::filesystem::path scratchDirectory,
                       std::optional<std::filesystem::path> listingCacheFile)
    : configuration_(std::move(configuration)),
      changes_(client),
      client_(changes_),
      layout_(std::move(layout)),
      store_(store),
      stateStore_(stateStore),
      credentials_(std::move(credentials)),
      checksum_(checksum),
      clock_(clock),
      scratchDirectory_(std::move(scratchDirectory)),
      requests_(credentials_.endpoints, credentials_, configuration_.userAgent),
      planner_(configuration_.remoteRoot, configuration_.chunkingThreshold),
      listingCache_(std::make_shared<RemoteListingCache>(std::move(listingCacheFile),
                                                         cacheIdentity(credentials_, configuration_.remoteRoot))) {
  changes_.attach(listingCache_, credentials_.endpoints.filesRoot());
}

SyncEngine::Outcome SyncEngine::synchronize(const std::optional<VaultConflict>& joining) {
  listingCache_->begin(clock_.now());
  const auto saveCache = [this] {
    try {
      listingCache_->save();
    } catch (...) {
      // The cache only spares listings; losing it costs the next run a full walk, nothing more.
    }
  };
  Outcome outcome;
  failedActions_.clear();
  try {
    std::optional<VaultSyncState> loaded = stateStore_.load();
    if (const std::optional<std::filesystem::path> aside = stateStore_.takeSetAside()) {
      const std::string name = aside->filename().string();
      addAnomaly(outcome, Anomaly::actionFailed("état de synchronisation illisible, mis de côté sous " + name, std::nullopt));
    }
    lastSavedDigest_.reset();
    lastSavedSweep_.reset();
    if (loaded) {
      // A store that hands over the bytes it decoded holds this state as it stands; any other
      // store's state is taken for what it holds only when it could be written again.
      const bool fromBytes = stateStore_.takeLoadedBytes().has_value();
      try {
        if (!fromBytes) (void)loaded->encode();
        lastSavedDigest_ = loaded->digestWithoutSweep(checksum_);
        lastSavedSweep_ = loaded->lastFullSweep;
      } catch (const json::EncodingError&) {
        // What cannot be written again is never taken for what is stored.
      }
    }
    VaultSyncState state = loaded && loaded->remoteRoot == configuration_.remoteRoot
                               ? std::move(*loaded)
                               : VaultSyncState::fresh(configuration_.remoteRoot);
    if (!synchronizeVaultFiles(joining, state, outcome)) {
      outcome.stoppedAtVaultSettings = true;
      saveCache();
      return outcome;
    }
    saveState(state);
    synchronizeTrashPurges(outcome);
    const std::set<MemoID> purging = purgeRequestedMemos();

    const RemoteSurvey survey(client_, requests_, "/remote.php/dav/files/" + credentials_.endpoints.loginName(),
                              configuration_.remoteRoot, listingCache_);
    while (outcome.passes < configuration_.maxPasses) {
      bool done = false;
      pass(state, outcome, survey, purging, &done);
      if (done) {
        saveCache();
        return outcome;
      }
    }
    addAnomaly(outcome, Anomaly::passLimitReached(configuration_.maxPasses));
    saveState(state);
    refreshOpenJournal();
  } catch (...) {
    saveCache();
    throw;
  }
  saveCache();
  return outcome;
}

void SyncEngine::pass(VaultSyncState& state, Outcome& outcome, const RemoteSurvey& survey,
                      const std::set<MemoID>& purging, bool* done) {
  // This device's side first, the survey after: the memos, the largest thing read, are gone by
  // then, and only their planning entries are held beside the remote listing.
  LocalSide local = readLocalSide(state, purging);
  const bool knownUnsupported = state.differentialUnsupported;
  RemoteSurvey::Result surveyed = survey.survey(state.syncToken, knownUnsupported);
  outcome.requestCount += surveyed.requestCount;
  RemoteSnapshot& snapshot = surveyed.snapshot;
  // A memo being purged is no longer this run's business, wherever its files still lie.
  if (!purging.empty()) {
    std::erase_if(snapshot.entries, [&](const auto& item) {
      const std::optional<MemoID> id = memoFileIdentifier(SyncPlanner::filename(item.first));
      return id && purging.contains(*id);
    });
  }
  if (surveyed.differentialRefused && !knownUnsupported) {
    state.differentialUnsupported = true;
    outcome.differentialFallback = true;
  }
  if (snapshot.isComplete) state.lastFullSweep = clock_.now();

  ActedOnMemos memos;
  SyncPlanner::Plan plan = makePlan(std::move(local), snapshot, memos);
  if (followRemoteTrash(plan, memos, state, outcome)) {
    // Memos another device put in the remote trash are in the local trash now: plan without them.
    memos = {};
    plan = makePlan(readLocalSide(state, purging), snapshot, memos);
  }

  const std::optional<std::string> previousToken = state.syncToken;
  if (snapshot.syncToken) state.syncToken = snapshot.syncToken;
  else if (plan.syncToken) state.syncToken = plan.syncToken;

  const Checkpoint checkpoint = [this, previousToken](const VaultSyncState& current) {
    VaultSyncState copy = current;
    copy.syncToken = previousToken;
    saveState(copy);
  };

  // A plan left with nothing but reports, and actions that already failed in this run, cannot
  // make progress: one memo with a lasting problem must not use up every pass.
  const bool settled = std::all_of(plan.actions.begin(), plan.actions.end(), [this](const SyncAction& action) {
    return isSettling(action) || failedActions_.contains(action.description());
  });
  if (settled) {
    for (const SyncAction& action : plan.actions)
      if (isSettling(action)) apply(action, state, outcome, memos, snapshot, checkpoint);
    // The journal phase holds a journal's worth of its own: what the memos needed goes first.
    plan = {};
    memos = {};
    surveyed = {};
    returnFreedMemory();
    finish(state, outcome);
    *done = true;
    return;
  }

  ++outcome.passes;
  for (const SyncAction& action : plan.actions) apply(action, state, outcome, memos, snapshot, checkpoint);
  saveState(state);
}

SyncPlanner::Plan SyncEngine::makePlan(LocalSide local, const RemoteSnapshot& snapshot, ActedOnMemos& memos) const {
  SyncPlanner::Plan plan = planner_.plan(local.memos, snapshot, local.trashed, local.unreadable);
  memos = memosActedOn(plan, local);
  return plan;
}

SyncEngine::ActedOnMemos::ActedOnMemos(std::vector<Memo> memos) : memos_(std::move(memos)) {
  firstByID_.reserve(memos_.size());
  for (size_t index = 0; index < memos_.size(); ++index) firstByID_.emplace(memos_[index].id(), index);
}

const Memo* SyncEngine::ActedOnMemos::find(const MemoID& id) const {
  const auto found = firstByID_.find(id);
  return found == firstByID_.end() ? nullptr : &memos_[found->second];
}

SyncEngine::ActedOnMemos SyncEngine::memosActedOn(const SyncPlanner::Plan& plan, const LocalSide& local) const {
  // An action finds its memo by identifier: one gone since the plan was made is left alone, as a
  // memo gone during the run always was.
  std::set<std::string> named;
  for (const SyncAction& action : plan.actions) {
    if (const auto* a = action.as<SyncAction::DownloadMetadata>()) {
      // The memo a downloaded file meets is the one its own metadata names, and a file is taken
      // only where that metadata places it, under a name ending in that identifier.
      if (const std::optional<MemoID> id = memoFileIdentifier(SyncPlanner::filename(a->remotePath)))
        named.insert(id->rawValue());
    } else if (const auto* a = action.as<SyncAction::UploadAudio>()) named.insert(a->memoID.rawValue());
    else if (const auto* a = action.as<SyncAction::UploadMetadata>()) named.insert(a->memoID.rawValue());
    else if (const auto* a = action.as<SyncAction::DownloadAudio>()) named.insert(a->memoID.rawValue());
    else if (const auto* a = action.as<SyncAction::MergeMetadata>()) named.insert(a->memoID.rawValue());
    else if (const auto* a = action.as<SyncAction::ReportRemoteLoss>()) named.insert(a->memoID.rawValue());
  }
  std::vector<Memo> memos;
  for (const SyncPlanner::LocalMemo& memo : local.memos) {
    if (!named.contains(memo.id.rawValue())) continue;
    try {
      Memo read = store_.readMemo(layout_.root() / memo.metadataPath.substr(1));
      // A file that now holds another memo is not the one planned for.
      if (read.id() == memo.id) memos.push_back(std::move(read));
    } catch (const std::exception&) {
      // Unreadable now: as if gone.
    }
  }
  return ActedOnMemos(std::move(memos));
}

SyncEngine::LocalSide SyncEngine::readLocalSide(VaultSyncState& state, const std::set<MemoID>& purging) {
  VaultContents live = store_.loadAll();
  VaultContents trash = store_.loadTrash();
  reconcile(state, live.memos, trash.memos, live.unreadable.empty() && trash.unreadable.empty());
  // The records are read where they lie: nothing changes the state until the plan is made.
  static const MemoSyncState neverSynchronised = MemoSyncState::fresh();
  LocalSide side;
  std::vector<SyncPlanner::LocalMemo>& local = side.memos;
  local.reserve(live.memos.size());
  for (Memo& memo : live.memos) {
    if (purging.contains(memo.id())) continue;
    const auto record = state.memos.find(memo.id().rawValue());
    const MemoSyncState* known = record == state.memos.end() ? &neverSynchronised : &record->second;
    const bool audioHere = store_.hasAudio(memo);
    std::string audio = vaultRelative(memo.audioURL);
    std::string metadata = vaultRelative(memo.metadataURL);
    // Nothing reads a memo again once its own entry is made: what it held goes as the list grows.
    const int64_t bytes = memo.metadata.audio.bytes;
    local.push_back({std::move(memo.metadata.id), std::move(audio), std::move(metadata), bytes, audioHere, known});
    memo.audioURL = std::filesystem::path();
    memo.metadataURL = std::filesystem::path();
  }
  side.trashed.reserve(trash.memos.size());
  for (const Memo& memo : trash.memos)
    if (!purging.contains(memo.id())) side.trashed.push_back(trashed(memo, state));
  side.unreadable = unreadableMetadataPaths(live, trash);
  return side;
}

bool SyncEngine::followRemoteTrash(const SyncPlanner::Plan& plan, const ActedOnMemos& memos,
                                   VaultSyncState& state, Outcome& outcome) {
  // A memo whose verified audio vanished, and one whose metadata file would be created: for a
  // memo that was once on the server, both mean its files left the memo folders.
  std::set<MemoID> gone;
  for (const SyncAction& action : plan.actions) {
    if (const auto* loss = action.as<SyncAction::ReportRemoteLoss>()) gone.insert(loss->memoID);
    else if (const auto* upload = action.as<SyncAction::UploadMetadata>();
             upload && upload->precondition.kind == WritePrecondition::Kind::mustNotExist)
      gone.insert(upload->memoID);
  }
  std::vector<const Memo*> lost;
  for (const Memo& memo : memos.all())
    if (gone.contains(memo.id()) && !state.trashedMemos.contains(memo.id().rawValue())) lost.push_back(&memo);
  if (lost.empty()) return false;

  // Where each file name lies in the remote trash: "<root>/.trash/<day>/<name>".
  const std::string trashRoot = planner_.remoteRoot() + "/.trash";
  std::map<std::string, std::string> dayOf;
  const CollectionExplorer explorer(client_, requests_, "/remote.php/dav/files/" + credentials_.endpoints.loginName(),
                                    listingCache_, 1);
  outcome.requestCount += explorer.explore(
      {trashRoot}, std::nullopt, [](const std::string& path) { return "exploration de " + path; },
      [&](const std::string& path, const std::optional<std::vector<WebDAVEntry>>& listing) {
        std::vector<std::string> days;
        if (!listing) return days;
        for (const WebDAVEntry& entry : *listing) {
          if (entry.path == path) continue;
          if (path == trashRoot && entry.isCollection) days.push_back(entry.path);
          else if (path != trashRoot && !entry.isCollection) dayOf.emplace(entry.filename(), SyncPlanner::filename(path));
        }
        return days;
      });

  bool moved = false;
  for (const Memo* memo : lost) {
    const std::string audio = memo->audioURL.filename().string();
    auto day = dayOf.find(memo->metadataURL.filename().string());
    if (day == dayOf.end()) day = dayOf.find(audio);
    if (day == dayOf.end()) continue;
    // The trash holds the memo whole: the audio that never arrived here is taken from there, so
    // both trashes hold the same memo. Without it the memo still follows: sending it back would
    // revive a memo the user threw away.
    if (!store_.hasAudio(*memo) && dayOf.contains(audio))
      fetchAudio(*memo, trashRoot + "/" + day->second + "/" + audio, memo->metadata.audio.bytes, outcome);
    store_.moveToTrash(*memo, VaultLayout::trashDay(day->second).value_or(clock_.now()));
    state.trashedMemos.insert(memo->id().rawValue());
    moved = true;
  }
  return moved;
}

void SyncEngine::finish(VaultSyncState& state, Outcome& outcome) {
  purgeRemoteTrashIfDue(state, outcome);
  if (journalPhase_) {
    journalPhase_(state, outcome);
    // The save writes the whole state's text: into what the journal phase gave back.
    returnFreedMemory();
  }
  saveState(state);
  // The journal phase refreshes the mirror itself after its last change to the vault.
  if (!journalPhase_) refreshOpenJournal();
}

void SyncEngine::refreshOpenJournal() const {
  const JournalEntryStore journal(layout_, checksum_);
  OpenJournal(journal).refreshOpenJournal();
}

void SyncEngine::reconcile(VaultSyncState& state, const std::vector<Memo>& memos, const std::vector<Memo>& trashed,
                           bool forgetsMissing) {
  if (forgetsMissing) {
    std::set<std::string> known;
    for (const Memo& memo : memos) known.insert(memo.id().rawValue());
    for (const Memo& memo : trashed) known.insert(memo.id().rawValue());
    std::erase_if(state.memos, [&](const auto& item) { return !known.contains(item.first); });
    std::erase_if(state.trashedMemos, [&](const std::string& id) { return !known.contains(id); });
  }
  // A restored memo the server holds again under the memo folders is an ordinary live memo.
  for (const Memo& memo : memos) {
    const auto record = state.memos.find(memo.id().rawValue());
    if (record != state.memos.end() && record->second.metadataETag) state.trashedMemos.erase(memo.id().rawValue());
  }
  for (const Memo& memo : memos) {
    const auto it = state.memos.find(memo.id().rawValue());
    if (it == state.memos.end()) continue;
    MemoSyncState& record = it->second;
    if (record.metadataFingerprint) {
      try {
        if (MetadataFingerprint::of(MemoMetadataCoder::encode(memo.metadata)) != *record.metadataFingerprint)
          record.metadataDirty = true;
      } catch (const json::EncodingError&) {
        // Metadata that cannot be written cannot be sent either; the record stays as it is.
      }
    }
    const std::string& file = memo.metadata.audio.file;
    if (record.verifiedAudioFile && *record.verifiedAudioFile != file) {
      if (std::find(record.obsoleteAudioFiles.begin(), record.obsoleteAudioFiles.end(), *record.verifiedAudioFile) ==
          record.obsoleteAudioFiles.end())
        record.obsoleteAudioFiles.push_back(*record.verifiedAudioFile);
      record.audioVerified = false;
      record.verifiedAudioFile.reset();
    }
    std::erase(record.obsoleteAudioFiles, file);
  }
}

SyncPlanner::TrashedMemo SyncEngine::trashed(const Memo& memo, const VaultSyncState& state) const {
  const MemoMetadata& metadata = memo.metadata;
  std::optional<MemoSyncState> record;
  if (const auto it = state.memos.find(memo.id().rawValue()); it != state.memos.end()) record = it->second;
  return {memo.id(), vaultRelative(layout_.monthDirectory(metadata.createdAt) / metadata.audio.file),
          vaultRelative(layout_.metadataURL(metadata.id, metadata.createdAt)),
          vaultRelative(layout_.trashDirectory()) + "/" + memo.metadataURL.parent_path().filename().string(),
          std::move(record)};
}

std::vector<std::string> SyncEngine::unreadableMetadataPaths(const VaultContents& memos, const VaultContents& trash) const {
  std::vector<std::string> out;
  for (const std::filesystem::path& url : trash.unreadable) out.push_back(vaultRelative(url));
  for (const std::filesystem::path& url : memos.unreadable) {
    // Wherever it was found, an unreadable memo file names its month by its first six digits.
    const std::string name = url.filename().string();
    if (name.size() < 6 || !std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    out.push_back(vaultRelative(layout_.memosDirectory() / name.substr(0, 4) / name.substr(4, 2) / name));
  }
  return out;
}

std::string SyncEngine::vaultRelative(const std::filesystem::path& url) const {
  std::string path = url.string();
  const std::string& root = layout_.root().string();
  if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/' || root.ends_with('/')))
    path.erase(0, root.size());
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::filesystem::path SyncEngine::makeScratchFile(std::string_view name) const {
  // Scratch names come from metadata other devices wrote: one plain name, never a path.
  if (!isPlainPathComponent(name)) throw Error("SyncEngine: scratch name is not one plain file name");
  localFileSystem().createDirectories(scratchDirectory_);
  const std::filesystem::path path = scratchDirectory_ / std::string(name);
  try {
    localFileSystem().removeAll(path);
  } catch (const FileSystemError&) {
  }
  return path;
}

void SyncEngine::saveState(const VaultSyncState& state) {
  // The state may name what this run stored remotely; those files must outlast a crash first.
  // Done even when the state is unchanged: the run's last save is where its stores settle.
  client_.makeChangesDurable();
  // Rewriting the very bytes already stored changes nothing but costs a synced write: a quiet
  // run would pay it for every memo the vault holds. Compared by digest, taken from the members
  // rather than from their encoding, which is made only when the state is written.
  std::string digest = state.digestWithoutSweep(checksum_);
  if (lastSavedDigest_ == digest) {
    if (sameDate(lastSavedSweep_, state.lastFullSweep)) return;
    // Every complete survey moves the sweep date, and nothing else in a quiet run: the store
    // keeps that date apart rather than writing the whole state again for it.
    if (state.lastFullSweep) {
      stateStore_.saveSweep(state);
      lastSavedSweep_ = state.lastFullSweep;
      return;
    }
  }
  std::string bytes;
  try {
    bytes = state.encode();
  } catch (const json::EncodingError&) {
    stateStore_.save(state);  // throws that error as every save of such a state does
    return;
  }
  lastSavedDigest_.reset();
  stateStore_.saveEncoded(state, std::move(bytes));
  lastSavedDigest_ = std::move(digest);
  lastSavedSweep_ = state.lastFullSweep;
}

HTTPResponse SyncEngine::send(const HTTPRequest& request, Outcome& outcome) {
  HTTPResponse response = client_.send(request);
  ++outcome.requestCount;
  return response;
}

HTTPClient::Fetched SyncEngine::fetch(const HTTPRequest& request, int64_t limit, Outcome& outcome) {
  // One name for every such fetch (they run one after the other): what a killed run left there
  // is replaced by the next, never piled up.
  HTTPClient::Fetched fetched = client_.fetch(request, makeScratchFile("fetched-body"), limit);
  ++outcome.requestCount;
  return fetched;
}

void SyncEngine::addAnomaly(Outcome& outcome, SyncAnomaly anomaly) {
  // A problem that lasts is planned again by every pass; the outcome names it once.
  if (std::find(outcome.anomalies.begin(), outcome.anomalies.end(), anomaly) == outcome.anomalies.end())
    outcome.anomalies.push_back(std::move(anomaly));
}

bool SyncEngine::verifyUploadedAudio(const MemoID& id, const std::string& remotePath, int64_t byteCount,
                                     const std::string& expectedDigest, const std::string& scratchName, Outcome& outcome) {
  const HTTPResponse answer = send(requests_.recalculateChecksum(remotePath, "sha256"), outcome);
  if (answer.isSuccess()) {
    if (const auto header = answer.header("OC-Checksum")) {
      const auto sums = WebDAVMultistatusParser::parseChecksums(*header);
      if (const auto sha = sums.find("sha256"); sha != sums.end()) {
        std::string remote = sha->second, expected = expectedDigest;
        std::transform(remote.begin(), remote.end(), remote.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
        if (remote == expected) return true;
        addAnomaly(outcome, Anomaly::checksumMismatch(id, remotePath));
        return false;
      }
    }
  }
  const std::filesystem::path file = makeScratchFile(scratchName);
  const auto discard = [&] {
    try {
      localFileSystem().removeAll(file);
    } catch (const FileSystemError&) {
    }
  };
  try {
    const HTTPResponse readBack = client_.download(requests_.get(remotePath), file);
    ++outcome.requestCount;
    if (!readBack.isSuccess()) {
      addAnomaly(outcome, Anomaly::actionFailed("relecture de " + remotePath, readBack.status));
      discard();
      return false;
    }
    const int64_t size = localFileSystem().attributes(file).size;
    if (size != byteCount) {
      addAnomaly(outcome, Anomaly::audioMismatch(id, byteCount, size));
      discard();
      return false;
    }
    const bool same = checksum_.sha256(file) == expectedDigest;
    discard();
    if (!same) {
      addAnomaly(outcome, Anomaly::checksumMismatch(id, remotePath));
      return false;
    }
  } catch (...) {
    discard();
    throw;
  }
  outcome.verifiedByDownload.push_back(id);
  return true;
}

void SyncEngine::depositConflictCopy(std::string_view data, const Memo& memo, const std::string& remotePath,
                                     bool uploads, Outcome& outcome) {
  // The same bytes set aside again (a later pass, a retried run) are already kept.
  std::optional<std::filesystem::path> written;
  for (const std::filesystem::path& copy : store_.conflictCopies(memo)) {
    try {
      if (localFileSystem().readFile(copy) == data) {
        written = copy;
        break;
      }
    } catch (const FileSystemError&) {
    }
  }
  if (!written) {
    const std::string name = VaultLayout::conflictCopyFilename(memo.metadataURL.filename().string(),
                                                               configuration_.deviceID, clock_.now());
    written = store_.writeConflictCopy(data, name, memo);
  }
  if (!uploads) return;
  const size_t slash = remotePath.rfind('/');
  const std::string remoteCopy = remotePath.substr(0, slash == std::string::npos ? 0 : slash) + "/" +
                                 written->filename().string();
  // Never over another copy: a name already taken on the server keeps what is there.
  const HTTPResponse response = send(requests_.putData(remoteCopy, std::string(data), std::nullopt, true), outcome);
  if (!response.isSuccess() && response.status != 412)
    throw SyncError::from(response.status, "dépôt d'une copie de conflit");
}

}  // namespace quorvane
