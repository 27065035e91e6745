// The journal task links: per note, which to-dos were last written for it on the target calendar
// collection and in which state, so that the next reconciliation can tell whether the note, the
// server copy or both changed since. One small JSON file in the vault's settings folder holds
// them for one account and one collection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/vault/vault_layout.h"

namespace quorvane {

// The state of one note's to-dos as of the last successful exchange.
struct JournalTaskLink {
  std::string revision;  // the note revision last projected from or pulled into
  std::string objectPath;
  std::optional<std::string> etag;
  std::string digest;
  std::optional<std::string> reviewPath;  // absent when the note has no review to-do
  std::optional<std::string> reviewETag;
  std::optional<std::string> reviewDigest;

  friend bool operator==(const JournalTaskLink&, const JournalTaskLink&) = default;
};

struct JournalTaskLinks {
  static constexpr int64_t currentSchemaVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  std::optional<Uuid> accountID;
  std::optional<std::string> collectionPath;
  std::map<std::string, JournalTaskLink> notes;  // key: the note id in lower case

  // The entry under the id's lower-case text; keys written otherwise by another writer are
  // never found.
  std::optional<JournalTaskLink> link(const Uuid& noteID) const;
  // Stores under the id's lower-case text, replacing any previous link; nothing removes it.
  void setLink(const std::optional<JournalTaskLink>& link, const Uuid& noteID);
  // Another account or collection (an absent one counts as a value) replaces both and empties
  // the links: objects written for another target are never reused.
  void retarget(const std::optional<Uuid>& accountID, const std::optional<std::string>& collectionPath);

  // Compact, sorted keys, "/" unescaped, absent members left out, the account in upper case.
  std::string encode() const;
  // json::DecodingError for malformed JSON or a required member missing or of another type.
  static JournalTaskLinks decode(std::string_view bytes);

  friend bool operator==(const JournalTaskLinks&, const JournalTaskLinks&) = default;
};

class JournalTaskLinkStore {
 public:
  explicit JournalTaskLinkStore(VaultLayout layout, FileSystem& fileSystem = localFileSystem())
      : layout_(std::move(layout)), fileSystem_(&fileSystem) {}

  const VaultLayout& layout() const { return layout_; }
  std::filesystem::path fileURL() const { return layout_.settingsDirectory() / "calendar-projections.json"; }

  // Never fails: a missing or unreadable file, malformed JSON, a missing required member or a
  // schema version other than 1 all give the empty links, which the next save replaces.
  JournalTaskLinks load() const;
  // Creates the settings folder when missing and replaces the file atomically, so a failed save
  // leaves the previous file whole. FileSystemError, or json::EncodingError for text that is
  // not UTF-8.
  void save(const JournalTaskLinks& links) const;

 private:
  VaultLayout layout_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
