// JournalDraftStore: one JSON file per draft in a folder chosen by the caller, named after what
// the draft stands for ("<revision file name>.draft", "new.draft" or "new-<uuid>.draft"), and
// JournalDraftReference, one draft file found in that folder.
//
// Drafts hold what the user typed before saving: files are owner-only from their first byte and
// a folder the store creates is owner-only too. The store keeps no lock and no cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/date.h"
#include "core/common/file_system.h"
#include "core/common/uuid.h"
#include "core/journal/journal_entry_file.h"
#include "core/journal/store/journal_draft.h"

namespace quorvane {

class JournalDraftReference {
 public:
  const std::optional<JournalEntryFile>& editing() const { return editing_; }
  const std::optional<Uuid>& newDraftID() const { return newDraftID_; }
  Date modifiedAt() const { return modifiedAt_; }
  // The file name without ".draft": the edited revision's file name, "new", or "new-<uuid>".
  std::string id() const;

  friend bool operator==(const JournalDraftReference&, const JournalDraftReference&) = default;

 private:
  friend class JournalDraftStore;
  JournalDraftReference(std::optional<JournalEntryFile> editing, std::optional<Uuid> newDraftID, Date modifiedAt)
      : editing_(std::move(editing)), newDraftID_(newDraftID), modifiedAt_(modifiedAt) {}

  std::optional<JournalEntryFile> editing_;
  std::optional<Uuid> newDraftID_;
  Date modifiedAt_;
};

class JournalDraftStore {
 public:
  static constexpr std::string_view extension = ".draft";

  // Touches no file.
  JournalDraftStore(std::filesystem::path directory, std::optional<Uuid> newDraftID,
                    FileSystem& fileSystem = localFileSystem())
      : directory_(std::move(directory)), newDraftID_(newDraftID), fileSystem_(&fileSystem) {}

  const std::filesystem::path& directory() const { return directory_; }
  const std::optional<Uuid>& newDraftID() const { return newDraftID_; }

  // `editing`'s file name, else "new" or "new-<newDraftID in lower case>".
  std::string referenceID(const std::optional<JournalEntryFile>& editing) const;

  // Whether anything is at the draft's path. Never fails.
  bool exists(const std::optional<JournalEntryFile>& editing) const;

  // Every ".draft" item of the folder, newest first (equal times by id); a missing folder is
  // empty. Fails as a whole: invalidFilename for a name that is neither "new", "new-<uuid>" nor a
  // revision file name; invalidEntry for "new-" with anything but a lower-case UUID, for an item
  // that is not a regular file or is a link; FileSystemError when listing fails.
  std::vector<JournalDraftReference> references() const;

  // The validated draft, or nothing when there is none. invalidEntry for a link, a non-regular
  // file, or a size of 0, unknown or over 50,331,648 bytes; the reader's and validation's errors.
  std::optional<JournalDraft> load(const std::optional<JournalEntryFile>& editing) const;

  // Validates and writes the draft atomically, replacing the earlier one. tooLarge over the cap;
  // the validation's errors (invalidEntry, among others, for a knowledge date outside the years
  // 0001 to 9999, which the draft format cannot write); nothing is written on failure.
  void save(const JournalDraft& draft, const std::optional<JournalEntryFile>& editing) const;

  // Deletes the draft if there is one.
  void remove(const std::optional<JournalEntryFile>& editing) const;

  // Deletes the draft a listed reference names only while its modification time is still the one
  // listed. invalidEntry for a reference of another new entry or a draft changed since (the file
  // is kept); nothing when the draft is already gone.
  void removeIfUnchanged(const JournalDraftReference& reference) const;

 private:
  std::filesystem::path draftURL(const std::optional<JournalEntryFile>& editing) const;
  void validate(const JournalDraft& draft, const std::optional<JournalEntryFile>& editing) const;

  std::filesystem::path directory_;
  std::optional<Uuid> newDraftID_;
  FileSystem* fileSystem_;
};

}  // namespace quorvane
