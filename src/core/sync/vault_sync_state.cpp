#include "core/sync/vault_sync_state.h"

#include <algorithm>

#include "core/common/json.h"

namespace quorvane {
namespace {

template <class Decode>
auto decodeMap(const json::Reader& object, Decode decode) {
  object.requireObject();
  std::map<std::string, decltype(decode(object))> out;
  for (auto item = object.value().begin(); item != object.value().end(); ++item) {
    const json::Reader member(item.value(), object.codingPath() + "." + item.key());
    out.emplace_hint(out.end(), item.key(), decode(member));
  }
  return out;
}

template <class Decode>
auto optionalMap(const json::Reader& reader, std::string_view key, Decode decode) {
  if (auto member = reader.optionalMember(key)) return decodeMap(*member, decode);
  return std::map<std::string, decltype(decode(reader))>();
}

json::Object encodeUpload(const PendingChunkedUpload& upload) {
  json::Object out = json::Object::object();
  out["transferID"] = upload.transferID;
  out["remotePath"] = upload.remotePath;
  out["byteCount"] = upload.byteCount;
  out["chunkSize"] = upload.chunkSize;
  out["startedAt"] = json::dateValue(upload.startedAt);
  if (upload.digest) out["digest"] = *upload.digest;
  return out;
}

PendingChunkedUpload decodeUpload(const json::Reader& r) {
  return {r.member("transferID").string(), r.member("remotePath").string(), r.member("byteCount").int64(),
          r.member("chunkSize").int64(), r.member("startedAt").date(), r.optional("digest", json::asString)};
}

json::Object encodeMemo(const MemoSyncState& memo) {
  json::Object out = json::Object::object();
  out["audioVerified"] = memo.audioVerified;
  if (memo.metadataETag) out["metadataETag"] = *memo.metadataETag;
  out["metadataDirty"] = memo.metadataDirty;
  if (memo.verifiedAudioFile) out["verifiedAudioFile"] = *memo.verifiedAudioFile;
  if (memo.metadataFingerprint) out["metadataFingerprint"] = *memo.metadataFingerprint;
  out["obsoleteAudioFiles"] = json::Object::array();
  for (const std::string& name : memo.obsoleteAudioFiles) out["obsoleteAudioFiles"].push_back(name);
  if (memo.pendingUpload) out["pendingUpload"] = encodeUpload(*memo.pendingUpload);
  return out;
}

MemoSyncState decodeMemo(const json::Reader& r) {
  MemoSyncState memo;
  memo.audioVerified = r.member("audioVerified").boolean();
  memo.metadataETag = r.optional("metadataETag", json::asString);
  memo.metadataDirty = r.member("metadataDirty").boolean();
  memo.verifiedAudioFile = r.optional("verifiedAudioFile", json::asString);
  memo.metadataFingerprint = r.optional("metadataFingerprint", json::asString);
  if (auto names = r.optionalMember("obsoleteAudioFiles")) memo.obsoleteAudioFiles = names->array(json::asString);
  memo.pendingUpload = r.optional("pendingUpload", decodeUpload);
  return memo;
}

json::Object encodeVaultFile(const SyncedVaultFile& file) {
  json::Object out = json::Object::object();
  if (file.etag) out["etag"] = *file.etag;
  out["contents"] = json::dataValue(file.contents);
  return out;
}

SyncedVaultFile decodeVaultFile(const json::Reader& r) {
  return {r.optional("etag", json::asString), r.member("contents").data()};
}

json::Object encodeNote(const OpenJournalRemoteNote& note) {
  json::Object out = json::Object::object();
  if (note.etag) out["etag"] = *note.etag;
  json::Object publication = json::Object::object();
  publication["revision"] = note.publication.revision;
  publication["digest"] = note.publication.digest;
  out["publication"] = std::move(publication);
  return out;
}

OpenJournalRemoteNote decodeNote(const json::Reader& r) {
  const json::Reader publication = r.member("publication");
  return {r.optional("etag", json::asString),
          OpenJournalPublication{publication.member("revision").string(), publication.member("digest").string()}};
}

template <class Value, class Encode>
json::Object encodeMap(const std::map<std::string, Value>& map, Encode encode) {
  json::Object out = json::Object::object();
  // Appended past the ordered object's own insertion, which looks every earlier key up: the
  // keys of a map are unique already, and a vault of many memos would pay for it quadratically.
  auto& members = out.get_ref<json::Object::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.json::Object::object_t::Container::emplace_back(key, encode(value));
  return out;
}

}  // namespace

bool PendingChunkedUpload::continues(std::string_view path, int64_t bytes, int64_t chunk, std::string_view sha256) const {
  return remotePath == path && byteCount == bytes && chunkSize == chunk && digest && *digest == sha256;
}

VaultSyncState VaultSyncState::fresh(std::string remoteRoot) {
  VaultSyncState state;
  state.remoteRoot = std::move(remoteRoot);
  return state;
}

MemoSyncState VaultSyncState::state(const MemoID& id) const {
  const auto it = memos.find(id.rawValue());
  return it == memos.end() ? MemoSyncState::fresh() : it->second;
}

void VaultSyncState::set(const MemoSyncState& record, const MemoID& id) { memos[id.rawValue()] = record; }

void VaultSyncState::recordVerifiedAudio(const std::string& file, const MemoID& id) {
  MemoSyncState record = state(id);
  record.audioVerified = true;
  record.verifiedAudioFile = file;
  std::erase(record.obsoleteAudioFiles, file);
  set(record, id);
}

void VaultSyncState::markMetadataDirty(const MemoID& id) {
  MemoSyncState record = state(id);
  record.metadataDirty = true;
  set(record, id);
}

int64_t VaultSyncState::pendingCount() const {
  return std::count_if(memos.begin(), memos.end(),
                       [](const auto& item) { return !item.second.audioVerified || item.second.metadataDirty; });
}

std::string VaultSyncState::encode() const {
  json::Object out = json::Object::object();
  out["schemaVersion"] = schemaVersion;
  out["remoteRoot"] = remoteRoot;
  if (syncToken) out["syncToken"] = *syncToken;
  out["differentialUnsupported"] = differentialUnsupported;
  if (lastFullSweep) out["lastFullSweep"] = json::dateValue(*lastFullSweep);
  if (lastRemoteTrashPurge) out["lastRemoteTrashPurge"] = json::dateValue(*lastRemoteTrashPurge);
  out["memos"] = encodeMap(memos, encodeMemo);
  out["vaultFiles"] = encodeMap(vaultFiles, encodeVaultFile);
  out["journalEntries"] = encodeMap(journalEntries, [](const std::string& etag) { return json::Object(etag); });
  out["openJournalNotes"] = encodeMap(openJournalNotes, encodeNote);
  out["openJournalAssets"] = encodeMap(openJournalAssets, [](const std::string& etag) { return json::Object(etag); });
  if (!trashedMemos.empty()) {
    out["trashedMemos"] = json::Object::array();
    for (const std::string& id : trashedMemos) out["trashedMemos"].push_back(id);
  }
  return json::write(out, json::Style::prettySorted);
}

VaultSyncState VaultSyncState::decode(std::string_view bytes) {
  const json::Value tree = json::parse(bytes);
  const json::Reader r(tree);
  VaultSyncState state;
  state.schemaVersion = r.member("schemaVersion").int64();
  state.remoteRoot = r.member("remoteRoot").string();
  state.syncToken = r.optional("syncToken", json::asString);
  if (auto flag = r.optionalMember("differentialUnsupported")) state.differentialUnsupported = flag->boolean();
  state.lastFullSweep = r.optional("lastFullSweep", [](const json::Reader& d) { return d.date(); });
  state.lastRemoteTrashPurge = r.optional("lastRemoteTrashPurge", [](const json::Reader& d) { return d.date(); });
  state.memos = optionalMap(r, "memos", decodeMemo);
  state.vaultFiles = optionalMap(r, "vaultFiles", decodeVaultFile);
  state.journalEntries = optionalMap(r, "journalEntries", json::asString);
  state.openJournalNotes = optionalMap(r, "openJournalNotes", decodeNote);
  state.openJournalAssets = optionalMap(r, "openJournalAssets", json::asString);
  if (auto ids = r.optionalMember("trashedMemos"))
    for (std::string& id : ids->array(json::asString)) state.trashedMemos.insert(std::move(id));
  return state;
}

}  // namespace quorvane
