// Settling a vault conflict. keepLocal sets the remote vault folder aside on the server with one
// conditional MOVE; keepRemote and merge assemble the replacement vault in a hidden staging
// folder beside the backups and swap whole folders, so the vault folder is never changed in
// place and a failure before the swap leaves it as it was. No memo or revision is exchanged
// here: the next synchronisation run does that from a reset state.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/common/cancellation.h"
#include "core/http/sync_error.h"
#include "core/journal/journal_entry_error.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/openjournal/open_journal.h"
#include "core/remote/server_address.h"
#include "core/remote/webdav_multistatus.h"
#include "core/sync/sync_engine.h"
#include "core/vault/vault_settings.h"

namespace quorvane {
namespace {

struct RemoteSettings {
  VaultSettings settings;
  std::optional<std::string> etag;
};

std::optional<std::string> responseETag(const HTTPResponse& response) {
  std::optional<std::string> etag = response.header("OC-ETag");
  if (!etag) etag = response.header("ETag");
  if (!etag) return std::nullopt;
  return WebDAVMultistatusParser::normalizeETag(*etag);
}

void removeQuietly(const std::filesystem::path& path) {
  try {
    localFileSystem().removeAll(path);
  } catch (const FileSystemError&) {
    // A staging folder left behind is hidden, and named for one attempt only.
  }
}

}  // namespace

class VaultConflictResolver {
 public:
  VaultConflictResolver(SyncEngine& engine, const VaultConflict& conflict, VaultLock& lock)
      : engine_(engine), conflict_(conflict), lock_(lock) {}

  VaultResolutionReceipt resolve(VaultResolution resolution) {
    const std::optional<std::string> root = RemoteFolder::normalize(engine_.configuration_.remoteRoot);
    if (!root) throw SyncError::vaultChanged();
    try {
      if (conflict_.remoteFolder != engine_.credentials_.endpoints.fileURL(*root).string())
        throw SyncError::vaultChanged();
    } catch (const SyncError&) {
      throw SyncError::vaultChanged();
    }
    if (conflict_.localID == conflict_.remoteID) throw SyncError::vaultChanged();
    root_ = *root;
    const RemoteSettings remote = verifiedRemoteSettings();
    backupName_ = "Vault-" + VaultLayout::compactTimestamp(engine_.clock_.now()) + "-" +
                  Uuid::random().upperString().substr(0, 8);

    switch (resolution) {
      case VaultResolution::keepLocal: return keepLocal(remote);
      case VaultResolution::keepRemote: return {installLocalVault(remote.settings, nullptr), std::nullopt};
      case VaultResolution::merge: break;
    }
    return merge();
  }

 private:
  using Prepare = std::function<void(const VaultLayout&)>;

  std::string remoteSettingsPath() const {
    return engine_.planner_.remoteRoot() + engine_.vaultRelative(VaultSettingsStore(engine_.layout_).settingsURL());
  }

  void requireLocalVault() const {
    const std::optional<VaultSettings> local = VaultSettingsStore(engine_.layout_).loadSettings();
    if (!local || local->vaultId != conflict_.localID) throw SyncError::vaultChanged();
  }

  RemoteSettings verifiedRemoteSettings() const {
    requireLocalVault();
    SyncOutcome ignored;
    const HTTPClient::Fetched fetched =
        engine_.fetch(engine_.requests_.get(remoteSettingsPath()), VaultSettingsStore::maximumFileBytes, ignored);
    const HTTPResponse& response = fetched.response;
    if (response.status == 404) throw SyncError::vaultChanged();
    if (!response.isSuccess()) throw SyncError::from(response.status, "lecture des réglages du coffre");
    if (fetched.tooLarge) throw SyncEngine::remoteIdentityTooLarge();
    RemoteSettings remote{VaultSettingsCoder::decode(fetched.body.value_or("")), responseETag(response)};
    if (remote.settings.vaultId != conflict_.remoteID) throw SyncError::vaultChanged();
    return remote;
  }

