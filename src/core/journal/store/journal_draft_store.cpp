/*
 * Keeps each draft in a file of its own, named after the revision being edited or, failing that,
 * after the store's new draft ID. Loading and saving both check the draft's content against that
 * name, so a file cannot pass for the draft of something else. Listing goes the other way and
 * rebuilds a reference from each file name. Such a reference can then be passed to the conditional
 * delete, which lists the folder again and compares times before it removes the file.
 */
#include "core/journal/store/journal_draft_store.h"

#include <algorithm>
#include <cmath>

#include "core/common/unicode_text.h"
#include "core/journal/journal_entry.h"
#include "core/journal/journal_entry_error.h"

namespace quorvane {
namespace {

constexpr std::string_view newDraftName = "new";
constexpr std::string_view newDraftPrefix = "new-";

// An edited revision wins over a new draft ID. References and the store share this function, so
// the id of a listed draft matches the name its file is stored under.
std::string referenceIdentifier(const std::optional<JournalEntryFile>& editing, const std::optional<Uuid>& newDraftID) {
  if (editing) return editing->filename();
  if (!newDraftID) return std::string(newDraftName);
  return std::string(newDraftPrefix) + newDraftID->lowerString();
}

// When the file system reports no modification time: 0001-01-01T00:00:00Z, older than any draft.
Date unknownModificationDate() { return dateFromUTC(1, 1, 1); }

}  // namespace

std::string JournalDraftReference::id() const { return referenceIdentifier(editing_, newDraftID_); }

std::string JournalDraftStore::referenceID(const std::optional<JournalEntryFile>& editing) const {
  return referenceIdentifier(editing, newDraftID_);
}

std::filesystem::path JournalDraftStore::draftURL(const std::optional<JournalEntryFile>& editing) const {
  // Every part of the name is a parsed revision file name, "new" or a UUID: one plain component.
  return directory_ / (referenceID(editing) + std::string(extension));
}

bool JournalDraftStore::exists(const std::optional<JournalEntryFile>& editing) const {
  return fileSystem_->exists(draftURL(editing));
}

std::vector<JournalDraftReference> JournalDraftStore::references() const {
  std::vector<JournalDraftReference> references;
  if (!fileSystem_->exists(directory_)) return references;
  for (const DirectoryEntry& item : fileSystem_->listDirectory(directory_)) {
    const std::string_view name = item.name;
    // The length is checked first because the subtraction would wrap around for a name shorter
    // than the 6 characters of ".draft".
    if (name.size() < extension.size() || name.substr(name.size() - extension.size()) != extension) continue;
    const std::string base(name.substr(0, name.size() - extension.size()));
    std::optional<JournalEntryFile> editing;
    std::optional<Uuid> newDraftID;
    if (base.compare(0, newDraftPrefix.size(), newDraftPrefix) == 0) {
      newDraftID = Uuid::parse(std::string_view(base).substr(newDraftPrefix.size()));
      // Writing the parsed UUID back and comparing refuses upper-case spellings: draftURL builds
      // only the lower-case name, so the reference would not give this file's exact name.
      if (!newDraftID || base != std::string(newDraftPrefix) + newDraftID->lowerString()) {
        throw JournalEntryError::invalidEntry();
      }
    } else if (base != newDraftName) {
      editing.emplace(base, "");
    }
    if (item.kind != FileKind::regular) throw JournalEntryError::invalidEntry();
    const FileAttributes attributes = fileSystem_->attributes(directory_ / item.name);
    references.push_back(JournalDraftReference(std::move(editing), newDraftID,
                                               attributes.modificationDate.value_or(unknownModificationDate())));
  }
  std::sort(references.begin(), references.end(), [](const JournalDraftReference& a, const JournalDraftReference& b) {
    if (a.modifiedAt() != b.modifiedAt()) return a.modifiedAt() > b.modifiedAt();
    return a.id() < b.id();
  });
  return references;
}

void JournalDraftStore::validate(const JournalDraft& draft, const std::optional<JournalEntryFile>& editing) const {
  if (draft.kind != JournalDraft::currentKind) throw JournalEntryError::invalidEntry();
  if (editing) {
    // An absent source name also counts as different, so the draft of a new entry is refused under
    // a revision's name.
    if (draft.sourceFilename != editing->filename()) throw JournalEntryError::invalidEntry();
  } else {
    if (draft.sourceFilename) throw JournalEntryError::invalidEntry();
    // A store without a new draft ID uses "new.draft" and accepts any id there.
    if (newDraftID_ && draft.id != *newDraftID_) throw JournalEntryError::invalidEntry();
  }
  if (!std::isfinite(draft.createdAt.secondsSince1970)) throw JournalEntryError::invalidEntry();
  if (draft.text.size() > JournalEntry::maximumTextBytes) throw JournalEntryError::invalidEntry();
  // The knowledge block's encoder writes its dates as ISO 8601 text, which holds only the years
  // 0001 to 9999: a draft with another date is refused here rather than failing in the encoder.
  if (draft.knowledge) {
    for (const auto* date : {&draft.knowledge->dueAt, &draft.knowledge->reviewedAt, &draft.knowledge->reviewAt}) {
      if (*date && !iso8601(**date)) throw JournalEntryError::invalidEntry();
    }
  }
  // The entry the draft stands for must hold, except that its text may still be blank.
  const std::string text = trimmingWhitespaceAndNewlines(draft.text).empty() ? std::string("draft") : draft.text;
  // The word "draft" replaces blank text in this entry only, for the check; the draft itself keeps
  // its blank text.
  const JournalEntry entry(draft.id, draft.createdAt, text, draft);
  entry.validate();
}

std::optional<JournalDraft> JournalDraftStore::load(const std::optional<JournalEntryFile>& editing) const {
  const std::filesystem::path location = draftURL(editing);
  const FileKind kind = fileSystem_->kind(location);
  if (kind == FileKind::none) return std::nullopt;
  const FileAttributes attributes = fileSystem_->attributes(location);
  if (kind != FileKind::regular || attributes.kind != FileKind::regular) throw JournalEntryError::invalidEntry();
  if (attributes.size <= 0 || attributes.size > JournalEntry::maximumFileBytes) throw JournalEntryError::invalidEntry();
  const std::string bytes = fileSystem_->readRegularFile(location, JournalEntry::maximumFileBytes);
  // The file may have changed since its attributes were taken, so the size is checked again on the
  // bytes actually read.
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) {
    throw JournalEntryError::invalidEntry();
  }
  JournalDraft draft = JournalDraft::decode(bytes);
  validate(draft, editing);
  return draft;
}

