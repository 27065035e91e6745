// VaultSyncState: everything the sync engine remembers about one vault and one remote folder
// between two runs (the per-memo records, the vault identity file's last copy, what the journal
// exchanges know of the server), and the bytes of `sync.json` that hold it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/checksum.h"
#include "core/common/date.h"
#include "core/openjournal/open_journal_state.h"
#include "core/vault/memo_id.h"

namespace quorvane {

// A chunked audio upload opened on the server that a later run may resume.
struct PendingChunkedUpload {
  std::string transferID;  // the transfer folder's name on the server
  std::string remotePath;  // where the assembled file goes
  int64_t byteCount = 0;
  int64_t chunkSize = 0;
  Date startedAt;
  // SHA-256 of the local audio when the session opened. Records written before it was kept
  // have none, and nothing then proves the chunks already sent came from today's file.
  std::optional<std::string> digest;

  // Only the very same upload may be resumed: a changed path, size, chunk size or content (or
  // a record that cannot tell its content) abandons it, so no file is assembled from chunks of
  // two different recordings.
  bool continues(std::string_view remotePath, int64_t byteCount, int64_t chunkSize, std::string_view digest) const;

  friend bool operator==(const PendingChunkedUpload&, const PendingChunkedUpload&) = default;
};

// What the engine knows of one memo on the server. Default-built, it is the record of a memo
// never synchronised: dirty and unverified.
struct MemoSyncState {
  bool audioVerified = false;  // the server holds this device's bytes of `verifiedAudioFile`
  std::optional<std::string> metadataETag;
  bool metadataDirty = true;  // changed here since last sent, or never sent
  std::optional<std::string> verifiedAudioFile;
  std::optional<std::string> metadataFingerprint;  // of the metadata as last exchanged
  std::vector<std::string> obsoleteAudioFiles;     // earlier audio names still to delete remotely
  std::optional<PendingChunkedUpload> pendingUpload;

  static MemoSyncState fresh() { return {}; }

  friend bool operator==(const MemoSyncState&, const MemoSyncState&) = default;
};

// The last synchronised copy of a vault-level file, the base of a later three-way merge.
struct SyncedVaultFile {
  std::optional<std::string> etag;
  std::string contents;

  friend bool operator==(const SyncedVaultFile&, const SyncedVaultFile&) = default;
};

// What this device last saw of the server copy of one open-journal note.
struct OpenJournalRemoteNote {
  std::optional<std::string> etag;  // normal form; none when no response carried one
  OpenJournalPublication publication;

  friend bool operator==(const OpenJournalRemoteNote&, const OpenJournalRemoteNote&) = default;
};

struct VaultSyncState {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  std::string remoteRoot;  // as the configuration gave it, compared as text
  std::optional<std::string> syncToken;
  bool differentialUnsupported = false;
  std::optional<Date> lastFullSweep;
  std::optional<Date> lastRemoteTrashPurge;
  std::map<std::string, MemoSyncState> memos;         // by memo identifier text
  std::map<std::string, SyncedVaultFile> vaultFiles;  // "settings" only
  std::map<std::string, std::string> journalEntries;  // revision path → ETag
  std::map<std::string, OpenJournalRemoteNote> openJournalNotes;  // vault-relative note path
  std::map<std::string, std::string> openJournalAssets;           // asset path → ETag
  // Memos this device has seen into the remote trash (by identifier text): one of them found
  // live again without a record was restored here, and is sent again rather than following the
  // remote trash a second time. Kept while the memo is in the local trash or restored and not
  // yet sent.
  std::set<std::string> trashedMemos;

  // The state of a remote root never synchronised: schema 1, nothing known.
  static VaultSyncState fresh(std::string remoteRoot);

  // The stored record, or a fresh one; stores nothing.
  MemoSyncState state(const MemoID& id) const;
  void set(const MemoSyncState& state, const MemoID& id);
  // Verified and naming `file`; `file` no longer obsolete (every occurrence); the rest kept.
  void recordVerifiedAudio(const std::string& file, const MemoID& id);
  void markMetadataDirty(const MemoID& id);
  // Records whose audio is unverified or whose metadata is dirty.
  int64_t pendingCount() const;

  // What tells two states apart as `==` does, every member but lastFullSweep (which a run moves
  // on its own and compares apart): a SHA-256 over the members themselves, each text with its
  // length before it, hashed in slices of a megabyte, never a copy of the whole state. Dates
  // count to the last bit, as `==` compares them.
  std::string digestWithoutSweep(const ChecksumProvider& checksum) const;

  // `sync.json`: pretty, sorted keys, "/" as is, whole-second UTC dates, padded Base64; the
  // three optional members and the trashed memos left out when empty, the five maps always
  // written.
  // json::EncodingError for a date outside the years 0001 to 9999 or text that is not UTF-8.
  std::string encode() const;
  // json::DecodingError when the bytes are not JSON, a value has the wrong type, or a required
  // key is missing (schemaVersion, remoteRoot; audioVerified and metadataDirty of a memo; every
  // key of a pending upload; contents of a vault file; publication of a note).
  static VaultSyncState decode(std::string_view bytes);
  // The same value or error as decode, read from the parser's events whatever the layout: decode
  // reads the layout encode writes straight from its text, and this when anything differs.
  static VaultSyncState decodeEvents(std::string_view bytes);
  // The same value or error as decode, read from a value tree of the whole document: what the
  // decoder from the parser's events is checked against.
  static VaultSyncState decodeTree(std::string_view bytes);

  friend bool operator==(const VaultSyncState&, const VaultSyncState&) = default;
};

}  // namespace quorvane