  VaultResolutionReceipt keepLocal(const RemoteSettings& remote) {
    if (!remote.etag || remote.etag->empty()) throw SyncError::vaultChanged();
    requireLocalVault();
    checkCancellation();
    // Reset before the move: a move that happened but whose answer was lost must not leave a
    // state that still believes in the remote vault.
    engine_.stateStore_.reset();
    const std::string backup = root_ + "-" + backupName_;
    const std::string settingsURL = engine_.credentials_.endpoints.fileURL(remoteSettingsPath()).string();
    // Only while the remote identity is still the one verified, and never over an existing folder.
    const HTTPRequest move = engine_.requests_.move(root_, backup).adding(
        {{"Overwrite", "F"}, {"If", "<" + settingsURL + "> ([\"" + *remote.etag + "\"])"}});
    const HTTPResponse response = engine_.client_.send(move);
    if (response.status == 201 || response.status == 204) return {std::nullopt, backup};
    if (response.status == 404 || response.status == 412) throw SyncError::vaultChanged();
    throw SyncError::from(response.status, "archivage du coffre Nextcloud");
  }

  VaultResolutionReceipt merge() {
    const std::optional<std::string> before = vaultFolderETag();
    const RemoteSurvey survey(engine_.client_, engine_.requests_,
                              "/remote.php/dav/files/" + engine_.credentials_.endpoints.loginName(),
                              SyncPlanner::normalizeRoot(root_));
    const RemoteSurvey::Result surveyed = survey.fullSweep(false, 0);
    std::set<MemoID> remoteMemoIDs;
    const std::string memos = root_ + "/memos/";
    for (const auto& [path, entry] : surveyed.snapshot.entries) {
      if (entry.isCollection || entry.isDeleted || entry.path.compare(0, memos.size(), memos) != 0) continue;
      if (const std::optional<MemoID> id = VaultLayout::memoID(entry.filename())) remoteMemoIDs.insert(*id);
    }

    std::map<std::string, std::string> remotePurges;
    SyncOutcome ignored;
    const std::string registry = engine_.planner_.remoteRoot() + "/entries/.purged";
    for (const std::string& name : engine_.remotePurgeRecordNames(registry, ignored)) {
      checkCancellation();
      // A record that cannot be read is left out as a run leaves it out: it purges nothing.
      if (std::optional<std::string> bytes =
              engine_.fetchRemotePurgeRecord(registry + "/" + name, "lecture des suppressions du coffre Nextcloud", ignored))
        remotePurges.emplace(name, std::move(*bytes));
    }

    if (vaultFolderETag() != before) throw SyncError::vaultChanged();
    const RemoteSettings remote = verifiedRemoteSettings();
    return {installLocalVault(remote.settings,
                              [&](const VaultLayout& staging) { prepareMergedVault(staging, remoteMemoIDs, remotePurges); }),
            std::nullopt};
  }

  std::optional<std::string> vaultFolderETag() const {
    const HTTPResponse response = engine_.client_.send(engine_.requests_.propfind(root_, WebDAVRequests::Depth::zero));
    if (response.status == 404) throw SyncError::vaultChanged();
    if (!response.isSuccess()) throw SyncError::from(response.status, "consultation du dossier du coffre");
    const WebDAVMultistatus listing = WebDAVMultistatusParser::parse(
        response.body, "/remote.php/dav/files/" + engine_.credentials_.endpoints.loginName());
    const std::string wanted = root_.substr(1);
    for (const WebDAVEntry& entry : listing.entries) {
      if (!entry.isCollection) continue;
      std::string_view path = entry.path;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      while (!path.empty() && path.back() == '/') path.remove_suffix(1);
      if (path == wanted) return entry.etag;
    }
    return std::nullopt;
  }