void JournalDraftStore::save(const JournalDraft& draft, const std::optional<JournalEntryFile>& editing) const {
  validate(draft, editing);
  const std::string bytes = draft.encode();
  // Text within its own limit can still give too large a file, since media and JSON syntax count
  // as well. This comes before the folder or file is touched, so an earlier draft stays as it was.
  if (static_cast<int64_t>(bytes.size()) > JournalEntry::maximumFileBytes) throw JournalEntryError::tooLarge();
  fileSystem_->createPrivateDirectories(directory_);
  // The atomic write creates its file 0600 from the first byte; its hidden temporary name does not
  // end in ".draft", so a listing never takes it for a draft.
  fileSystem_->writeAtomically(draftURL(editing), bytes);
}

void JournalDraftStore::remove(const std::optional<JournalEntryFile>& editing) const {
  const std::filesystem::path location = draftURL(editing);
  if (fileSystem_->kind(location) != FileKind::none) fileSystem_->remove(location);
}

void JournalDraftStore::removeIfUnchanged(const JournalDraftReference& reference) const {
  // remove builds a new entry's path from this store's own ID, so a reference with another ID
  // would lead to a different file. A reference to an edited revision carries no ID and passes
  // only in a store that has none either.
  if (reference.newDraftID() != newDraftID_) throw JournalEntryError::invalidEntry();
  // The whole folder is listed, so a single item that references() refuses makes this throw as
  // well, with nothing deleted.
  const std::vector<JournalDraftReference> listed = references();
  const auto current = std::find_if(listed.begin(), listed.end(),
                                    [&](const JournalDraftReference& r) { return r.id() == reference.id(); });
  if (current == listed.end()) return;
  if (current->modifiedAt() != reference.modifiedAt()) throw JournalEntryError::invalidEntry();
  remove(reference.editing());
}

}  // namespace quorvane
