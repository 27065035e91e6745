// A device with a journal and a journal phase, synchronising against a folder gateway through a
// client whose answers a test may script, and a builder of listings for hostile servers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/gateways/folder_gateway.h"
#include "core/journal/journal_fixtures.h"
#include "core/journal/store/journal_entry_store.h"
#include "core/journalsync/journal_sync.h"
#include "core/openjournal/open_journal.h"
#include "core/sync/scripted_client.h"
#include "core/sync/sync_fixture.h"

namespace quorvane::testing {

struct ListedItem {
  std::string href;  // below the DAV root, as sent (percent-encoded)
  bool folder = false;
  std::optional<std::string> etag;
  std::optional<int64_t> length;
};

// A multistatus answer for a listing, as a server would send it.
inline HTTPResponse multistatus(const std::vector<ListedItem>& items) {
  const std::string root = "/remote.php/dav/files/" + FolderGateway::endpoints().loginName();
  std::string body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
  for (const ListedItem& item : items) {
    body += "<d:response><d:href>" + root + item.href + "</d:href><d:propstat><d:prop>";
    if (item.etag) body += "<d:getetag>\"" + *item.etag + "\"</d:getetag>";
    if (item.length) body += "<d:getcontentlength>" + std::to_string(*item.length) + "</d:getcontentlength>";
    body += item.folder ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
    body += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  body += "</d:multistatus>";
  return HTTPResponse(207, {{"Content-Type", "application/xml"}}, body);
}

inline size_t countOf(const std::vector<std::string>& log, std::string_view prefix) {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// One device against one server (the folder gateway, or a real one through curl); `client`
// scripts answers over it.
class JournalDevice {
 public:
  JournalDevice(const std::filesystem::path& base, const std::string& name, HTTPClient& server,
                const std::string& remoteRoot = "/Shared",
                const NextcloudCredentials& credentials = FolderGateway::credentials(),
                OpenJournal::MemoPathSource memoPaths = {})
      : device_(base, name),
        client_(&server),
        watch_(client_, remoteRoot + "/.quorvane/vault.json"),
        engine_(device_.engine(watch_, device_.configuration(remoteRoot), credentials)),
        // The phase sends through the engine's client, as the network action has it.
        phase_(engine_, engine_.client(), device_.stateStore(), device_.layout(), device_.checksum(),
               engine_.listingCache(), &watch_, {}, std::move(memoPaths)),
        store_(device_.layout(), device_.checksum()) {
    installOpenJournal(store_);
    engine_.setJournalPhase([this](VaultSyncState& state, SyncOutcome& outcome) { phase_(state, outcome); });
  }

  Device& device() { return device_; }
  ScriptedClient& client() { return client_; }
  SyncEngine& engine() { return engine_; }
  JournalSync& phase() { return phase_; }
  const JournalEntryStore& store() const { return store_; }
  const VaultLayout& layout() const { return device_.layout(); }
  std::filesystem::path root() const { return device_.layout().root(); }

  // A whole run, as the network action would start it.
  SyncOutcome sync() {
    device_.clock().advance(60);
    watch_.reset();
    client_.log.clear();
    client_.requests.clear();
    return engine_.synchronize();
  }

  VaultSyncState state() { return device_.stateStore().load().value_or(VaultSyncState::fresh("")); }

  // The open journal's published state, as the last refresh left it.
  OpenJournalState openState() const { return OpenJournal(store_).refreshOpenJournal().state; }

 private:
  Device device_;
  ScriptedClient client_;
  RemoteIdentityWatch watch_;
  SyncEngine engine_;
  JournalSync phase_;
  JournalEntryStore store_;
};

inline std::string describe(const SyncOutcome& outcome) {
  std::string out;
  for (const SyncAnomaly& anomaly : outcome.anomalies) out += anomaly.description() + "; ";
  return out;
}

}  // namespace quorvane::testing
