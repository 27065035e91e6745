// Devices for synchronisation tests: a vault with its memo store, a sync state folder and a
// settable clock, memos made from given audio bytes, and a picture of a folder tree to tell
// whether a run changed any file.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bridge/linux_checksum.h"
#include "core/gateways/folder_gateway.h"
#include "core/memos/file_system_memo_store.h"
#include "core/memos/wall_clock.h"
#include "core/sync/sync_engine.h"
#include "core/vault/vault_settings.h"
#include "support/temp_dir.h"

namespace quorvane::testing {

// Stands still unless told to move, or to move by `step` at every reading.
class FixedClock final : public WallClock {
 public:
  Date now() const override {
    const Date current = now_;
    now_ = now_.adding(step_);
    return current;
  }
  void set(Date date) { now_ = date; }
  void advance(double seconds) { now_ = now_.adding(seconds); }
  void step(double seconds) { step_ = seconds; }

 private:
  mutable Date now_ = dateFromUTC(2026, 3, 10, 9, 0, 0);
  double step_ = 0;
};

// Path → size and modification time of every file and folder below `root`.
inline std::map<std::string, std::pair<int64_t, int64_t>> treePicture(const std::filesystem::path& root) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    out[entry.path().lexically_relative(root).string()] = {
        S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size),
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

class Device {
 public:
  // Devices of one vault share `vaultID`; none leaves the vault without an identity file.
  // `fileSystem` is what the vault's files are reached through.
  Device(const std::filesystem::path& base, const std::string& name,
         std::optional<std::string> vaultID = "5C1F0E52-0B6A-4C57-9E0E-3D3A4B1C2D3E",
         FileSystem& fileSystem = localFileSystem())
      : folder_(base / name),
        layout_(folder_ / "vault"),
        store_(layout_, fileSystem),
        stateStore_(folder_ / "state/sync.json") {
    std::filesystem::create_directories(layout_.root());
    if (vaultID) VaultSettingsStore(layout_).save(VaultSettings{2, *vaultID, dateFromUTC(2026, 1, 1)});
    deviceID_ = name;
  }

  const VaultLayout& layout() const { return layout_; }
  FileSystemMemoStore& store() { return store_; }
  FileSyncStateStore& stateStore() { return stateStore_; }
  FixedClock& clock() { return clock_; }
  const LinuxChecksum& checksum() const { return checksum_; }
  std::filesystem::path scratch() const { return folder_ / "state/scratch"; }

  SyncEngine::Configuration configuration(const std::string& remoteRoot, int64_t maxPasses = 4) const {
    return {remoteRoot, "quorvane-tests", deviceID_, INT64_MAX, maxPasses, std::nullopt};
  }

  SyncEngine engine(HTTPClient& client, const SyncEngine::Configuration& configuration,
                    NextcloudCredentials credentials = FolderGateway::credentials()) {
    return SyncEngine(configuration, client, layout_, store_, stateStore_, std::move(credentials), checksum_, clock_,
                      scratch());
  }

  SyncEngine::Outcome sync(HTTPClient& client, const std::string& remoteRoot) {
    clock_.advance(60);
    return engine(client, configuration(remoteRoot)).synchronize();
  }

  // A memo recorded by this device: identifier from `index`, created `index` minutes after a
  // fixed date, with `audio` as its bytes.
  Memo addMemo(int index, const std::string& audio) {
    char id[32];
    std::snprintf(id, sizeof id, "01JNB0Z8K3QW5E7R9T2Y4V%04d", index);
    const Date created = dateFromUTC(2026, 3, 2, 14, index % 60, 0).adding(3600.0 * (index / 60));
    MemoMetadata m;
    m.id = *MemoID::fromRawValue(id);
    m.createdAt = created;
    m.durationMs = 1000;
    m.audio = {VaultLayout::audioFilename(m.id, created, AudioProfile::voice()), "aac-lc", 48000, 1, 96000,
               static_cast<int64_t>(audio.size()), checksum_.sha256(std::string_view(audio))};
    m.title = "Mémo " + std::to_string(index);
    m.origin = Origin{deviceID_, "1.0"};
    m.updatedAt = FieldTimestamps::all(created);
    const std::filesystem::path source = folder_ / ("recording-" + std::to_string(index));
    writeFile(source, audio);
    return store_.ingest(source, m);
  }

  std::map<std::string, MemoMetadata> memos() const {
    std::map<std::string, MemoMetadata> out;
    for (const Memo& memo : store_.loadAll().memos) out.emplace(memo.id().rawValue(), memo.metadata);
    return out;
  }

 private:
  std::filesystem::path folder_;
  VaultLayout layout_;
  FileSystemMemoStore store_;
  FileSyncStateStore stateStore_;
  FixedClock clock_;
  LinuxChecksum checksum_;
  std::string deviceID_;
};

}  // namespace quorvane::testing