  std::filesystem::path installLocalVault(const VaultSettings& settings, const Prepare& prepare) {
    // No journal operation of this process may run between the copy and the swap.
    const std::lock_guard<std::recursive_mutex> guard(JournalEntryStore::accessLock());
    requireLocalVault();
    checkCancellation();
    const std::filesystem::path vault = engine_.layout_.root();
    const std::filesystem::path backups = engine_.layout_.backupsDirectory();
    localFileSystem().createPrivateDirectories(backups);
    const std::filesystem::path staging = backups / ("." + backupName_);
    const std::filesystem::path backup = backups / backupName_;
    try {
      if (prepare) {
        try {
          std::filesystem::copy(vault, staging,
                                std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        } catch (const std::filesystem::filesystem_error& error) {
          throw FileSystemError("copy", error.path1(), error.code().value());
        }
        prepare(VaultLayout(staging));
      } else {
        const VaultLayout layout(staging);
        for (const std::filesystem::path& folder :
             {layout.memosDirectory(), layout.trashDirectory(), layout.pendingDirectory()})
          localFileSystem().createDirectories(folder);
        if (::chmod(staging.c_str(), 0700) != 0) throw FileSystemError("chmod", staging, errno);
      }
      VaultSettingsStore(VaultLayout(staging)).save(settings);
      checkCancellation();
      engine_.stateStore_.reset();

      // The new folder is locked before it takes the vault's place, so that no other request can
      // enter it between the swap and the end of this one.
      VaultLock stagingLock = VaultLock::lockNew(staging);
      FileSystem& files = engine_.store_.fileSystem();
      files.renameNoReplace(vault, backup);
      try {
        files.renameNoReplace(staging, vault);
      } catch (...) {
        try {
          files.renameNoReplace(backup, vault);
        } catch (const FileSystemError&) {
          // The first failure is the one to report; the backup still holds the whole vault.
        }
        throw;
      }
      lock_.adopt(std::move(stagingLock));
    } catch (...) {
      removeQuietly(staging);
      throw;
    }
    return backup;
  }

  void prepareMergedVault(const VaultLayout& layout, const std::set<MemoID>& remoteMemoIDs,
                          const std::map<std::string, std::string>& remotePurges) const {
    const JournalEntryStore journal(layout, engine_.checksum_);
    FileSystemMemoStore store(layout);
    const VaultContents live = store.loadAll();
    const VaultContents trash = store.loadTrash();
    if (!live.unreadable.empty() || !trash.unreadable.empty()) throw SyncError::unsafeVaultMerge();
    const std::set<MemoID> purged = journal.purgedMemoIDs();
    const OpenJournal::Refresh refresh = OpenJournal(journal).refreshOpenJournal();
    if (!refresh.contents.unreadable.empty()) throw SyncError::unsafeVaultMerge();

    // The merged vault takes the remote vault's purge records instead of its own.
    localFileSystem().removeAll(journal.layout().purgedDirectory());
    std::set<MemoID> remaining;
    for (const std::vector<Memo>* memos : {&live.memos, &trash.memos}) {
      for (const Memo& memo : *memos) {
        if (purged.contains(memo.id())) store.purge(memo);
        else remaining.insert(memo.id());
      }
    }
    for (const MemoID& id : remaining)
      if (remoteMemoIDs.contains(id)) throw SyncError::unsafeVaultMerge();
    for (const auto& [name, data] : remotePurges) SyncEngine::adoptsPurgeRecord(journal, name, data);
    const std::set<MemoID> nowPurged = journal.purgedMemoIDs();
    for (const MemoID& id : remaining)
      if (nowPurged.contains(id)) throw SyncError::unsafeVaultMerge();
    const std::set<std::string> purgedNames = journal.purgedFilenames();
    for (const JournalEntryFile& file : refresh.contents.files)
      if (purgedNames.contains(file.filename())) throw SyncError::unsafeVaultMerge();
  }

  SyncEngine& engine_;
  const VaultConflict& conflict_;
  VaultLock& lock_;
  std::string root_;
  std::string backupName_;
};

SyncEngine::VaultResolutionReceipt SyncEngine::resolveVaultConflict(const VaultConflict& conflict,
                                                                    VaultResolution resolution, VaultLock& lock) {
  return VaultConflictResolver(*this, conflict, lock).resolve(resolution);
}

}  // namespace quorvane
